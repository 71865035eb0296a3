// The build job end to end: byte layout of the archives it writes, validation, cancelling,
// failures, and the faults it must not have (reading its own target, sizes past 2 GiB, times
// outside the DOS range).
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <map>
#include <set>

#include "engine_fixture.h"
#include "tvarchiveid.h"
#include "sfxformat.h"
#include "tventry.h"
#include "u_messages.h"
#include "../unprivileged.h"
#include "u_shared.h"

using namespace enginetest;

namespace {
const uint32_t BlockSize = sfx::SourceBlockSize;

std::vector<int32_t> RawLengths(const Entry& e) {
    std::vector<int32_t> out;
    for (const enginetest::Block& b : e.blocks)
        out.push_back(b.rawLength);
    return out;
}

const Entry* Find(const Archive& a, const std::string& name) {
    for (const Entry& e : a.entries)
        if (e.name == name) return &e;
    return nullptr;
}

std::vector<std::string> Names(const Archive& a) {
    std::vector<std::string> out;
    for (const Entry& e : a.entries)
        out.push_back(e.name);
    return out;
}

} // namespace

TEST_F(EngineTest, ArchiveLayoutOfAFullTree) {
    // Files of 0, one block, one block + 1 and three blocks; folders nested and empty.
    MakeFile("a.txt", {'a', 'b', 'c'});
    MakeFile("empty.bin", {});
    MakeFolder("sub");
    MakeFile("sub/exact.bin", PatternBytes(BlockSize, 1));
    MakeFile("sub/plus1.bin", PatternBytes(BlockSize + 1, 2));
    MakeFolder("sub/deep");
    MakeFile("sub/deep/big.bin", PatternBytes(20000000, 3));
    MakeFolder("emptydir");
    SetMtime(src + "a.txt", 2021, 3, 4, 5, 6, 8);

    tv::BuildRequest r = Request(root + "out/setup.exe");
    r.ExecutableFile = srcWin + "SUB\\Exact.BIN"; // matched without regard to case
    r.ExtractionMode = 1;
    r.ExtractionFolder = 4;
    r.CustomFolder = "%TEMP%\\here";
    r.CmdParameters = "  /quiet  ";
    r.OpenFolder = true;
    r.SilentMode = true;
    r.SelfDeleteMode = true;
    Recorder rec;
    ids = tv::ArchiveIdGenerator(12345);
    ASSERT_TRUE(tv::BuildArchive(r, Quiet(), rec.Host()));

    Archive a = ParseArchive(root + "out/setup.exe");
    ASSERT_TRUE(a.ok);
    // The stub image comes first, unchanged, and the payload starts where its sections end.
    ASSERT_EQ(FakeStubPayloadOffset, a.payloadOffset);
    EXPECT_TRUE(std::equal(stub.begin(), stub.end(), a.bytes.begin()));

    const uint8_t* h = a.header;
    EXPECT_EQ(1, h[sfx::HeaderExtractionMode]);
    EXPECT_EQ(4, h[sfx::HeaderExtractionFolder]);
    EXPECT_EQ(std::string("/quiet"),
              std::string(reinterpret_cast<const char*>(h + sfx::HeaderCmdParameters)));
    EXPECT_EQ(std::string("%TEMP%\\here\\"),
              std::string(reinterpret_cast<const char*>(h + sfx::HeaderCustomFolder)));
    EXPECT_EQ(10, h[sfx::HeaderArchiveIdLength]);
    std::string id(reinterpret_cast<const char*>(h + sfx::HeaderArchiveId), 10);
    EXPECT_EQ("00", id.substr(0, 2));
    EXPECT_EQ(std::string::npos, id.find_first_not_of("0123456789ABCDEF")) << id;
    EXPECT_LE(std::stoull(id, nullptr, 16), 2147483646ull);
    EXPECT_EQ(1, h[sfx::HeaderOpenFolder]);
    EXPECT_EQ(1, h[sfx::HeaderCompressed]);
    EXPECT_EQ(1, h[sfx::HeaderSilentMode]);
    EXPECT_EQ(1, h[sfx::HeaderSelfDeleteMode]);

    // The helper entry comes first and carries the helper image.
    ASSERT_FALSE(a.entries.empty());
    const Entry& helperEntry = a.entries[0];
    EXPECT_EQ("xsfxdel~.exe", helperEntry.name);
    EXPECT_EQ(0, helperEntry.isExecutable);
    EXPECT_EQ(1, helperEntry.isHelper);
    EXPECT_EQ(static_cast<int32_t>(helper.size()), helperEntry.fileSize);
    EXPECT_EQ(0, helperEntry.fileTime);
    EXPECT_EQ(0, helperEntry.attributes);
    EXPECT_EQ(helper, helperEntry.data);

    // Exactly the tree, each folder before everything inside it.
    std::vector<std::string> names = Names(a);
    names.erase(names.begin());
    std::set<std::string> expected = {
        "a.txt",     "empty.bin",          "sub",     "sub\\exact.bin", "sub\\plus1.bin",
        "sub\\deep", "sub\\deep\\big.bin", "emptydir"};
    EXPECT_EQ(expected, std::set<std::string>(names.begin(), names.end()));
    EXPECT_EQ(expected.size(), names.size());
    std::set<std::string> seenFolders;
    for (const Entry& e : a.entries) {
        size_t slash = e.name.rfind('\\');
        if (slash != std::string::npos)
            EXPECT_TRUE(seenFolders.count(e.name.substr(0, slash))) << e.name;
        if (e.attributes & sfx::AttrFolder) seenFolders.insert(e.name);
    }
    // Items of one folder follow it directly: sub's items stand between sub and the next
    // top-level item.
    auto pos = [&](const std::string& n) {
        return std::find(names.begin(), names.end(), n) - names.begin();
    };
    for (const char* inside :
         {"sub\\exact.bin", "sub\\plus1.bin", "sub\\deep", "sub\\deep\\big.bin"})
        for (const char* top : {"a.txt", "empty.bin", "emptydir"})
            EXPECT_TRUE((pos(top) < pos("sub")) == (pos(top) < pos(inside)))
                << inside << " " << top;

    struct Expect {
        const char* name;
        std::vector<int32_t> raw;
        size_t size;
        uint32_t seed;
    } files[] = {
        {"empty.bin", {}, 0, 0},
        {"sub\\exact.bin", {static_cast<int32_t>(BlockSize)}, BlockSize, 1},
        {"sub\\plus1.bin", {static_cast<int32_t>(BlockSize), 1}, BlockSize + 1, 2},
        {"sub\\deep\\big.bin",
         {static_cast<int32_t>(BlockSize), static_cast<int32_t>(BlockSize), 1125632},
         20000000,
         3},
    };
    for (const Expect& f : files) {
        const Entry* e = Find(a, f.name);
        ASSERT_NE(nullptr, e) << f.name;
        EXPECT_EQ(f.raw, RawLengths(*e)) << f.name;
        EXPECT_EQ(static_cast<int32_t>(f.size), e->fileSize);
        EXPECT_TRUE(e->inflatedOk) << f.name;
        for (const enginetest::Block& b : e->blocks)
            EXPECT_LE(b.packedLength, 10485760);
        if (f.size) EXPECT_TRUE(e->data == PatternBytes(f.size, f.seed)) << f.name;
        EXPECT_EQ(0, e->attributes & sfx::AttrFolder);
    }
    // An empty file's checksum is its name's byte sum.
    EXPECT_EQ(sfx::ByteSum("empty.bin", 9), Find(a, "empty.bin")->storedChecksum);
    for (const Entry& e : a.entries)
        EXPECT_EQ(e.computedChecksum, e.storedChecksum) << e.name;

    // Folders: folder bit, size 0, no data.
    for (const char* folder : {"sub", "sub\\deep", "emptydir"}) {
        const Entry* e = Find(a, folder);
        ASSERT_NE(nullptr, e);
        EXPECT_NE(0, e->attributes & sfx::AttrFolder);
        EXPECT_EQ(0, e->fileSize);
        EXPECT_EQ(sfx::ByteSum(folder, static_cast<uint32_t>(strlen(folder))), e->storedChecksum);
    }
    // Only the executable file is flagged; times as the scan saw them.
    for (const Entry& e : a.entries)
        EXPECT_EQ(e.name == "sub\\exact.bin" ? 1 : 0, e.isExecutable) << e.name;
    sfx::LocalTime t = {2021, 3, 4, 5, 6, 8};
    EXPECT_EQ(static_cast<int32_t>(sfx::DosTimeFromLocal(t)), Find(a, "a.txt")->fileTime);

    // The end record is an entry header of zero bytes, and the file ends with it.
    EXPECT_EQ(a.bytes.size(), a.endRecordAt + sfx::EntryHeaderSize);
    EXPECT_TRUE(std::all_of(a.bytes.begin() + a.endRecordAt, a.bytes.end(),
                            [](uint8_t b) { return b == 0; }));

    // Transplant asked once, with the executable named as the scan found it, and the stub image.
    ASSERT_EQ(1u, rec.transplants.size());
    EXPECT_EQ(srcWin + "sub\\exact.bin|" + std::to_string(stub.size()), rec.transplants[0]);
}

