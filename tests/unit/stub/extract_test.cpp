// What the extraction leaves on disk: contents, times and attributes, the paths it remembers for
// launching and for the self-delete helper, and what the clean-up after a run removes.
#include <sys/stat.h>
#include <time.h>

#include "osfs_nofollow.h"
#include "osfs_posix_hook.h"
#include "stubfixture.h"

using namespace testarchive;

class Extraction : public StubTest {
  protected:
    void CheckLinksLeftByTheProgram(bool noLinks) {
        // The user's folders, empty ones among them, that links left by the program lead to.
        fs::create_directories(root / "user/empty/deeper");
        fs::create_directories(root / "other/empty");
        Settings s;
        s.mode = sfx::ModeExtractAndRun;
        Entry exe = File("app.exe", "MZ");
        exe.executable = 1;
        EXPECT_EQ(0u, Extract(Build(s, {exe, Folder("sub"), File("sub\\a.txt", "a"), Folder("gone"),
                                        Folder("moved"), Folder("moved\\inner"),
                                        File("moved\\inner\\m.txt", "m")})));
        fs::path out = Posix(TempSubfolder());
        // A link inside a folder the archive made, a folder it made replaced by a link, and one
        // moved elsewhere by the program with a link left in its place.
        fs::create_directory_symlink(root / "user", out / "sub" / "link");
        fs::remove(out / "gone");
        fs::create_directory_symlink(root / "other", out / "gone");
        fs::rename(out / "moved", root / "user" / "moved");
        fs::create_directory_symlink(root / "user" / "moved", out / "moved");

        if (noLinks) osfs::FollowNoLinksBelow(TempSubfolder().c_str());
        stub::RemoveExtracted(run);
        osfs::FollowNoLinksBelow(nullptr);
        EXPECT_TRUE(fs::is_directory(root / "user/empty/deeper"));
        EXPECT_TRUE(fs::is_directory(root / "other/empty"));
        EXPECT_EQ("m", ReadFile(root / "user/moved/inner/m.txt"));
        EXPECT_FALSE(fs::exists(out / "sub" / "a.txt"));
        // Following no links, the listing cannot tell a link inside a folder from a link to a
        // file, which the program may have left as its own: that one stays, and its folders.
        for (const char* link : {"sub/link", "gone", "moved"})
            EXPECT_EQ(noLinks && link == std::string("sub/link"),
                      fs::exists(fs::symlink_status(out / link)))
                << link;
        EXPECT_EQ(noLinks, fs::exists(out)); // the folders it made are empty again
    }
};

namespace {
const sfx::LocalTime kWhen = {2021, 6, 15, 10, 20, 30};

time_t LocalSeconds(const sfx::LocalTime& t) {
    struct tm tm = {};
    tm.tm_year = t.year - 1900;
    tm.tm_mon = t.month - 1;
    tm.tm_mday = t.day;
    tm.tm_hour = t.hour;
    tm.tm_min = t.minute;
    tm.tm_sec = t.second;
    tm.tm_isdst = -1;
    return mktime(&tm);
}
time_t ModifiedAt(const fs::path& p) {
    struct stat st;
    return stat(p.c_str(), &st) == 0 ? st.st_mtime : 0;
}
} // namespace

TEST_F(Extraction, TimesAndAttributesComeBack) {
    Entry locked = File("locked.txt", "read only");
    locked.time = static_cast<int32_t>(sfx::DosTimeFromLocal(kWhen));
    locked.attributes = sfx::AttrArchive | sfx::AttrReadOnly;
    Entry empty = File("empty.txt", "");
    empty.time = locked.time;
    Entry undated = File("undated.txt", "no valid time"); // FileTime 0 is no DOS date
    EXPECT_EQ(0u, Extract(Build(Settings(), {locked, empty, undated})));

    fs::path out = Posix(TempSubfolder());
    EXPECT_EQ(LocalSeconds(kWhen), ModifiedAt(out / "locked.txt"));
    EXPECT_NE(0u,
              osfs::GetAttributes((TempSubfolder() + "locked.txt").c_str()) & sfx::AttrReadOnly);
    EXPECT_EQ(0u, fs::file_size(out / "empty.txt"));
    EXPECT_EQ(LocalSeconds(kWhen), ModifiedAt(out / "empty.txt"));
    EXPECT_EQ(0u,
              osfs::GetAttributes((TempSubfolder() + "undated.txt").c_str()) & sfx::AttrReadOnly);
    EXPECT_GT(ModifiedAt(out / "undated.txt"), LocalSeconds(kWhen));
}

