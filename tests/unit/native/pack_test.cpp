// The pack command end to end over a small stand-in stub image: the archive's names, order and
// attributes, and the refusals that leave the target as it was.
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <iostream>

#include "nativefixture.h"
#include "archive_commands.h"
#include "pack_command.h"
#include "exit_status.h"
#include "osfs.h"
#include "osfs_posix_hook.h"
#include "target_file.h"
#include "testarchive.h"
#include "reproducible.h"
#include "tree_check.h"

namespace {

class Pack : public NativeTest {
  protected:
    std::vector<uint8_t> stub = testarchive::StubImage();
    std::vector<uint8_t> helper = std::vector<uint8_t>(3000, 0x5A);
    tv::ArchiveIdGenerator ids{1};
    int64_t sourceDateEpoch = -1; // as main reads it from the environment
    nt::HostState host;

    void SetUp() override {
        NativeTest::SetUp();
        host.quiet = true;
    }
    // The command line as main reads it: a usage error ends with 2 before pack runs.
    int Run(std::vector<std::string> args) {
        args.insert(args.begin(), "pack");
        nt::Options o;
        if (!nt::ReadOptions(args, &o).empty()) return nt::StatusUsage;
        o.sourceDateEpoch = sourceDateEpoch;
        tv::BuildInputs inputs;
        inputs.StubImage = {stub.data(), static_cast<uint32_t>(stub.size())};
        inputs.SelfDeleteImage = {helper.data(), static_cast<uint32_t>(helper.size())};
        inputs.ArchiveId = nt::ArchiveIdOf(o, ids);
        return nt::RunPack(o, inputs, host);
    }
    std::string Src() const { return (root / "src").string(); }
    std::string Target() const { return (root / "out" / "setup.exe").string(); }
};

TEST_F(Pack, WritesCodePageNamesInWindowsOrder) {
    Write("src/zeta", "z");
    Write("src/Alpha/\xE4\xB8\xAD.txt", "zh"); // Alpha/中.txt
    Write("src/bin/app.exe", "MZ");
    fs::path ro = Write("src/ro.txt", "r");
    chmod(ro.c_str(), 0444);
    fs::create_directories(root / "src" / "empty");
    ASSERT_EQ(Run({"-mf", "-d", Src(), Target(), Src() + "/bin/app.exe"}), 0);
    nt::ArchiveListing l;
    ASSERT_EQ(nt::ReadListing(Target(), &l), 0u);
    std::vector<std::string> names;
    for (const nt::ListedEntry& e : l.entries)
        names.push_back(e.name + (e.header.IsExecutableFile ? "*" : "") + "=" +
                        std::to_string(e.header.Attributes));
    EXPECT_EQ(names, (std::vector<std::string>{
                         "xsfxdel~.exe=0", "Alpha=16", "Alpha\\\xD6\xD0.txt=32", "bin=16",
                         "bin\\app.exe*=32", "empty=16", "ro.txt=33", "zeta=32"}));
    EXPECT_EQ(l.settings.ExtractionMode, sfx::ModeExtractAndRun);
    EXPECT_EQ(l.settings.SelfDeleteMode, 1);
}

TEST_F(Pack, RefusalsLeaveTheTargetAsItWas) {
    Write("src/a.txt", "a");
    Write("out/setup.exe", "old");
    // An existing target without -o: refused as tolvane.exe refuses it, with 1.
    EXPECT_EQ(Run({Src(), Target()}), 1);
    EXPECT_EQ(Read(Target()), "old");
    // A missing source folder and a program outside the source: refused, 1.
    EXPECT_EQ(Run({"-o", (root / "nothing").string(), Target()}), 1);
    Write("elsewhere.exe", "MZ");
    EXPECT_EQ(Run({"-o", "-mf", Src(), Target(), (root / "elsewhere.exe").string()}), 1);
    EXPECT_EQ(Read(Target()), "old");
    // A tree Windows cannot hold: 1.
    Write("src/A.txt", "b");
    EXPECT_EQ(Run({"-o", Src(), Target()}), 1);
    EXPECT_EQ(Read(Target()), "old");
    // A file the format cannot hold: the build fails before it writes, and the old file stays.
    fs::remove(root / "src" / "A.txt");
    fs::path huge = root / "src" / "huge.bin";
    { std::ofstream(huge, std::ios::binary); }
    ASSERT_EQ(truncate(huge.c_str(), 0x80000000LL), 0); // sparse: no disk space taken
    EXPECT_EQ(Run({"-o", Src(), Target()}), 1);
    EXPECT_EQ(Read(Target()), "old");
    // An incomplete command line.
    EXPECT_EQ(Run({"-mf", Src(), Target()}), nt::StatusUsage);
    // With the tree mended, -o replaces the target.
    fs::remove(huge);
    EXPECT_EQ(Run({"-o", Src(), Target()}), 0);
    EXPECT_NE(Read(Target()), "old");
}

// Only the names inside SOURCE become code page text: the source, target and archive paths are
// the system's own, in a folder the code page cannot hold, and one that does not exist yet.
TEST_F(Pack, PathsOutsideTheCodePageAreTheSystemsOwn) {
    Write("stra\xC3\x9F"
          "e/src/a.txt",
          "a"); // straße/src
    std::string target = (root / fs::u8path("stra\xC3\x9F"
                                            "e/f\xC3\xBCr/\xF0\x9F\x98\x80.exe"))
                             .string();
    ASSERT_EQ(Run({(root / fs::u8path("stra\xC3\x9F"
                                      "e/src"))
                       .string(),
                   target}),
              0);
    nt::ArchiveListing l;
    ASSERT_EQ(nt::ReadListing(target, &l), 0u);
    ASSERT_EQ(l.entries.size(), 1u);
    EXPECT_EQ(l.entries[0].name, "a.txt");
}

} // namespace