TEST_F(EngineTest, TheArchiveStartsWithTheImageTheTransplantHandsBack) {
    MakeFile("f.txt", PatternBytes(3000, 12));
    Recorder rec;
    // A hook that rewrites a byte inside the image's section data and one that leaves it alone.
    for (bool rewrite : {true, false}) {
        rec.onTransplant = [rewrite](std::vector<uint8_t>& image) {
            if (rewrite) image[FakeStubPayloadOffset - 1] ^= 0x5A;
        };
        ASSERT_TRUE(tv::BuildArchive(Request(root + "t.exe"), Quiet(), rec.Host(false)));
        Archive a = ParseArchive(root + "t.exe");
        ASSERT_TRUE(a.ok);
        std::vector<uint8_t> expected = stub;
        if (rewrite) expected[FakeStubPayloadOffset - 1] ^= 0x5A;
        EXPECT_TRUE(std::equal(expected.begin(), expected.end(), a.bytes.begin())) << rewrite;
        ASSERT_EQ(1u, a.entries.size());
        EXPECT_EQ(PatternBytes(3000, 12), a.entries[0].data);
    }
}

TEST_F(EngineTest, ProgressCallsOfABuild) {
    MakeFile("one.bin", PatternBytes(BlockSize + 10, 4));
    MakeFile("zero.bin", {});
    MakeFolder("dir");
    Recorder rec;
    ASSERT_TRUE(tv::BuildArchive(Request(root + "t.exe"), Quiet(), rec.Host()));
    ASSERT_GE(rec.sourceLines.size(), 1u);
    EXPECT_EQ(tv::MsgInitialization, rec.sourceLines[0]);
    EXPECT_EQ(std::vector<std::string>{WinPath(root + "t.exe")}, rec.targetLines);
    // Start: (0, 0) with both totals 0; then per file the block updates and the closing one.
    ASSERT_FALSE(rec.progress.empty());
    EXPECT_EQ(0, rec.progress[0].fileSize);
    EXPECT_EQ(0, rec.progress[0].total);
    std::map<int32_t, std::vector<int32_t>> perSize; // file size -> fileDone values
    for (size_t i = 1; i < rec.progress.size(); ++i) {
        EXPECT_EQ(static_cast<int64_t>(BlockSize + 10), rec.progress[i].total);
        perSize[rec.progress[i].fileSize].push_back(rec.progress[i].fileDone);
    }
    EXPECT_EQ((std::vector<int32_t>{0, static_cast<int32_t>(BlockSize),
                                    static_cast<int32_t>(BlockSize + 10)}),
              perSize[BlockSize + 10]);
    EXPECT_EQ(std::vector<int32_t>{0}, perSize[0]);
    // One source line per file (not per folder), and a message-loop turn after each line and
    // each update.
    EXPECT_EQ(3u, rec.sourceLines.size());
    EXPECT_EQ(static_cast<int>(rec.progress.size() + 2), rec.pumps);
}