TEST_F(Extraction, ReadOnlyFileOfTheSameNameIsReplaced) {
    fs::create_directories(Posix(TempSubfolder()));
    std::string old = TempSubfolder() + "config.ini";
    { std::ofstream(Posix(old)) << "old contents that are longer"; }
    ASSERT_TRUE(osfs::SetAttributes(old.c_str(), sfx::AttrReadOnly));
    Entry e = File("config.ini", "new");
    e.attributes = sfx::AttrReadOnly;
    EXPECT_EQ(0u, Extract(Build(Settings(), {e})));
    EXPECT_EQ("new", ReadFile(Posix(old)));
    EXPECT_NE(0u, osfs::GetAttributes(old.c_str()) & sfx::AttrReadOnly);
}

TEST_F(Extraction, RemembersWhatItWrote) {
    Entry exe = File("bin\\app.exe", "MZ program");
    exe.executable = 1;
    Entry helper = File(sfx::SelfDeleteEntryName, "MZ helper");
    helper.helper = 1;
    helper.attributes = 0;
    EXPECT_EQ(0u,
              Extract(Build(Settings(), {helper, Folder("bin"), exe, File("bin\\lib.dll", "x")})));
    EXPECT_EQ(TempSubfolder() + "bin\\app.exe", run.ExecutablePath);
    // The helper goes to the temp folder itself, not into the archive's subfolder, and is not one
    // of the extracted files that a run removes again.
    EXPECT_EQ(temp + sfx::SelfDeleteEntryName, run.HelperPath);
    EXPECT_EQ("MZ helper", ReadFile(Posix(run.HelperPath)));
    std::vector<std::string> files = {TempSubfolder() + "bin\\app.exe",
                                      TempSubfolder() + "bin\\lib.dll"};
    EXPECT_EQ(files, Texts(run.ExtractedFiles));
}

TEST_F(Extraction, RunCleanupRemovesWhatItExtractedOnly) {
    Settings s;
    s.mode = sfx::ModeExtractAndRun;
    Entry exe = File("app.exe", "MZ");
    exe.executable = 1;
    Entry helper = File(sfx::SelfDeleteEntryName, "MZ helper");
    helper.helper = 1;
    EXPECT_EQ(0u,
              Extract(Build(s, {helper, exe, Folder("data"), Folder("data\\cache"), Folder("logs"),
                                File("data\\cache\\c.bin", "c"), File("logs\\l.txt", "l")})));
    fs::path out = Posix(TempSubfolder());
    // What the launched program leaves behind is not the archive's to remove.
    { std::ofstream(out / "logs" / "new.log") << "written by the program"; }

    stub::RemoveExtracted(run);
    EXPECT_FALSE(fs::exists(out / "app.exe"));
    EXPECT_FALSE(fs::exists(out / "data"));
    EXPECT_FALSE(fs::exists(out / "logs" / "l.txt"));
    EXPECT_EQ("written by the program", ReadFile(out / "logs" / "new.log"));
    EXPECT_TRUE(fs::exists(Posix(run.HelperPath)));
}

TEST_F(Extraction, RunCleanupKeepsFilesThatWereThereBefore) {
    // A folder may hold files of a program still at work there (its run was ended): what the
    // archive wrote over them is not its own to remove, on this thread (the program) or on the
    // writer threads (the small file).
    Settings s;
    s.mode = sfx::ModeExtractAndRun;
    Entry exe = File("app.exe", "MZ");
    exe.executable = 1;
    for (int writers : {1, 0}) {
        SCOPED_TRACE(writers == 1 ? "one writer" : "writer threads");
        fs::path out = Posix(TempSubfolder());
        RemoveAll(out);
        fs::create_directories(out);
        for (const char* name : {"app.exe", "data.txt"})
            std::ofstream(out / name) << "there before";
        ASSERT_EQ(0u,
                  Extract(Build(s, {exe, File("data.txt", "d"), File("new.txt", "n")}), writers));
        stub::RemoveExtracted(run);
        EXPECT_EQ("MZ", ReadFile(out / "app.exe"));
        EXPECT_EQ("d", ReadFile(out / "data.txt"));
        EXPECT_FALSE(fs::exists(out / "new.txt"));
        stub::ReleaseRun(run);
    }
}

