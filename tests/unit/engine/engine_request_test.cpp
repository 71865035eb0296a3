// What a build request may name: a target that is not the program it stores, a program written in
// any form of its full path, and source names that Windows keeps as written.
#include <sys/stat.h>

#include <mutex>

#include "engine_fixture.h"
#include "u_messages.h"

using namespace enginetest;

namespace {

// The names of the flagged entries of an archive.
std::vector<std::string> Flagged(const Archive& a) {
    std::vector<std::string> out;
    for (const Entry& e : a.entries)
        if (e.isExecutable) out.push_back(e.name);
    return out;
}

} // namespace

TEST_F(EngineTest, ValidateRefusesATargetThatIsTheExecutable) {
    MakeFolder("bin");
    MakeFolder("sub");
    MakeFile("bin/app.exe", {'M', 'Z'});
    struct Case {
        uint8_t mode;
        std::string target;
        bool refused;
    } cases[] = {
        {1, srcWin + "bin\\app.exe", true},
        {0, srcWin + "bin\\app.exe", true}, // the icon's program would be overwritten as well
        {1, srcWin + "BIN\\App.EXE", true}, // without regard to case
        {1, srcWin + "sub\\..\\bin\\.\\app.exe", true},
        {1, srcWin + "bin\\\\app.exe", true},
        {1, srcWin + "bin\\app.exe.new", false},
        {1, WinPath(root + "out.exe"), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.target + " mode " + std::to_string(c.mode));
        tv::BuildRequest r = Request(root + "unused.exe");
        r.Target = c.target;
        r.ExtractionMode = c.mode;
        r.ExecutableFile = srcWin + "bin\\app.exe";
        tv::BuildOptions o;
        o.OverwriteTarget = true; // no question: the check must come from the comparison alone
        Recorder rec;
        EXPECT_EQ(!c.refused, tv::ValidateBuild(r, o, rec.Host()));
        EXPECT_EQ(c.refused ? std::vector<std::string>{tv::FillMessage(tv::MsgTargetIsExecutable,
                                                                       {c.target})}
                            : std::vector<std::string>{},
                  rec.Texts("error"));
        EXPECT_EQ((std::vector<uint8_t>{'M', 'Z'}), ReadFile(src + "bin/app.exe"));
    }
}

TEST_F(EngineTest, ExecutableWrittenAnyWayIsCheckedAndFlaggedAsItsFullPath) {
    MakeFolder("bin");
    MakeFolder("sub");
    MakeFile("bin/app.exe", {'M', 'Z'});
    MakeFile("readme.txt", {'r'});
    std::string outside = root + "elsewhere/";
    ASSERT_EQ(0, mkdir(outside.c_str(), 0755));
    WriteFile(outside + "app.exe", {'M', 'Z'});
    struct Case {
        std::string exe;
        bool inside;
    } cases[] = {
        {srcWin + "bin\\app.exe", true},
        {srcWin + "sub\\..\\bin\\app.exe", true},
        {srcWin + ".\\bin\\.\\app.exe", true},
        {srcWin + "bin\\\\app.exe", true},
        {srcWin + "sub\\..\\..\\elsewhere\\app.exe", false}, // starts like the source, is not in it
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.exe);
        tv::BuildRequest r = Request(root + "t.exe");
        r.ExtractionMode = sfx::ModeExtractAndRun;
        r.ExecutableFile = c.exe;
        tv::BuildOptions o;
        o.OverwriteTarget = true; // each case replaces the archive of the one before
        Recorder rec;
        EXPECT_EQ(c.inside, tv::ValidateBuild(r, o, rec.Host()));
        if (!c.inside) {
            EXPECT_EQ(std::vector<std::string>{tv::FillMessage(tv::MsgExecutableOutside,
                                                               {c.exe, srcWin})},
                      rec.Texts("error"));
            continue;
        }
        ASSERT_TRUE(tv::BuildArchive(r, Quiet(), rec.Host(false)));
        Archive a = ParseArchive(root + "t.exe");
        ASSERT_TRUE(a.ok);
        EXPECT_EQ(std::vector<std::string>{"bin\\app.exe"}, Flagged(a));
    }
}