TEST_F(EngineTest, HeaderTextsAreCutToTheirFields) {
    MakeFile("f.txt", {'x'});
    struct Case {
        std::string cmd, custom;
        std::string storedCmd, storedCustom;
    } cases[] = {
        {"", "", "", ""},
        {std::string(127, 'p'), std::string(259, 'c'), std::string(127, 'p'),
         std::string(259, 'c') + "\\"},
        {std::string(200, 'q'), std::string(300, 'd'), std::string(127, 'q'),
         std::string(260, 'd')},
    };
    for (const Case& c : cases) {
        tv::BuildRequest r = Request(root + "t.exe");
        r.CmdParameters = c.cmd;
        r.CustomFolder = c.custom;
        Recorder rec;
        ASSERT_TRUE(tv::BuildArchive(r, Quiet(), rec.Host(false)));
        Archive a = ParseArchive(root + "t.exe");
        ASSERT_TRUE(a.ok);
        std::string cmdField(reinterpret_cast<const char*>(a.header + sfx::HeaderCmdParameters),
                             128);
        std::string customField(reinterpret_cast<const char*>(a.header + sfx::HeaderCustomFolder),
                                261);
        EXPECT_EQ(c.storedCmd + std::string(128 - c.storedCmd.size(), '\0'), cmdField);
        EXPECT_EQ(c.storedCustom + std::string(261 - c.storedCustom.size(), '\0'), customField);
    }
}

TEST_F(EngineTest, ArchiveIdsDifferBetweenBuildsAndFollowTheSeed) {
    MakeFile("f.txt", {'x'});
    auto idOf = [&]() {
        Recorder rec;
        EXPECT_TRUE(tv::BuildArchive(Request(root + "t.exe"), Quiet(), rec.Host(false)));
        Archive a = ParseArchive(root + "t.exe");
        return std::string(reinterpret_cast<const char*>(a.header + sfx::HeaderArchiveId), 10);
    };
    ids = tv::ArchiveIdGenerator(7);
    std::string first = idOf(), second = idOf();
    EXPECT_NE(first, second);
    ids = tv::ArchiveIdGenerator(7);
    EXPECT_EQ(first, idOf());
}

TEST_F(EngineTest, UncompressedRequestStoresRawBytes) {
    MakeFile("raw.bin", PatternBytes(1000, 5));
    tv::BuildRequest r = Request(root + "t.exe");
    r.Compressed = false;
    Recorder rec;
    ASSERT_TRUE(tv::BuildArchive(r, Quiet(), rec.Host(false)));
    Archive a = ParseArchive(root + "t.exe");
    ASSERT_TRUE(a.ok);
    EXPECT_EQ(0, a.header[sfx::HeaderCompressed]);
    ASSERT_EQ(1u, a.entries.size());
    EXPECT_EQ(PatternBytes(1000, 5), a.entries[0].data);
    EXPECT_EQ(a.entries[0].computedChecksum, a.entries[0].storedChecksum);
    // Settings header, one entry (header, its 7-byte name, the raw bytes, checksum), end record.
    EXPECT_EQ(FakeStubPayloadOffset + sfx::SfxHeaderSize + sfx::EntryHeaderSize + 7 + 1000 +
                  sfx::ChecksumSize + sfx::EntryHeaderSize,
              a.bytes.size());
}

TEST_F(EngineTest, ValidateSavesBeforeCheckingUnlessTheCommandLineWasComplete) {
    for (bool complete : {false, true}) {
        tv::BuildRequest r;
        r.Source = "  " + WinPath(root + "missing") + " \t";
        r.Target = " " + WinPath(root + "t.exe") + "\r\n";
        r.ExecutableFile = "\t" + srcWin + "x.exe ";
        r.CmdParameters = "  -a -b  ";
        r.CustomFolder = " C:\\x ";
        tv::BuildOptions o = Options();
        o.ParametersComplete = complete;
        Recorder rec;
        EXPECT_FALSE(tv::ValidateBuild(r, o, rec.Host()));
        EXPECT_EQ(complete ? 0 : 1, rec.saves);
        if (!complete) {
            EXPECT_EQ(WinPath(root + "missing") + "\\", rec.saved.Source);
            EXPECT_EQ(WinPath(root + "t.exe"), rec.saved.Target);
            EXPECT_EQ(srcWin + "x.exe", rec.saved.ExecutableFile);
            EXPECT_EQ("-a -b", rec.saved.CmdParameters);
            EXPECT_EQ("C:\\x\\", rec.saved.CustomFolder);
        }
        // The request is normalised in place for the build that follows.
        EXPECT_EQ(WinPath(root + "missing") + "\\", r.Source);
        EXPECT_EQ(std::vector<std::string>{"The source folder does not exist\r\n\r\n" +
                                           WinPath(root + "missing") + "\\"},
                  rec.Texts("error"));
    }
}