TEST_F(Extraction, FailedRunIsCleanedUpToo) {
    // A checksum failure removes the damaged file at once; the clean-up removes the rest.
    Settings s;
    s.mode = sfx::ModeExtractAndRun;
    Archive a = Build(s, {Folder("d"), File("d\\one.txt", "one"), File("d\\two.txt", "two")});
    a.PutU32At(a.entries[2].checksum, 0);
    EXPECT_EQ(sfx::ErrorChecksumMismatch, Extract(a));
    EXPECT_EQ(std::vector<std::string>{TempSubfolder() + "d\\one.txt"}, Texts(run.ExtractedFiles));
    EXPECT_FALSE(fs::exists(Posix(TempSubfolder() + "d\\two.txt")));
    stub::RemoveExtracted(run);
    EXPECT_FALSE(fs::exists(Posix(TempSubfolder())));
}

TEST_F(Extraction, HelperCopyStaysAfterAFailure) {
    // Another archive may have written the same copy and still have to start it.
    Entry helper = File(sfx::SelfDeleteEntryName, "MZ helper");
    helper.helper = 1;
    struct Case {
        const char* what;
        bool damaged;
    };
    for (const Case& c : {Case{"success", false}, Case{"checksum failure", true}}) {
        SCOPED_TRACE(c.what);
        Archive a = Build(Settings(), {helper, File("one.txt", "one")});
        if (c.damaged) a.PutU32At(a.entries[1].checksum, 0);
        stub::Code code = Extract(a);
        EXPECT_EQ(c.damaged ? 23u : 0u, code);
        std::string path = temp + sfx::SelfDeleteEntryName;
        stub::CleanUp(run, code);
        EXPECT_EQ("MZ helper", ReadFile(Posix(path)));
        // Only a success starts the helper.
        EXPECT_EQ(c.damaged ? "" : path, std::string(run.HelperPath));
    }
}

namespace {
// Names in the temp folder that a running helper holds: opening them for writing fails with a
// sharing violation, as Windows refuses to write a running program's file.
struct BusyNames {
    std::string temp;
    std::vector<std::string> names;

    static uint32_t Watch(void* context, osfs::hook::Call call, const char* path) {
        const BusyNames& self = *static_cast<const BusyNames*>(context);
        if (call != osfs::hook::CallOpenWrite || !path) return 0;
        for (const std::string& name : self.names)
            if (self.temp + name == path) return 32;
        return 0;
    }
};
} // namespace

TEST_F(Extraction, HelperCopyTakesTheNextFreeName) {
    Entry helper = File(sfx::SelfDeleteEntryName, "MZ helper");
    helper.helper = 1;
    std::vector<std::string> all;
    all.push_back(sfx::SelfDeleteEntryName);
    for (int n = 1; n <= 99; ++n)
        all.push_back("xsfxdel~" + std::to_string(n) + ".exe");
    // With every name busy the files are extracted all the same, without the helper's copy: the
    // run keeps why (refused) and the name it could not write.
    struct Case {
        const char* what;
        std::vector<std::string> present, busy;
        stub::Code refused;
        std::string chosen;
    };
    const Case cases[] = {
        {"nothing there", {}, {}, 0, "xsfxdel~.exe"},
        {"an old copy nobody runs is written over", {"xsfxdel~.exe"}, {}, 0, "xsfxdel~.exe"},
        {"the fixed name is busy", {"xsfxdel~.exe"}, {"xsfxdel~.exe"}, 0, "xsfxdel~1.exe"},
        {"two are busy",
         {"xsfxdel~.exe", "xsfxdel~1.exe"},
         {"xsfxdel~.exe", "xsfxdel~1.exe"},
         0,
         "xsfxdel~2.exe"},
        {"a free name after a busy one",
         {"xsfxdel~.exe", "xsfxdel~1.exe"},
         {"xsfxdel~.exe"},
         0,
         "xsfxdel~1.exe"},
        {"every name is busy", all, all, 32, sfx::SelfDeleteEntryName},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RemoveAll(root / "temp");
        fs::create_directories(root / "temp");
        for (const std::string& name : c.present)
            std::ofstream(root / "temp" / name) << "running helper";
        BusyNames busy = {temp, c.busy};
        osfs::hook::Install(BusyNames::Watch, &busy);
        stub::Code code = Extract(Build(Settings(), {helper, File("one.txt", "one")}));
        osfs::hook::Install(nullptr, nullptr);
        EXPECT_EQ(0u, code);
        EXPECT_EQ("one", ReadFile(Posix(TempSubfolder()) / "one.txt"));
        EXPECT_EQ(c.refused, run.HelperRefused);
        EXPECT_EQ(temp + c.chosen, std::string(run.HelperPath));
        if (c.refused == 0) EXPECT_EQ("MZ helper", ReadFile(root / "temp" / c.chosen));
        for (const std::string& name : c.busy)
            EXPECT_EQ("running helper", ReadFile(root / "temp" / name)) << name;
    }
}