namespace {

std::vector<std::string> Names(const std::string& archive) {
    nt::ArchiveListing l;
    EXPECT_EQ(nt::ReadListing(archive, &l), 0u);
    std::vector<std::string> names;
    for (const nt::ListedEntry& e : l.entries)
        names.push_back(e.name);
    return names;
}

// --exclude and --files-from choose what goes in; what is left out is not checked either (a
// device name in an excluded folder does not refuse the build).
TEST_F(Pack, ExcludeAndFilesFromChooseTheEntries) {
    Write("src/node_modules/x/CON", "device name");
    Write("src/a.log", "1");
    Write("src/docs/a.tmp", "2");
    Write("src/docs/keep.txt", "3");
    Write("src/app/main.exe", "4");
    Write("src/app/b.log", "5");
    ASSERT_EQ(Run({"--exclude", "node_modules", "--exclude=*.log", "--exclude", "docs/*.tmp", Src(),
                   Target()}),
              0);
    EXPECT_EQ(Names(Target()),
              (std::vector<std::string>{"app", "app\\main.exe", "docs", "docs\\keep.txt"}));
    fs::path list = Write("list.txt", "./docs/keep.txt\r\napp/\n\n");
    ASSERT_EQ(Run({"-o", "--files-from", list.string(), "--exclude", "*.exe", Src(), Target()}), 0);
    EXPECT_EQ(Names(Target()),
              (std::vector<std::string>{"app", "app\\b.log", "docs", "docs\\keep.txt"}));
    // Without the exclusion the device name is refused, as before; a listed path that is not in
    // SOURCE, or one that leaves it, is an error too.
    EXPECT_EQ(Run({"-o", Src(), Target()}), 1);
    for (const char* bad : {"missing.txt\n", "../src/a.log\n", "/etc/passwd\n"}) {
        Write("list.txt", bad);
        EXPECT_EQ(Run({"-o", "--files-from", list.string(), Src(), Target()}), 1) << bad;
    }
}

// A listed path is the one the file system resolves; each pattern leaves out what .gitignore's
// rule says, without regard to case, in the engine's scan as in the tree check before it.
TEST_F(Pack, ListedPathsAndPatternsNameWhatTheFileSystemAndGitignoreName) {
    Write("src/a.txt", "a");
    Write("src/b.log", "b");
    Write("src/c.tmp", "c");
    Write("src/docs/readme.md", "r");
    Write("src/docs/b.log", "d");
    Write("src/docs/sub/deep.tmp", "e");
    fs::path list = root / "list.txt";
    struct Listed {
        const char* line;
        std::vector<std::string> names;
    } listed[] = {
        {"docs//readme.md", {"docs", "docs\\readme.md"}},
        {"docs/./readme.md", {"docs", "docs\\readme.md"}},
        {"docs//sub", {"docs", "docs\\sub", "docs\\sub\\deep.tmp"}},
    };
    for (const Listed& l : listed) {
        Write("list.txt", std::string(l.line) + "\n");
        ASSERT_EQ(Run({"-o", "--files-from", list.string(), Src(), Target()}), 0) << l.line;
        EXPECT_EQ(Names(Target()), l.names) << l.line;
    }
    const std::vector<std::string> all = {
        "a.txt",       "b.log",           "c.tmp",     "docs",
        "docs\\b.log", "docs\\readme.md", "docs\\sub", "docs\\sub\\deep.tmp"};
    struct Excluded {
        const char* pattern;
        std::vector<std::string> gone;
    } excluded[] = {
        {"docs/", {"docs", "docs\\b.log", "docs\\readme.md", "docs\\sub", "docs\\sub\\deep.tmp"}},
        {"/b.log", {"b.log"}},
        {"./b.log", {"b.log"}},
        {"**/*.tmp", {"c.tmp", "docs\\sub\\deep.tmp"}},
        {"docs/**/*.tmp", {"docs\\sub\\deep.tmp"}},
        {"*.TMP", {"c.tmp", "docs\\sub\\deep.tmp"}},
        {"SUB/", {"docs\\sub", "docs\\sub\\deep.tmp"}},
    };
    for (const Excluded& e : excluded) {
        std::vector<std::string> kept;
        for (const std::string& n : all)
            if (std::find(e.gone.begin(), e.gone.end(), n) == e.gone.end()) kept.push_back(n);
        ASSERT_EQ(Run({"-o", "--exclude", e.pattern, Src(), Target()}), 0) << e.pattern;
        EXPECT_EQ(Names(Target()), kept) << e.pattern;
    }
}

// A pattern that leaves nothing out is named in a warning; one that does leave something out is
// not. The build still runs.
TEST_F(Pack, APatternThatMatchesNothingIsAWarning) {
    Write("src/a.txt", "a");
    Write("src/b.log", "b");
    nt::Selection s;
    ASSERT_EQ(nt::ReadExcludes({"a.txt/", "*.log", "docs/"}, &s), "");
    std::vector<std::string> warnings;
    EXPECT_TRUE(nt::CheckSourceTree(Src(), &warnings, &s).empty());
    EXPECT_EQ(warnings, (std::vector<std::string>{"--exclude a.txt/ matches nothing in " + Src(),
                                                  "--exclude docs/ matches nothing in " + Src()}));
    EXPECT_EQ(Run({"--exclude", "docs/", Src(), Target()}), 0);
    EXPECT_EQ(Names(Target()), (std::vector<std::string>{"a.txt", "b.log"}));
    // A text that is no pattern is refused before anything is written, as a usage error: a bad
    // value of an option.
    EXPECT_EQ(Run({"-o", "--exclude", "!b.log", Src(), Target()}), 2);
}

} // namespace