TEST_F(EngineTest, ValidateRefusesBadPathsWithTheirTexts) {
    MakeFolder("bin");
    MakeFile("bin/app.exe", {'M', 'Z'});
    std::string other = root + "elsewhere/";
    ASSERT_EQ(0, mkdir(other.c_str(), 0755));
    WriteFile(other + "app.exe", {'M', 'Z'});
    struct Case {
        uint8_t mode;
        std::string exe;
        bool ok;
        std::string error;
    } cases[] = {
        {1, srcWin + "bin\\none.exe", false,
         "The executable file does not exist\r\n\r\n" + srcWin + "bin\\none.exe"},
        {1, srcWin + "bin", false, "The executable file does not exist\r\n\r\n" + srcWin + "bin"},
        {1, WinPath(other) + "app.exe", false,
         "The executable file\r\n" + WinPath(other) +
             "app.exe\r\n\r\nis not in the source folder\r\n" + srcWin},
        {1, srcWin + "bin\\app.exe", true, ""},
        // Mode 0 does not look at the executable file at all.
        {0, srcWin + "bin\\none.exe", true, ""},
        {0, WinPath(other) + "app.exe", true, ""},
    };
    for (const Case& c : cases) {
        tv::BuildRequest r = Request(root + "t.exe");
        r.ExtractionMode = c.mode;
        r.ExecutableFile = c.exe;
        Recorder rec;
        EXPECT_EQ(c.ok, tv::ValidateBuild(r, tv::BuildOptions(), rec.Host())) << c.exe;
        EXPECT_EQ(c.ok ? std::vector<std::string>{} : std::vector<std::string>{c.error},
                  rec.Texts("error"));
        EXPECT_TRUE(rec.Texts("question").empty());
    }
}

TEST_F(EngineTest, ValidateAsksBeforeReplacingAnExistingTarget) {
    std::string target = root + "t.exe";
    WriteFile(target, {'o', 'l', 'd'});
    struct Case {
        bool overwrite, answer, result, asked;
    } cases[] = {
        {false, true, true, true},
        {false, false, false, true},
        {true, false, true, false},
    };
    for (const Case& c : cases) {
        tv::BuildRequest r = Request(target);
        tv::BuildOptions o = Options();
        o.OverwriteTarget = c.overwrite;
        Recorder rec;
        rec.answer = c.answer;
        EXPECT_EQ(c.result, tv::ValidateBuild(r, o, rec.Host()));
        EXPECT_EQ(c.asked ? std::vector<std::string>{tv::MsgOverwriteTarget}
                          : std::vector<std::string>{},
                  rec.Texts("question"));
        if (c.asked) EXPECT_EQ(std::vector<bool>{false}, rec.questionDefaults); // No is the default
        EXPECT_EQ((std::vector<uint8_t>{'o', 'l', 'd'}), ReadFile(target));
    }
    // No question when there is nothing to replace.
    Recorder rec;
    tv::BuildRequest r = Request(root + "new.exe");
    EXPECT_TRUE(tv::ValidateBuild(r, tv::BuildOptions(), rec.Host()));
    EXPECT_TRUE(rec.boxes.empty());
}

TEST_F(EngineTest, SuccessBoxUnlessSwitchedOff) {
    MakeFile("f.txt", {'x'});
    for (bool show : {true, false}) {
        tv::BuildOptions o = Options();
        o.ShowSuccessMessage = show;
        Recorder rec;
        ASSERT_TRUE(tv::BuildArchive(Request(root + "t.exe"), o, rec.Host(false)));
        EXPECT_EQ(show ? std::vector<std::string>{tv::MsgBuildSucceeded}
                       : std::vector<std::string>{},
                  rec.Texts("info"));
        EXPECT_TRUE(rec.Texts("warning").empty());
        // Without a progress window nothing of the display is touched.
        EXPECT_TRUE(rec.progress.empty());
        EXPECT_EQ(0, rec.pumps);
    }
}

TEST_F(EngineTest, CancelAtAnyTurnDeletesTheTargetAndWarns) {
    MakeFile("a.bin", PatternBytes(2 * BlockSize + 5, 6));
    MakeFile("b.txt", {'b'});
    MakeFile("c.txt", {'c'});
    // Count the turns of a full build first.
    Recorder probe;
    ASSERT_TRUE(tv::BuildArchive(Request(root + "t.exe"), Quiet(), probe.Host()));
    const int turns = probe.pumps;
    ASSERT_GE(turns, 8);
    ASSERT_EQ(0, unlink((root + "t.exe").c_str()));
    for (int at : {1, 2, 3, turns / 2, turns - 1, turns}) {
        Recorder rec;
        rec.onPump = [at](Recorder& r) {
            if (r.pumps == at) r.cancel = true;
        };
        tv::BuildOptions o = Options(); // the success box would show: a cancel must not show it
        EXPECT_FALSE(tv::BuildArchive(Request(root + "t.exe"), o, rec.Host())) << at;
        EXPECT_FALSE(Exists(root + "t.exe")) << at;
        // The first turn is the start's, before the scan: no target was made to be deleted.
        EXPECT_EQ(
            std::vector<std::string>{at == 1 ? tv::MsgBuildAbortedNoTarget : tv::MsgBuildAborted},
            rec.Texts("warning"))
            << at;
        EXPECT_TRUE(rec.Texts("info").empty());
        // After the cancel only the current file's closing update may follow, and no further
        // file is started.
        EXPECT_LE(rec.pumps - at, 1) << at;
    }
    // A host that never asks to stop gets the archive, though the build keeps asking.
    Recorder rec;
    EXPECT_TRUE(tv::BuildArchive(Request(root + "t.exe"), Quiet(), rec.Host()));
    EXPECT_GT(rec.cancelPolls, 0);
}