TEST_F(Extraction, CleanUpRemovesLinksNotWhatTheyLeadTo) {
    // As the stub sees the folder, and as the native extractor does, following no link below it.
    for (bool noLinks : {false, true}) {
        SCOPED_TRACE(noLinks ? "no links followed below the folder" : "links followed");
        RemoveAll(root / "temp");
        RemoveAll(root / "user");
        RemoveAll(root / "other");
        fs::create_directories(root / "temp");
        CheckLinksLeftByTheProgram(noLinks);
    }
}

TEST_F(Extraction, CleanUpLeavesAnOutputFolderReplacedByALink) {
    // The program moves the whole extraction folder away and leaves a link in its place: the
    // files behind it are no longer the archive's to delete. A folder that was a link before the
    // run is the user's own way to it, and the clean-up goes through it (control).
    struct Case {
        const char* what;
        bool linkBefore;
    };
    for (const Case& c : {Case{"replaced during the run", false}, Case{"a link before", true}}) {
        SCOPED_TRACE(c.what);
        fs::remove(root / "custom");
        RemoveAll(root / "custom");
        RemoveAll(root / "elsewhere");
        fs::create_directories(root / "elsewhere");
        if (c.linkBefore) fs::create_directory_symlink(root / "elsewhere", root / "custom");
        Settings s;
        s.mode = sfx::ModeExtractAndRun;
        s.folder = sfx::FolderCustom;
        s.custom = Win(root / "custom");
        Entry exe = File("app.exe", "MZ");
        exe.executable = 1;
        EXPECT_EQ(0u, Extract(Build(s, {exe, Folder("d"), File("d\\f.txt", "f")})));
        if (!c.linkBefore) {
            fs::remove_all(root / "elsewhere");
            fs::rename(root / "custom", root / "elsewhere");
            fs::create_directory_symlink(root / "elsewhere", root / "custom");
        }
        stub::RemoveExtracted(run);
        EXPECT_EQ(!c.linkBefore, fs::exists(root / "elsewhere/d/f.txt"));
        EXPECT_EQ(!c.linkBefore, fs::exists(root / "elsewhere/app.exe"));
    }
}

TEST_F(Extraction, RemoveFolderTreeKeepsFoldersWithFiles) {
    fs::create_directories(root / "tree/a/b/c");
    fs::create_directories(root / "tree/keep");
    { std::ofstream(root / "tree/keep/file") << "stays"; }
    stub::RemoveFolderTree(Win(root / "tree").c_str());
    EXPECT_FALSE(fs::exists(root / "tree/a"));
    EXPECT_TRUE(fs::exists(root / "tree/keep/file"));
    stub::RemoveFolderTree("  \t");
    EXPECT_TRUE(fs::exists(root / "tree/keep/file"));
}

TEST_F(Extraction, PathsThatDoNotFitFailCleanly) {
    // A base folder near the capacity: the output path of a name cannot be built.
    Settings s;
    s.folder = sfx::FolderCustom;
    std::string deep = Win(root) + "\\";
    while (deep.size() < stub::PathCapacity - 40)
        deep += "level0123456789\\";
    // Reached through the expansion: the field itself holds only 261 bytes.
    setenv("STUBTEST_DEEP", deep.c_str(), 1);
    s.custom = "%STUBTEST_DEEP%";
    EXPECT_EQ(sfx::ErrorPathTooLong, Extract(Build(s, {File(std::string(60, 'n') + ".txt", "x")})));
    unsetenv("STUBTEST_DEEP");
}