namespace {
// Fails every write of the target after the first few, as a disk that fills up would.
uint32_t FailLaterWrites(void* context, osfs::hook::Call call, const char*) {
    int& writes = *static_cast<int*>(context);
    return call == osfs::hook::CallWrite && ++writes > 1 ? osfs::ErrorDiskFull : 0;
}
} // namespace

// A rebuild that fails while it writes keeps the previous archive and leaves no file of its own.
TEST_F(Pack, AFailedRebuildKeepsThePreviousArchive) {
    std::string noise(4 << 20, 0); // does not compress: the archive takes many writes
    uint32_t x = 1;
    for (char& c : noise)
        c = char((x = x * 1103515245u + 12345u) >> 24);
    Write("src/noise.bin", noise);
    Write("out/setup.exe", "the previous archive");
    int writes = 0;
    osfs::hook::Install(FailLaterWrites, &writes);
    int status = Run({"-o", "-q", Src(), Target()});
    osfs::hook::Install(nullptr, nullptr);
    EXPECT_EQ(status, 1);
    EXPECT_GT(writes, 1); // the build got as far as writing the archive
    EXPECT_EQ(Read(Target()), "the previous archive");
    EXPECT_EQ(std::distance(fs::directory_iterator(root / "out"), fs::directory_iterator()), 1);
}