TEST_F(EngineTest, CancelDuringTheScanDeletesAnOldTargetAndClaimsNothingElse) {
    // Enough items for the scan to give the window its turns while it lists them.
    for (int d = 0; d < 10; ++d) {
        MakeFolder("d" + std::to_string(d));
        for (int f = 0; f < 40; ++f)
            MakeFile("d" + std::to_string(d) + "/f" + std::to_string(f), {'x'});
    }
    struct Case {
        bool withWindow;
        uint32_t workers;
        bool oldTarget; // the user agreed to replace a file already there
    } cases[] = {
        {true, 0, true}, {true, 1, true}, {false, 4, true}, {true, 0, false}, {false, 1, false}};
    for (const Case& c : cases) {
        if (c.oldTarget) WriteFile(root + "t.exe", {'o', 'l', 'd'});
        Recorder rec;
        // Cancel at the first poll: the start update polls nothing, so this one is the scan's.
        rec.onPump = [](Recorder& r) { r.cancel = r.pumps > 1; };
        if (!c.withWindow) rec.cancel = true;
        tv::BuildOptions o = Options();
        o.PackingWorkers = c.workers;
        EXPECT_FALSE(tv::BuildArchive(Request(root + "t.exe"), o, rec.Host(c.withWindow)));
        // The warning is true: the old file is gone, and without one no deletion is claimed.
        EXPECT_EQ(std::vector<std::string>{c.oldTarget ? tv::MsgBuildAborted
                                                       : tv::MsgBuildAbortedNoTarget},
                  rec.Texts("warning"))
            << c.oldTarget;
        EXPECT_FALSE(Exists(root + "t.exe")) << c.oldTarget;
        // The scan stopped at its first poll; nothing of the window followed but the closing.
        EXPECT_EQ(1, rec.cancelPolls) << c.workers;
        if (c.withWindow) EXPECT_EQ(2, rec.pumps);
    }
}

TEST_F(EngineTest, CancelDuringABlockFinishesThatBlockOnly) {
    const int32_t size = static_cast<int32_t>(3 * BlockSize);
    MakeFile("a.bin", PatternBytes(3 * BlockSize, 7));
    MakeFile("b.txt", {'b'});
    Recorder rec;
    size_t cancelledAt = 0;
    // Cancel at the update after a.bin's first block.
    rec.onPump = [&](Recorder& r) {
        // Every turn comes after the start update, so there is always a last update.
        const ProgressCall& p = r.progress.back();
        if (!r.cancel && p.fileSize == size && p.fileDone == 0) {
            r.cancel = true;
            cancelledAt = r.progress.size();
        }
    };
    EXPECT_FALSE(tv::BuildArchive(Request(root + "t.exe"), Quiet(), rec.Host()));
    ASSERT_NE(0u, cancelledAt);
    // Only the closing update of a.bin follows: no second block, no further file.
    ASSERT_EQ(cancelledAt + 1, rec.progress.size());
    EXPECT_EQ(size, rec.progress.back().fileDone);
    EXPECT_EQ(srcWin + "a.bin", rec.sourceLines.back());
    EXPECT_FALSE(Exists(root + "t.exe"));
}

TEST_F(EngineTest, TargetInsideTheSourceIsNeverReadBack) {
    MakeFile("f.txt", {'x'});
    MakeFolder("sub");
    // Two builds: the second finds the first archive in its own source folder.
    for (const std::string& target : {srcWin + "setup.exe", srcWin + "sub\\..\\setup.exe"}) {
        Recorder rec;
        tv::BuildRequest r;
        r.Source = srcWin;
        r.Target = target;
        ASSERT_TRUE(tv::BuildArchive(r, Quiet(), rec.Host(false)));
        Archive a = ParseArchive(src + "setup.exe");
        ASSERT_TRUE(a.ok);
        EXPECT_EQ((std::vector<std::string>{"f.txt", "sub"}), [&] {
            auto n = Names(a);
            std::sort(n.begin(), n.end());
            return n;
        }());
    }
    // A file of the same name in a subfolder is an ordinary item.
    MakeFile("sub/setup.exe", {'s'});
    Recorder rec;
    tv::BuildRequest r;
    r.Source = srcWin;
    r.Target = srcWin + "setup.exe";
    ASSERT_TRUE(tv::BuildArchive(r, Quiet(), rec.Host(false)));
    EXPECT_NE(nullptr, Find(ParseArchive(src + "setup.exe"), "sub\\setup.exe"));
    EXPECT_EQ(nullptr, Find(ParseArchive(src + "setup.exe"), "setup.exe"));
}

TEST_F(EngineTest, ArchivePositionNeverReaches2GiB) {
    const std::vector<uint8_t> content = PatternBytes(100000, 8);
    MakeFile("data.bin", content);
    const int64_t packed = static_cast<int64_t>(
        tv::CompressBlock(content.data(), static_cast<uint32_t>(content.size())).size());
    const int64_t head = 18 + 8; // entry header and the name "data.bin"
    const int64_t whole = head + 8 + packed + 4;
    std::string target = root + "t.exe";
    struct Case {
        int64_t start;
        bool fits;
        int64_t written; // bytes the entry may put into the target
    } cases[] = {
        {sfx::MaxArchiveSize - 100, false, head}, // header and name fit, the block does not
        {sfx::MaxArchiveSize - (whole + 10), false,
         head},                                // the block fits, but no room for the end
        {sfx::MaxArchiveSize - 20, false, 18}, // the header fits, not its name
        {sfx::MaxArchiveSize - (whole + 18), true, whole}, // exactly room for the end record
        {1000, true, whole},
    };
    for (const Case& c : cases) {
        tv::BuildState state;
        Recorder rec;
        tv::BuildHost host = rec.Host(false);
        state.host = &host;
        state.request.Source = srcWin;
        state.request.Target = WinPath(target);
        state.items = tv::ScanSourceTree(srcWin);
        ASSERT_EQ(1u, state.items.size());
        state.target = osfs::CreateAlways(WinPath(target).c_str());
        ASSERT_NE(nullptr, state.target);
        // The writer counts from the position the target had when it was opened.
        state.position = c.start;
        tv::PackingPipeline pipeline(state.request, state.items, 1);
        state.pipeline = &pipeline;
        bool threw = false;
        try {
            tv::WriteEntry(state);
        } catch (const tv::BuildError& e) {
            threw = true;
            EXPECT_EQ(tv::FillMessage(tv::MsgArchiveTooLarge, {srcWin + "data.bin"}), e.what());
        }
        tv::FlushTarget(state);
        osfs::Close(state.target);
        EXPECT_EQ(!c.fits, threw) << c.start;
        EXPECT_EQ(static_cast<size_t>(c.written), ReadFile(target).size()) << c.start;
        EXPECT_EQ(c.start + c.written, state.position);
    }
}

