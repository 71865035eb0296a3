// What a build request may name: a target that is not the program it stores, and a program
// written in any form of its full path and stored among the items.
#include <sys/stat.h>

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
        EXPECT_EQ(c.refused ? tv::FillMessage(tv::MsgExecutableNotStored, {c.exe, srcWin}) : "",
                  BuildFailure(r));
        // Refused before the target folder was made; built without a flagged entry.
        EXPECT_EQ(!c.refused, Exists(root + "out"));
        if (!c.refused) {
            Archive a = ParseArchive(root + "out/t.exe");
            EXPECT_TRUE(a.ok);
            EXPECT_TRUE(Flagged(a).empty());
        }
        std::remove((root + "out/t.exe").c_str());
        rmdir((root + "out").c_str());
    }
}