namespace {

// Turns the file into a pipe right before the build opens it, after the tree check has passed.
struct PipeOnOpen {
    std::string seamPath, posixPath;
    static uint32_t Watch(void* context, osfs::hook::Call call, const char* path) {
        PipeOnOpen& p = *static_cast<PipeOnOpen*>(context);
        if (call == osfs::hook::CallOpenRead && path && p.seamPath == path) {
            unlink(p.posixPath.c_str());
            mkfifo(p.posixPath.c_str(), 0644);
        }
        return 0;
    }
};

// --archive-id comes before SOURCE_DATE_EPOCH, which derives the ArchiveId from the archive's
// bytes (the same on any number of threads), which comes before the generator main seeds.
TEST_F(Pack, TheArchiveIdIsGivenOrDerivedOrDrawn) {
    Write("src/a.txt", std::string(100000, 'a'));
    Write("src/b.txt", "b");
    tv::ArchiveIdGenerator first(1);
    const std::string drawn = tv::ArchiveIdText(first.Next());
    auto idOf = [&](std::vector<std::string> args, int64_t epoch) {
        sourceDateEpoch = epoch;
        ids = tv::ArchiveIdGenerator(1);
        args.insert(args.end(), {"-o", Src(), Target()});
        EXPECT_EQ(0, Run(args));
        nt::ArchiveListing l;
        EXPECT_EQ(0u, nt::ReadListing(Target(), &l));
        return std::string(l.settings.ArchiveId, sfx::ArchiveIdChars);
    };
    EXPECT_EQ("001A2B3C4D", idOf({"--archive-id=001A2B3C4D"}, 1600000000));
    EXPECT_EQ(drawn, idOf({}, -1));
    std::string derived = idOf({"-j1"}, 1600000000);
    std::string one = Read(Target());
    EXPECT_EQ(derived, idOf({"-j4"}, 1600000000));
    EXPECT_EQ(one, Read(Target()));
    EXPECT_NE(drawn, derived);
    EXPECT_NE("0000000000", derived);
}

TEST_F(Pack, AFileThatBecomesAPipeIsAnErrorNamingIt) {
    Write("src/a.txt", "a");
    fs::path later = Write("src/later.txt", "becomes a pipe");
    PipeOnOpen pipe = {later.string(), later.string()};
    std::replace(pipe.seamPath.begin(), pipe.seamPath.end(), '/', '\\');
    osfs::hook::Install(PipeOnOpen::Watch, &pipe);
    testing::internal::CaptureStderr();
    int status = Run({Src(), Target()}); // before the mend: waits for a writer for ever
    std::string said = testing::internal::GetCapturedStderr();
    osfs::hook::Install(nullptr, nullptr);
    EXPECT_EQ(1, status);
    EXPECT_EQ("tolvane: The system cannot open the device or file specified.\n  " + later.string() +
                  "\n",
              said);
    EXPECT_FALSE(fs::exists(Target()));
}

} // namespace

namespace {
// What stands at a path: its kind, as lstat gives it.
mode_t KindAt(const fs::path& p) {
    struct stat st = {};
    return lstat(p.c_str(), &st) == 0 ? st.st_mode & S_IFMT : 0;
}

// Makes a listening socket's file at path; the descriptor is the caller's to close.
int SocketAt(const fs::path& p) {
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    snprintf(address.sun_path, sizeof address.sun_path, "%s", p.c_str());
    EXPECT_EQ(0, bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address)) << p;
    return fd;
}

// Lists the target's folder at the first write of the archive: what a build killed then leaves.
struct FolderAtFirstWrite {
    fs::path folder;
    std::vector<std::string> names;
    bool seen = false;
    static uint32_t Watch(void* context, osfs::hook::Call call, const char*) {
        FolderAtFirstWrite& w = *static_cast<FolderAtFirstWrite*>(context);
        if (call == osfs::hook::CallWrite && !w.seen) {
            w.seen = true;
            for (const auto& e : fs::directory_iterator(w.folder))
                w.names.push_back(e.path().filename().string());
        }
        return 0;
    }
};
} // namespace