TEST_F(EngineTest, TimesOutsideTheDosRangeAreClamped) {
    MakeFile("old.txt", {'o'});
    MakeFile("future.txt", {'f'});
    MakeFile("now.txt", {'n'});
    SetMtime(src + "old.txt", 1975, 6, 1, 12, 0, 0);
    SetMtime(src + "future.txt", 2150, 1, 1, 12, 0, 0);
    SetMtime(src + "now.txt", 2107, 12, 31, 23, 59, 59);
    Recorder rec;
    ASSERT_TRUE(tv::BuildArchive(Request(root + "t.exe"), Quiet(), rec.Host(false)));
    Archive a = ParseArchive(root + "t.exe");
    ASSERT_TRUE(a.ok);
    sfx::LocalTime first = {1980, 1, 1, 0, 0, 0}, last = {2107, 12, 31, 23, 59, 58};
    EXPECT_EQ(static_cast<int32_t>(sfx::DosTimeFromLocal(first)), Find(a, "old.txt")->fileTime);
    EXPECT_EQ(static_cast<int32_t>(sfx::DosTimeFromLocal(last)), Find(a, "future.txt")->fileTime);
    EXPECT_EQ(static_cast<int32_t>(sfx::DosTimeFromLocal(last)), Find(a, "now.txt")->fileTime);
}

namespace {
typedef std::function<void(const std::string&)> Spoil;

// Spoils files right before a worker opens them, after the scan has listed them whole.
struct SpoilOnOpen {
    std::string paths[2];
    Spoil spoils[2];

    OpenWatch Watch() const {
        return OpenWatch([&](const std::string& path) {
            for (int i = 0; i < 2; ++i)
                if (spoils[i] && paths[i] == path) spoils[i](PosixPath(path));
        });
    }
};
} // namespace

TEST_F(EngineTest, FailuresLeaveTheBuildAsErrorsAndKeepTheTarget) {
    // Files are spoiled after the scan has listed them, when a worker opens them: the workers
    // meet the failures while reading ahead, but the build reports the first one in archive
    // order, when the writer reaches it, whatever fails behind it.
    const Spoil removed = [](const std::string& p) { unlink(p.c_str()); };
    const Spoil shortened = [](const std::string& p) { ASSERT_EQ(0, truncate(p.c_str(), 10)); };
    const Spoil emptied = [](const std::string& p) { ASSERT_EQ(0, truncate(p.c_str(), 0)); };
    const std::string notFound = "The system cannot find the file specified.\r\n\r\n";
    // A file of another size than the scan listed has been saved anew since: its entry would
    // hold the listed size with the new content.
    const std::string changed = tv::MsgFileChanged;
    struct Case {
        const char* what;
        Spoil first, second; // applied to the second and the third file in archive order
        std::string text;    // the error, which names the second file
    } cases[] = {
        {"removed", removed, nullptr, notFound},
        {"shortened", shortened, nullptr, changed},
        {"removed, then shortened", removed, shortened, notFound},
        {"shortened, then removed", shortened, removed, changed},
        // Reads as nothing at all, as a device does: an error, never a loop.
        {"emptied", emptied, nullptr, changed},
    };
    for (uint32_t workers : {1u, 3u, 8u}) {
        for (const Case& c : cases) {
            for (const char* name : {"a.txt", "b.txt", "c.txt", "d.txt"})
                MakeFile(name, PatternBytes(5000, name[0]));
            std::vector<tv::tfile> order = tv::ScanSourceTree(srcWin);
            ASSERT_EQ(4u, order.size());
            const std::string victim = srcWin + order[1].Name;
            Recorder rec;
            SpoilOnOpen spoil = {{victim, srcWin + order[2].Name}, {c.first, c.second}};
            OpenWatch watch = spoil.Watch();
            tv::BuildRequest r = Request(root + "t.exe");
            r.ExecutableFile = srcWin + "a.txt";
            tv::BuildOptions o = Options();
            o.PackingWorkers = workers;
            std::string label = std::string(c.what) + " / " + std::to_string(workers);
            try {
                tv::BuildArchive(r, o, rec.Host());
                ADD_FAILURE() << label;
            } catch (const tv::BuildError& e) {
                std::string expected = c.text == changed
                                           ? tv::FillMessage(changed.c_str(), {victim})
                                           : c.text + victim;
                EXPECT_EQ(expected, e.what()) << label;
            }
            // The failure comes when the writer has reached the file, as its source line shows.
            EXPECT_EQ(victim, rec.sourceLines.back()) << label;
            EXPECT_TRUE(Exists(root + "t.exe")) << label; // a failed target stays
            EXPECT_TRUE(rec.boxes.empty());
        }
    }
}

TEST_F(EngineTest, ALargeFileReadAheadFailsOnlyWhereTheWriterReachesIt) {
    // The large file is read before the small ones in front of it (with one worker too): its
    // failure comes first in time, yet the build goes on up to it, or stops at an earlier one.
    MakeFile("a.txt", PatternBytes(5000, 'a'));
    MakeFile("b.txt", PatternBytes(5000, 'b'));
    MakeFile("c.bin", PatternBytes(2 << 20, 'c'));
    MakeFile("d.txt", PatternBytes(5000, 'd'));
    const Spoil removed = [](const std::string& p) { unlink(p.c_str()); };
    struct Case {
        bool smallToo; // b.txt is removed as well
        const char* named;
    } cases[] = {{false, "c.bin"}, {true, "b.txt"}};
    for (uint32_t workers : {1u, 3u, 8u}) {
        for (const Case& c : cases) {
            for (const char* name : {"b.txt", "c.bin"})
                MakeFile(name, PatternBytes(name[0] == 'c' ? 2 << 20 : 5000, name[0]));
            SpoilOnOpen spoil = {{srcWin + "c.bin", srcWin + "b.txt"},
                                 {removed, c.smallToo ? removed : Spoil()}};
            OpenWatch watch = spoil.Watch();
            Recorder rec;
            tv::BuildOptions o = Options();
            o.PackingWorkers = workers;
            std::string label = std::string(c.named) + " / " + std::to_string(workers);
            try {
                tv::BuildArchive(Request(root + "t.exe"), o, rec.Host());
                ADD_FAILURE() << label;
            } catch (const tv::BuildError& e) {
                EXPECT_EQ("The system cannot find the file specified.\r\n\r\n" + srcWin + c.named,
                          e.what())
                    << label;
            }
            EXPECT_EQ(srcWin + c.named, rec.sourceLines.back()) << label;
        }
    }
}