TEST_F(EngineTest, RunModeBuildWithoutItsProgramAmongTheItemsIsRefused) {
    MakeFolder("bin");
    MakeFile("bin/app.exe", {'M', 'Z'});
    struct Case {
        uint8_t mode;
        std::string exe;
        bool refused;
    } cases[] = {
        {sfx::ModeExtractAndRun, srcWin + "bin\\gone.exe", true},
        {sfx::ModeExtractAndRun, srcWin + "bin", true}, // a folder is no program
        {sfx::ModeExtractAndRun, "", true},
        {sfx::ModeExtractOnly, srcWin + "bin\\gone.exe", false}, // nothing to run
        {sfx::ModeExtractOnly, "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.exe + " mode " + std::to_string(c.mode));
        tv::BuildRequest r = Request(root + "out/t.exe");
        r.ExtractionMode = c.mode;
        r.ExecutableFile = c.exe;
        Recorder rec;
        try {
            EXPECT_TRUE(tv::BuildArchive(r, Quiet(), rec.Host(false)));
            EXPECT_FALSE(c.refused);
            EXPECT_TRUE(Flagged(ParseArchive(root + "out/t.exe")).empty());
        } catch (const tv::BuildError& e) {
            EXPECT_TRUE(c.refused);
            EXPECT_EQ(tv::FillMessage(tv::MsgExecutableNotStored, {c.exe, srcWin}), e.what());
            EXPECT_FALSE(Exists(root + "out")); // refused before the target was written
        }
        std::remove((root + "out/t.exe").c_str());
        rmdir((root + "out").c_str());
    }
}

namespace {
// Every path opened for reading, from whichever thread.
struct OpenedForReading {
    std::mutex lock;
    std::vector<std::string> paths;
    OpenWatch watch{[this](const std::string& path) {
        std::lock_guard<std::mutex> hold(lock);
        paths.push_back(path);
    }};

    size_t Below(const std::string& prefix) {
        std::lock_guard<std::mutex> hold(lock);
        size_t n = 0;
        for (const std::string& p : paths)
            n += p.compare(0, prefix.size(), prefix) == 0;
        return n;
    }
};
} // namespace

TEST_F(EngineTest, NamesWindowsWouldNotKeepAreRefusedBeforeTheTargetExists) {
    // Nothing is read before the build's checks have passed: never the refused item or what is
    // inside it, which on Windows would open a device.
    struct Case {
        const char* folder; // made first, when not null
        const char* file;   // relative POSIX path
        const char* named;  // the item the message names, relative to the source
    } cases[] = {
        {nullptr, "nul.txt", "nul.txt"},     {nullptr, "CON", "CON"},
        {nullptr, "Aux.log", "Aux.log"},     {"sub", "sub/COM1.log", "sub\\COM1.log"},
        {"lpt9", "lpt9/inside.txt", "lpt9"}, // the folder comes before what it holds
        {nullptr, "ok.txt.", "ok.txt."},     {nullptr, "ok.txt ", "ok.txt "},
        {"dir.", "dir./a.txt", "dir."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        // Each case in a source folder of its own.
        std::string folder = "case" + std::to_string(&c - cases);
        MakeFolder(folder);
        if (c.folder) MakeFolder(folder + "/" + c.folder);
        MakeFile(folder + "/" + c.file, {'x'});
        MakeFile(folder + "/fine.txt", {'f'});
        tv::BuildRequest r = Request(root + "out/t.exe");
        r.Source = srcWin + folder + "\\";
        Recorder rec;
        OpenedForReading opened;
        try {
            tv::BuildArchive(r, Quiet(), rec.Host(false));
            ADD_FAILURE() << "built an archive holding " << c.file;
        } catch (const tv::BuildError& e) {
            EXPECT_EQ(tv::FillMessage(tv::MsgReservedName, {r.Source + c.named}), e.what());
        }
        EXPECT_FALSE(Exists(root + "out"));
        EXPECT_EQ(0u, opened.Below(r.Source + c.named));
    }
    // Names that only look alike are stored.
    MakeFolder("alike");
    for (const char* name : {"null.txt", "COM10", "console.log", "x.nul", ".hidden"})
        MakeFile(std::string("alike/") + name, {'y'});
    tv::BuildRequest r = Request(root + "out/t.exe");
    r.Source = srcWin + "alike\\";
    Recorder rec;
    OpenedForReading opened;
    ASSERT_TRUE(tv::BuildArchive(r, Quiet(), rec.Host(false)));
    EXPECT_EQ(5u, ParseArchive(root + "out/t.exe").entries.size());
    EXPECT_EQ(1u, opened.Below(r.Source + "null.txt")); // the watch does see what is read
}