// /dev/null, /dev/full or a pipe at the target stays what it is, with -o too: the rename of the
// archive over it would put a regular file in its place.
TEST_F(Pack, ATargetThatIsNoFileIsRefusedAndStays) {
    Write("src/a.txt", "a");
    struct Row {
        const char* what;
        std::function<int(const fs::path&)> make; // returns a descriptor to close, or -1
        mode_t kind;
    } rows[] = {
        {"a pipe", [](const fs::path& p) { return mkfifo(p.c_str(), 0644), -1; }, S_IFIFO},
        {"a socket", SocketAt, S_IFSOCK},
        // A node of the null device made here: the system's own is never touched.
        {"a character device",
         [](const fs::path& p) { return mknod(p.c_str(), S_IFCHR | 0666, makedev(1, 3)), -1; },
         S_IFCHR},
    };
    for (const Row& row : rows) {
        if (row.kind == S_IFCHR && geteuid() != 0) {
            std::cout << "skipped " << row.what << ": only root makes device nodes\n";
            continue;
        }
        for (bool overwrite : {false, true}) {
            SCOPED_TRACE(std::string(row.what) + (overwrite ? ", -o" : ""));
            fs::remove_all(root / "out");
            fs::create_directories(root / "out");
            int fd = row.make(Target());
            ASSERT_EQ(row.kind, KindAt(Target()));
            testing::internal::CaptureStderr();
            int status = overwrite ? Run({"-o", Src(), Target()}) : Run({Src(), Target()});
            std::string said = testing::internal::GetCapturedStderr();
            if (fd >= 0) close(fd);
            EXPECT_EQ(1, status);
            EXPECT_EQ("tolvane: " + Target() +
                          ": is not a regular file (a pipe, socket or device); it is left as it "
                          "is\n",
                      said);
            EXPECT_EQ(row.kind, KindAt(Target()));
            EXPECT_EQ(1, std::distance(fs::directory_iterator(root / "out"), {}));
        }
    }
    // The control: a file there is replaced with -o.
    fs::remove_all(root / "out");
    Write("out/setup.exe", "old");
    EXPECT_EQ(0, Run({"-o", Src(), Target()}));
    EXPECT_EQ(S_IFREG, KindAt(Target()));
    EXPECT_NE("old", Read(Target()));
}

// The archive has no name until it is complete: a build killed while it writes leaves nothing in
// the target's folder, whether a target was there before or not.
TEST_F(Pack, TheArchiveHasNoNameWhileItIsWritten) {
    Write("src/a.txt", "a");
    for (bool before : {false, true}) {
        SCOPED_TRACE(before ? "replacing an archive" : "a new archive");
        fs::remove_all(root / "out");
        fs::create_directories(root / "out");
        if (before) Write("out/setup.exe", "old");
        chmod(Target().c_str(), 0751);
        FolderAtFirstWrite watch = {root / "out", {}, false};
        osfs::hook::Install(FolderAtFirstWrite::Watch, &watch);
        int status = before ? Run({"-o", Src(), Target()}) : Run({Src(), Target()});
        osfs::hook::Install(nullptr, nullptr);
        EXPECT_EQ(0, status);
        EXPECT_TRUE(watch.seen);
        // Where the file system makes no file without a name, the named temporary file is seen.
        int probe = open((root / "out").c_str(), O_TMPFILE | O_RDWR, 0600);
        if (probe >= 0) close(probe);
        std::vector<std::string> expected;
        if (before) expected.push_back("setup.exe");
        size_t temporaries = 0;
        for (const std::string& name : watch.names)
            temporaries += nt::IsTemporaryName(name) ? 1 : 0;
        if (probe < 0) {
            std::cout << "no file without a name in " << root << ": the named one is used\n";
            EXPECT_EQ(1u, temporaries);
            EXPECT_EQ(expected.size() + 1, watch.names.size());
        } else {
            EXPECT_EQ(expected, watch.names);
        }
        std::vector<std::string> after;
        for (const auto& e : fs::directory_iterator(root / "out"))
            after.push_back(e.path().filename().string());
        EXPECT_EQ(after, std::vector<std::string>{"setup.exe"});
        nt::ArchiveListing l;
        EXPECT_EQ(nt::ReadListing(Target(), &l), 0u);
        struct stat st = {};
        ASSERT_EQ(0, stat(Target().c_str(), &st));
        if (before) EXPECT_EQ(0751u, st.st_mode & 07777); // a replaced archive keeps its mode
    }
}

// A part file a killed build left behind (with the target inside the source) is never packed;
// a name of another form is the user's and is.
TEST_F(Pack, AnUnfinishedArchiveOfABuildIsNeverPacked) {
    Write("src/a.txt", "a");
    Write("src/out/.tolvane-0123456789abcdef.part", "the archive of a killed build");
    Write("src/out/.tolvane-notes.part", "the user's");
    testing::internal::CaptureStderr();
    int status = Run({Src(), Src() + "/out/setup.exe"});
    std::string said = testing::internal::GetCapturedStderr();
    EXPECT_EQ(0, status);
    EXPECT_EQ("tolvane: warning: " + Src() +
                  "/out/.tolvane-0123456789abcdef.part: left out, the unfinished archive of a "
                  "build\n",
              said);
    nt::ArchiveListing l;
    ASSERT_EQ(nt::ReadListing(Src() + "/out/setup.exe", &l), 0u);
    std::vector<std::string> names;
    for (const nt::ListedEntry& e : l.entries)
        names.push_back(e.name);
    EXPECT_EQ(names, (std::vector<std::string>{"a.txt", "out", "out\\.tolvane-notes.part"}));
}