TEST_F(EngineTest, TargetFoldersAreCreatedWithTheirParents) {
    MakeFile("f.txt", {'x'});
    Recorder rec;
    ASSERT_TRUE(tv::BuildArchive(Request(root + "a/b/c/t.exe"), Quiet(), rec.Host(false)));
    EXPECT_TRUE(ParseArchive(root + "a/b/c/t.exe").ok);
    // A target without any folder part has no folder to create.
    tv::BuildRequest r = Request(root + "x.exe");
    r.Target = "x.exe";
    EXPECT_EQ(tv::FillMessage(tv::MsgNoTargetFolder, {"x.exe"}), BuildFailure(r));
}

TEST_F(EngineTest, AFolderThatCannotBeListedIsAnError) {
    // A source folder that is not there.
    tv::BuildRequest missing = Request(root + "t.exe");
    missing.Source = WinPath(root + "missing/");
    EXPECT_EQ("The system cannot find the file specified.\r\n\r\n" + WinPath(root + "missing"),
              BuildFailure(missing));
    // A subfolder without the right to list it: as an unprivileged user (root lists any folder),
    // in a child process.
    MakeFolder("locked");
    MakeFile("locked/inside.txt", {'i'});
    MakeFile("visible.txt", {'v'});
    ASSERT_EQ(0, chmod((src + "locked").c_str(), 0311));
    ASSERT_EQ(0, chmod(root.c_str(), 0777));
    std::string failure =
        unittest::Unprivileged([&] { return BuildFailure(Request(root + "t.exe")); });
    chmod((src + "locked").c_str(), 0755);
    EXPECT_EQ(tv::FillMessage(tv::MsgFolderNotListed, {srcWin + "locked", "Access is denied."}),
              failure);
    EXPECT_FALSE(Exists(root + "t.exe"));
}

