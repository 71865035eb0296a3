// What extract finds in DIR before it starts: links to elsewhere, hard links, files of the user's,
// pipes, a running program. It writes, changes and removes nothing through a link below DIR (nor
// through another name of a file), never waits on a pipe, replaces a file only by a complete entry
// and removes no file it did not create.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <map>

#include "nativefixture.h"
#include "archive_commands.h"
#include "osfs.h"
#include "osfs_posix_hook.h"
#include "sfxcodes.h"
#include "testarchive.h"

namespace {

using namespace testarchive;

class InDir : public NativeTest {
  protected:
    fs::path dir, elsewhere;

    void SetUp() override {
        NativeTest::SetUp();
        dir = root / "dir";
        elsewhere = root / "elsewhere";
        fs::create_directories(dir);
        fs::create_directories(elsewhere);
        Write("elsewhere/victim.txt", "the victim's own");
    }
    std::string Save(const std::vector<Entry>& entries, uint32_t damagedChecksum = 0) {
        Archive a = Build(Settings(), entries);
        if (damagedChecksum)
            a.PutU32At(a.entries[damagedChecksum].checksum,
                       a.U32At(a.entries[damagedChecksum].checksum) + 1);
        fs::path p = root / "a.exe";
        std::ofstream(p, std::ios::binary)
            .write(reinterpret_cast<const char*>(a.bytes.data()), a.bytes.size());
        return p.string();
    }
    // Every name below top with its kind, mode and content (a link: where it points).
    static std::map<std::string, std::string> Snapshot(const fs::path& top) {
        std::map<std::string, std::string> out;
        for (auto& p : fs::recursive_directory_iterator(top)) {
            struct stat st;
            lstat(p.path().c_str(), &st);
            std::string what = std::to_string(st.st_mode) + " ";
            if (S_ISLNK(st.st_mode))
                what += fs::read_symlink(p.path()).string();
            else if (S_ISREG(st.st_mode))
                what += Read(p.path());
            out[fs::relative(p.path(), top).string()] = what;
        }
        return out;
    }
};

struct LinkCase {
    const char* what;
    std::function<void(const fs::path& dir, const fs::path& elsewhere)> plant;
    std::vector<Entry> entries;
    uint32_t damagedChecksum; // the entry whose checksum is off, 0 for none
    uint32_t code;
};

Entry ReadOnly(Entry e) {
    e.attributes |= sfx::AttrReadOnly;
    return e;
}

TEST_F(InDir, NothingIsWrittenChangedOrRemovedThroughALink) {
    auto link = [](const std::string& to, const std::string& at) {
        return [to, at](const fs::path& dir, const fs::path& elsewhere) {
            fs::create_directories((dir / at).parent_path());
            fs::create_symlink(to.empty() ? elsewhere : elsewhere / to, dir / at);
        };
    };
    const LinkCase cases[] = {
        // The control: a folder of DIR's own is written into.
        {"a folder",
         [](const fs::path& dir, const fs::path&) { fs::create_directory(dir / "sub"); },
         {Folder("sub"), File("sub\\pwn.txt", "pwn"), ReadOnly(Folder("ro"))},
         0,
         0},
        {"a link to a folder",
         link("", "sub"),
         {ReadOnly(Folder("sub")), File("sub\\pwn.txt", "pwn")},
         0,
         sfx::ErrorLinkInPath},
        {"a link to a folder, no folder entry",
         link("", "sub"),
         {File("sub\\pwn.txt", "pwn")},
         0,
         sfx::ErrorLinkInPath},
        {"a link deeper down",
         link("", "a/b"),
         {Folder("a"), Folder("a\\b"), File("a\\b\\pwn.txt", "pwn")},
         0,
         sfx::ErrorLinkInPath},
        {"a link to a file",
         link("victim.txt", "file.txt"),
         {File("file.txt", "pwn")},
         0,
         sfx::ErrorLinkInPath},
        {"a link to a file, read-only entry",
         link("victim.txt", "file.txt"),
         {ReadOnly(File("file.txt", "pwn"))},
         0,
         sfx::ErrorLinkInPath},
        {"a dangling link",
         link("new.txt", "file.txt"),
         {File("file.txt", "pwn")},
         0,
         sfx::ErrorLinkInPath},
        {"a link to a file, then a checksum error",
         link("victim.txt", "file.txt"),
         {File("first.txt", "first"), File("file.txt", "pwn"), File("bad.txt", "bad")},
         2,
         sfx::ErrorLinkInPath},
    };
    for (const LinkCase& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(dir);
        fs::create_directories(dir);
        c.plant(dir, elsewhere);
        std::map<std::string, std::string> before = Snapshot(elsewhere), inDir = Snapshot(dir);
        EXPECT_EQ(uint32_t(nt::RunExtract(Save(c.entries, c.damagedChecksum), dir.string(), true)),
                  c.code);
        EXPECT_EQ(Snapshot(elsewhere), before);
        if (c.code == 0) {
            EXPECT_EQ(Read(dir / "sub" / "pwn.txt"), "pwn");
            struct stat st;
            // The read-only folder is made (and stays writable, as Windows ignores the attribute
            // on folders).
            EXPECT_TRUE(stat((dir / "ro").c_str(), &st) == 0 && (st.st_mode & S_IWUSR) != 0);
        } else {
            EXPECT_EQ(Snapshot(dir), inDir); // every link stays, and nothing of the run
        }
    }
}

// A disk that fills once the file named leaf is opened for writing the nth time: every write of
// file data from then on fails as on a full disk.
struct DiskFull {
    const char* leaf;
    int nth;
    std::atomic<int> opens{0};
    std::atomic<bool> full{false};
    DiskFull(const char* leaf, int nth) : leaf(leaf), nth(nth) {
        if (leaf) osfs::hook::Install(Watch, this);
    }
    ~DiskFull() { osfs::hook::Install(nullptr, nullptr); }
    static uint32_t Watch(void* context, osfs::hook::Call call, const char* path) {
        DiskFull& d = *static_cast<DiskFull*>(context);
        std::string p = path ? path : "";
        if (call == osfs::hook::CallOpenWrite && p.size() > strlen(d.leaf) &&
            p.compare(p.size() - strlen(d.leaf), std::string::npos, d.leaf) == 0 &&
            ++d.opens == d.nth)
            d.full = true;
        return call == osfs::hook::CallWrite && d.full ? osfs::ErrorDiskFull : 0;
    }
};

struct BeforeCase {
    const char* what;
    bool hardLink;            // keep.txt is another name of elsewhere/victim.txt, else a file
    uint32_t damagedChecksum; // the entry whose checksum is off, 0 for none
    const char* fullAfter;    // the disk fills once this file is created (0: never)
    int fullAt;               // at its nth open for writing (keep.txt: 1 new, 2 its spare)
    uint32_t code;
    bool replaced; // keep.txt holds the archive's content, else what stood there
};

TEST_F(InDir, AFileThatStoodThereIsReplacedOnlyByACompleteEntry) {
    const BeforeCase cases[] = {
        // The control: a file of DIR's own is replaced.
        {"a file", false, 0, nullptr, 0, 0, true},
        {"a hard link to a file elsewhere", true, 0, nullptr, 0, 0, true},
        {"a hard link, then a checksum failure", true, 2, nullptr, 0, sfx::ErrorChecksumMismatch,
         true},
        {"a file, then a checksum failure", false, 2, nullptr, 0, sfx::ErrorChecksumMismatch, true},
        {"a file, then a full disk", false, 0, "later.txt", 1, osfs::ErrorDiskFull, true},
        {"a file whose own checksum fails", false, 1, nullptr, 0, sfx::ErrorChecksumMismatch,
         false},
        {"a hard link whose own checksum fails", true, 1, nullptr, 0, sfx::ErrorChecksumMismatch,
         false},
        {"a file whose own write fills the disk", false, 0, "keep.txt", 2, osfs::ErrorDiskFull,
         false},
    };
    // A small file goes to the writer threads, a large one is written by the extracting thread.
    for (const std::string& data : {std::string("the archive's"), Pattern(3 << 20, 5)}) {
        for (const BeforeCase& c : cases) {
            SCOPED_TRACE(std::string(c.what) + ", " + std::to_string(data.size()) + " bytes");
            fs::remove_all(dir);
            fs::create_directories(dir);
            Write("elsewhere/victim.txt", "the victim's own");
            if (c.hardLink)
                fs::create_hard_link(elsewhere / "victim.txt", dir / "keep.txt");
            else
                Write("dir/keep.txt", "the user's own");
            std::string old = Read(dir / "keep.txt");
            std::string archive = Save({File("first.txt", "first"), File("keep.txt", data),
                                        File("later.txt", Pattern(1000, 6))},
                                       c.damagedChecksum);
            int code;
            {
                DiskFull full(c.fullAfter, c.fullAt);
                code = nt::RunExtract(archive, dir.string(), true);
            }
            EXPECT_EQ(uint32_t(code), c.code);
            EXPECT_TRUE(Read(elsewhere / "victim.txt") == "the victim's own");
            EXPECT_TRUE(Read(dir / "keep.txt") == (c.replaced ? data : old));
            // What the run created goes after a failure; nothing else is left beside keep.txt.
            std::vector<std::string> names;
            for (auto& p : fs::directory_iterator(dir))
                names.push_back(p.path().filename().string());
            std::sort(names.begin(), names.end());
            const std::vector<std::string> all = {"first.txt", "keep.txt", "later.txt"};
            EXPECT_EQ(names, c.code == 0 ? all : std::vector<std::string>{"keep.txt"});
        }
    }
}

// Runs extract in a child process, so that a wait that never ends fails the test instead of
// hanging it; its exit status, or -1 when it was still running after 20 seconds.
int ExtractInChild(const std::string& archive, const fs::path& dir) {
    pid_t pid = fork();
    if (pid == 0) _exit(nt::RunExtract(archive, dir.string(), true) & 0xFF);
    for (int i = 0; i < 2000; ++i) {
        int status = 0;
        if (waitpid(pid, &status, WNOHANG) == pid)
            return WIFEXITED(status) ? WEXITSTATUS(status) : -2;
        struct timespec t = {0, 10000000};
        nanosleep(&t, nullptr);
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    return -1;
}

TEST_F(InDir, APipeIsRefusedWithoutWaitingForIt) {
    // A small file goes to the writer threads, a large one is written by the extracting thread.
    for (const std::string& data : {std::string("small"), Pattern(3 << 20, 7)}) {
        // The control: a file of that name is replaced.
        for (int kind : {0, 1, 2}) { // a file, a pipe nobody reads, a pipe with a reader
            SCOPED_TRACE(std::to_string(data.size()) + " bytes, kind " + std::to_string(kind));
            fs::remove_all(dir);
            fs::create_directories(dir);
            fs::path pipe = dir / "pipe.txt";
            if (kind == 0) Write("dir/pipe.txt", "old");
            if (kind != 0) ASSERT_EQ(mkfifo(pipe.c_str(), 0644), 0);
            int reader = kind == 2 ? open(pipe.c_str(), O_RDONLY | O_NONBLOCK) : -1;
            int status = ExtractInChild(Save({File("pipe.txt", data)}), dir);
            EXPECT_EQ(status, kind == 0 ? 0 : int(sfx::ErrorNotAFile));
            if (kind == 0) EXPECT_TRUE(Read(pipe) == data);
            if (kind != 0) {
                struct stat st;
                EXPECT_TRUE(lstat(pipe.c_str(), &st) == 0 && S_ISFIFO(st.st_mode));
            }
            if (reader >= 0) {
                char got[8];
                EXPECT_LE(read(reader, got, sizeof got), 0) << "something was written into it";
                close(reader);
            }
        }
    }
}

TEST_F(InDir, ARunningProgramThatCannotBeWrittenStays) {
    fs::path prog = dir / "prog";
    fs::copy_file("/bin/sleep", prog);
    fs::permissions(prog, fs::perms::owner_all, fs::perm_options::add);
    std::string original = Read(prog);
    pid_t running = fork();
    if (running == 0) {
        execl(prog.c_str(), "prog", "60", static_cast<char*>(nullptr));
        _exit(127);
    }
    bool busy = false; // until the program runs, its file can be written
    for (int i = 0; i < 500 && !busy; ++i) {
        int fd = open(prog.c_str(), O_WRONLY);
        busy = fd < 0 && errno == ETXTBSY;
        if (fd >= 0) close(fd);
        struct timespec t = {0, 10000000};
        if (!busy) nanosleep(&t, nullptr);
    }
    if (busy) {
        int code = nt::RunExtract(Save({File("first.txt", "first"), File("prog", "new")}),
                                  dir.string(), true);
        EXPECT_EQ(code, int(osfs::ErrorSharingViolation));
        EXPECT_TRUE(fs::exists(prog) && Read(prog) == original); // not the clean-up's to remove
        EXPECT_FALSE(fs::exists(dir / "first.txt"));             // what the run wrote is
    }
    kill(running, SIGKILL);
    waitpid(running, nullptr, 0);
    if (!busy) GTEST_SKIP() << "this system lets a running program's file be written";
}

} // namespace