TEST_F(EngineTest, TreesThatWouldLoseContentAreRefusedBeforeTheTargetExists) {
    // The refused item or what is inside it, which on Windows would open a device, is never
    // read; nor is anything beside it here: these trees stay within the first handful of files the
    // scan gives the readers, which they get only once the build's checks have passed.
    const std::string longFolder = std::string(120, 'd') + "/" + std::string(120, 'e'); // 241
    const std::string srcFolder = srcWin.substr(0, srcWin.size() - 1);
    auto folders = [](const std::string& posix) {
        ASSERT_EQ(0, system(("mkdir -p '" + posix + "'").c_str()));
    };
    // A file of this size beside a small one: sparse, so that it takes no disk space.
    auto huge = [&](off_t size) {
        MakeFile("small.txt", {'x'});
        MakeFolder("big");
        MakeFile("big/huge.bin", {});
        ASSERT_EQ(0, truncate((src + "big/huge.bin").c_str(), size));
    };
    // A name Windows would not keep as written, in the folder made first, beside a fine file.
    auto reserved = [&](const char* folder, const std::string& file) {
        if (folder) MakeFolder(folder);
        MakeFile(file, {'x'});
        MakeFile("fine.txt", {'f'});
    };
    auto reservedName = [&](const std::string& named) {
        return tv::FillMessage(tv::MsgReservedName, {srcWin + named});
    };
    struct Case {
        const char* what;
        std::function<void()> tree;
        std::string message; // "" when the tree builds
        size_t stored = 0;   // the entries of the archive it builds
        bool selfDelete = false;
    } cases[] = {
        {"a link back to the source folder",
         [&] {
             MakeFile("a.txt", {'a'});
             ASSERT_EQ(0, symlink(".", (src + "l").c_str()));
         },
         tv::FillMessage(tv::MsgFolderLoop, {srcWin + "l", srcFolder})},
        {"a link back to a folder further up",
         [&] {
             folders(src + "a/b");
             MakeFile("a/b/file.txt", {'f'});
             ASSERT_EQ(0, symlink("..", (src + "a/b/up").c_str()));
         },
         tv::FillMessage(tv::MsgFolderLoop, {srcWin + "a\\b\\up", srcWin + "a"})},
        {"two links to one folder beside the tree (no loop)",
         [&] {
             folders(root + "other");
             WriteFile(root + "other/o.txt", {'o'});
             ASSERT_EQ(0, symlink("../other", (src + "one").c_str()));
             ASSERT_EQ(0, symlink("../other", (src + "two").c_str()));
         },
         "", 4},
        {"a name listed with a question mark",
         [&] {
             MakeFile("ok.txt", {'k'});
             MakeFolder("sub");
             MakeFile("sub/what?.txt", {'w'});
         },
         "No mapping for the Unicode character exists in the target multi-byte code page.\r\n\r\n" +
             srcWin + "sub\\what?.txt"},
        {"a file path of 256 characters fits below C:\\",
         [&] {
             folders(src + longFolder);
             MakeFile(longFolder + "/" + std::string(256 - 242, 'f'), {'x'});
         },
         "", 3},
        {"a file path of 257 characters fits below no folder",
         [&] {
             folders(src + longFolder);
             MakeFile(longFolder + "/" + std::string(257 - 242, 'f'), {'x'});
         },
         tv::FillMessage(tv::MsgPathTooLong,
                         {srcWin + std::string(120, 'd') + "\\" + std::string(120, 'e') + "\\" +
                              std::string(15, 'f'),
                          "259"})},
        {"a folder path of 245 characters fits below no folder",
         [&] {
             MakeFile("x.txt", {'x'});
             folders(src + longFolder + "/" + std::string(3, 'g'));
         },
         tv::FillMessage(
             tv::MsgPathTooLong,
             {srcWin + std::string(120, 'd') + "\\" + std::string(120, 'e') + "\\ggg", "247"})},
        {"only empty files and folders",
         [&] {
             MakeFolder("empty");
             MakeFolder("sub");
             MakeFile("sub/.keep", {});
         },
         tv::FillMessage(tv::MsgNothingToExtract, {srcWin})},
        {"only empty files, self-deleting: the helper is content", [&] { MakeFile(".keep", {}); },
         "", 2, true},
        {"a file of 2 GiB", [&] { huge(0x80000000LL); },
         tv::FillMessage(tv::MsgFileTooLarge, {srcWin + "big\\huge.bin"})},
        {"a file of 4 GiB + 10, whose low half would be 10", [&] { huge(0x10000000AULL); },
         tv::FillMessage(tv::MsgFileTooLarge, {srcWin + "big\\huge.bin"})},
        {"nul.txt", [&] { reserved(nullptr, "nul.txt"); }, reservedName("nul.txt")},
        {"CON", [&] { reserved(nullptr, "CON"); }, reservedName("CON")},
        {"Aux.log", [&] { reserved(nullptr, "Aux.log"); }, reservedName("Aux.log")},
        {"COM1.log in a subfolder", [&] { reserved("sub", "sub/COM1.log"); },
         reservedName("sub\\COM1.log")},
        {"a device folder comes before what it holds", [&] { reserved("lpt9", "lpt9/inside.txt"); },
         reservedName("lpt9")},
        {"a file name ending in a dot", [&] { reserved(nullptr, "ok.txt."); },
         reservedName("ok.txt.")},
        {"a file name ending in a space", [&] { reserved(nullptr, "ok.txt "); },
         reservedName("ok.txt ")},
        {"a folder name ending in a dot", [&] { reserved("dir.", "dir./a.txt"); },
         reservedName("dir.")},
        {"names that only look reserved are stored",
         [&] {
             for (const char* name : {"null.txt", "COM10", "console.log", "x.nul", ".hidden"})
                 MakeFile(name, {'y'});
         },
         "", 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        (void)system(("rm -rf '" + src + "' '" + root + "other'").c_str());
        ASSERT_EQ(0, mkdir(src.c_str(), 0755));
        c.tree();
        tv::BuildRequest r = Request(root + "out/t.exe");
        r.SelfDeleteMode = c.selfDelete;
        OpenedForReading opened;
        EXPECT_EQ(c.message, BuildFailure(r));
        if (c.message.empty()) {
            Archive a = ParseArchive(root + "out/t.exe");
            EXPECT_TRUE(a.ok);
            EXPECT_EQ(c.stored, a.entries.size());
            // The watch does see what is read: each stored file of content, once.
            for (const Entry& e : a.entries)
                if (e.fileSize > 0 && !e.isHelper) EXPECT_EQ(1u, opened.Below(srcWin + e.name));
        } else {
            EXPECT_FALSE(Exists(root + "out"));
            EXPECT_EQ(0u, opened.Below(srcWin));
        }
        (void)system(("rm -rf '" + root + "out'").c_str());
    }
}

TEST_F(EngineTest, ATargetThatIsAFileOfTheSourceIsRefused) {
    MakeFile("readme.txt", {'r', 'e', 'a', 'd'});
    MakeFile("data.bin", PatternBytes(3000, 1));
    tv::BuildRequest r = Request(root + "t.exe");
    r.Target = srcWin + "readme.txt";
    EXPECT_EQ(tv::FillMessage(tv::MsgTargetInSource, {r.Target}), BuildFailure(r));
    EXPECT_EQ((std::vector<uint8_t>{'r', 'e', 'a', 'd'}), ReadFile(src + "readme.txt"));
    // Also when the tree reaches it under another name: through a link to the source folder.
    ASSERT_EQ(0, symlink("src", (root + "alias").c_str()));
    r.Target = WinPath(root + "alias/readme.txt");
    EXPECT_EQ(tv::FillMessage(tv::MsgTargetInSource, {r.Target}), BuildFailure(r));
    EXPECT_EQ((std::vector<uint8_t>{'r', 'e', 'a', 'd'}), ReadFile(src + "readme.txt"));
}

TEST_F(EngineTest, OneOfTwoNamesInDifferentCaseIsTheProgram) {
    // A file system that tells case apart may hold both; the entry writer flags one of them: the
    // one of exactly the name asked for, else the first in the listing.
    MakeFile("app.exe", {'l'});
    MakeFile("APP.exe", {'u'});
    struct Case {
        const char* asked;
        const char* flagged;
    } cases[] = {{"app.exe", "app.exe"}, {"APP.exe", "APP.exe"}, {"App.EXE", "APP.exe"}};
    for (const Case& c : cases) {
        tv::BuildRequest r = Request(root + "t.exe");
        r.ExtractionMode = sfx::ModeExtractAndRun;
        r.ExecutableFile = srcWin + c.asked;
        Recorder rec;
        ASSERT_TRUE(tv::BuildArchive(r, Quiet(), rec.Host(false))) << c.asked;
        std::vector<std::string> flagged;
        for (const Entry& e : ParseArchive(root + "t.exe").entries)
            if (e.isExecutable) flagged.push_back(e.name);
        EXPECT_EQ(std::vector<std::string>{c.flagged}, flagged) << c.asked;
    }
}
