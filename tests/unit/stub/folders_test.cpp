// Where an archive extracts to, which folders it creates and which of them it remembers, and
// the free-space check in front of the extraction.
#include "stubfixture.h"

using namespace testarchive;

namespace {
Archive Simple(const Settings& s) {
    return Build(s, {File("readme.txt", "read me")});
}
} // namespace

class Folders : public StubTest {};

TEST_F(Folders, CodesChooseTheFolder) {
    // InTempFolder tells the codes that name the temp subfolder (where a run whose folder is in
    // use may take one of its own) from the others.
    struct Case {
        uint8_t code;
        std::string expected;
        bool inTemp;
    } cases[] = {
        {0, TempSubfolder(), true}, {5, TempSubfolder(), true},   {255, TempSubfolder(), true},
        {1, desktop, false},        {2, documents + "\\", false}, {3, current + "\\", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.code));
        Settings s;
        s.folder = c.code;
        EXPECT_EQ(0u, Extract(Simple(s)));
        EXPECT_EQ(c.expected, run.OutputFolder);
        EXPECT_EQ(c.inTemp, stub::InTempFolder(run));
        EXPECT_EQ("read me", ReadFile(Posix(c.expected) / "readme.txt"));
    }
}

TEST_F(Folders, TempSubfolderVariants) {
    ASSERT_EQ(0u, Open(Simple(Settings())));
    std::string base = TempSubfolder();
    base.pop_back(); // its "\"
    struct Case {
        uint32_t number;
        std::string expected;
    } cases[] = {{0, base + "\\"}, {1, base + "~1\\"}, {99, base + "~99\\"}};
    char out[stub::PathCapacity];
    for (const Case& c : cases) {
        SCOPED_TRACE(c.number);
        EXPECT_TRUE(stub::GetTempFolderVariant(run, c.number, out));
        EXPECT_EQ(c.expected, out);
    }
    // A temp folder with room for the subfolder but not for its number gives nothing.
    const size_t subfolder = sizeof "~sfx0123456789\\" - 1;
    temp = std::string(stub::PathCapacity - 1 - subfolder - 1, 'x') + "\\";
    EXPECT_TRUE(stub::GetTempFolderVariant(run, 0, out));
    EXPECT_FALSE(stub::GetTempFolderVariant(run, 1, out));
    EXPECT_STREQ("", out);
}

TEST_F(Folders, EveryArchiveHasItsOwnTempSubfolder) {
    Settings s;
    s.id = "00FFEE0102";
    EXPECT_EQ(0u, Extract(Simple(s)));
    EXPECT_EQ(TempSubfolder("00FFEE0102"), run.OutputFolder);
    // A damaged length byte never reads past the ten characters of the field.
    s.idLength = 200;
    EXPECT_EQ(0u, Extract(Simple(s)));
    EXPECT_EQ(TempSubfolder("00FFEE0102"), run.OutputFolder);
}

TEST_F(Folders, AnArchiveIdNoMakerWritesIsDamage) {
    // The control: ten hexadecimal digits in either case name the archive's own subfolder.
    struct Case {
        const char* id;
        uint8_t length;
        stub::Code code;
    } cases[] = {{"00FFEE0102", 10, 0},     {"00ffee0102", 10, 0},
                 {"00FF", 4, 13},           {"00FFEE0102", 4, 13},
                 {"\\..\\..\\PWN", 10, 13}, {"00FFEE010G", 10, 13},
                 {"00FFEE 102", 10, 13},    {"", 0, 13}};
    for (const Case& c : cases) {
        Settings s;
        s.id = c.id;
        s.idLength = c.length;
        RemoveAll(root / "temp");
        fs::create_directories(root / "temp");
        EXPECT_EQ(c.code, Extract(Simple(s))) << c.id;
        // Refused in the first walk: nothing is made, not even the folder.
        EXPECT_EQ(c.code == 0, !Written().empty()) << c.id;
    }
}

TEST_F(Folders, CustomFolderExpandsDefinedVariablesOnly) {
    setenv("STUBTEST_BASE", Win(root).c_str(), 1);
    unsetenv("STUBTEST_UNDEFINED");
    Settings s;
    s.folder = sfx::FolderCustom;
    s.custom = "%STUBTEST_BASE%\\setup\\%STUBTEST_UNDEFINED%\\";
    EXPECT_EQ(0u, Extract(Simple(s)));
    std::string expected = Win(root) + "\\setup\\%STUBTEST_UNDEFINED%\\";
    EXPECT_EQ(expected, run.OutputFolder);
    EXPECT_EQ("read me", ReadFile(root / "setup" / "%STUBTEST_UNDEFINED%" / "readme.txt"));
    unsetenv("STUBTEST_BASE");
}

TEST_F(Folders, CustomFolderRules) {
    Settings s;
    s.folder = sfx::FolderCustom;
    // Empty: the root of the current drive.
    run.reader.settings = HeaderFor(s);
    stub::ResolveOutputFolder(run);
    EXPECT_STREQ("\\", run.OutputFolder);
    // Cut by the maker to 261 bytes, without its "\" and without a terminator: all of it counts.
    std::string longest = Win(root) + "\\" + std::string(261 - Win(root).size() - 1, 'f');
    ASSERT_EQ(261u, longest.size());
    s.custom = longest;
    run.reader.settings = HeaderFor(s);
    stub::ResolveOutputFolder(run);
    EXPECT_EQ(longest + "\\", run.OutputFolder);
}

TEST_F(Folders, UnknownFolderEndsBeforeAnythingIsWritten) {
    desktopKnown = false;
    Settings s;
    s.folder = sfx::FolderDesktop;
    EXPECT_EQ(sfx::ErrorNoFolder, Extract(Simple(s)));
    EXPECT_EQ(ArchivePath(), run.detail);
    EXPECT_TRUE(Written().empty());
}

TEST_F(Folders, OnlyTheDeepestNewFolderIsRecorded) {
    fs::create_directories(root / "base");
    Settings s;
    s.folder = sfx::FolderCustom;
    s.custom = Win(root / "base") + "\\one\\two\\three\\";
    EXPECT_EQ(0u, Extract(Build(s, {Folder("sub"), File("sub\\f.txt", "f"), Folder("old")})));
    EXPECT_TRUE(fs::is_directory(root / "base/one/two/three/sub"));
    std::vector<std::string> expected = {Win(root / "base/one/two/three"),
                                         Win(root / "base/one/two/three/sub"),
                                         Win(root / "base/one/two/three/old")};
    EXPECT_EQ(expected, Texts(run.CreatedFolders));

    // A second run finds every folder in place and records none.
    EXPECT_EQ(0u, Extract(Build(s, {Folder("sub"), File("sub\\f.txt", "f")})));
    EXPECT_TRUE(Texts(run.CreatedFolders).empty());

    // Run mode removes what it created; the two upper folders were never recorded and stay.
    s.mode = sfx::ModeExtractAndRun;
    s.custom = Win(root / "base") + "\\one\\two\\fresh\\";
    EXPECT_EQ(0u, Extract(Build(s, {Folder("sub"), File("sub\\f.txt", "f")})));
    stub::RemoveExtracted(run);
    EXPECT_FALSE(fs::exists(root / "base/one/two/fresh"));
    EXPECT_TRUE(fs::is_directory(root / "base/one/two/three/sub"));
}

TEST_F(Folders, AFileWhoseFolderWasNotStoredFailsAtCreation) {
    EXPECT_EQ(osfs::ErrorPathNotFound, Extract(Build(Settings(), {File("missing\\f.txt", "f")})));
    EXPECT_EQ(TempSubfolder() + "missing\\f.txt", run.detail);
}

TEST_F(Folders, AFileStandingWhereAFolderGoes) {
    fs::create_directories(Posix(TempSubfolder()));
    { std::ofstream(Posix(TempSubfolder()) / "docs") << "in the way"; }
    // The folder that cannot be made ends the run, before any file is tried in it.
    EXPECT_EQ(osfs::ErrorAlreadyExists,
              Extract(Build(Settings(), {Folder("docs"), File("docs\\a.txt", "a")})));
    EXPECT_EQ(TempSubfolder() + "docs", run.detail);
    EXPECT_EQ("in the way", ReadFile(Posix(TempSubfolder()) / "docs"));
    EXPECT_TRUE(Texts(run.CreatedFolders).empty());
}

TEST_F(Folders, NotEnoughFreeSpace) {
    // The walk never inflates, so declared sizes alone can exceed any disk: each entry claims
    // 2 GiB - 1 in blocks of SourceBlockSize (the most a block may hold) of a few packed bytes.
    int64_t free = osfs::FreeSpace(Win(root).c_str());
    ASSERT_GT(free, 0);
    int64_t needed = free / 0x7FFFFFFF + 1;
    ASSERT_LT(needed, 20000) << "the test folder's volume is too big for this test";
    Archive a = Build(Settings(), {File("big", "x")});
    size_t entryStart = a.entries[0].header, entryEnd = a.end;
    size_t block = a.entries[0].blocks[0];
    std::vector<uint8_t> packed(a.bytes.begin() + long(block + sfx::BlockHeaderSize),
                                a.bytes.begin() + long(a.entries[0].checksum));
    std::vector<uint8_t> entry(a.bytes.begin() + long(entryStart), a.bytes.begin() + long(block));
    sfx::PutU32(&entry[sfx::EntryFileSize], 0x7FFFFFFF);
    for (uint32_t left = 0x7FFFFFFF; left > 0;) {
        uint32_t raw = left < sfx::SourceBlockSize ? left : sfx::SourceBlockSize;
        uint8_t header[sfx::BlockHeaderSize];
        sfx::EncodeBlockHeader(int32_t(raw), int32_t(packed.size()), header);
        entry.insert(entry.end(), header, header + sizeof header);
        entry.insert(entry.end(), packed.begin(), packed.end());
        left -= raw;
    }
    entry.insert(entry.end(), a.bytes.begin() + long(a.entries[0].checksum),
                 a.bytes.begin() + long(entryEnd));
    std::vector<uint8_t> tail(a.bytes.begin() + long(entryEnd), a.bytes.end());
    a.bytes.resize(entryStart);
    for (int64_t i = 0; i < needed; ++i)
        a.bytes.insert(a.bytes.end(), entry.begin(), entry.end());
    a.bytes.insert(a.bytes.end(), tail.begin(), tail.end());

    EXPECT_EQ(sfx::ErrorNotEnoughSpace, Extract(a));
    EXPECT_EQ(needed * 0x7FFFFFFF, run.TotalSize);
    EXPECT_TRUE(Written().empty());
    // The folder has no drive letter here, so its own volume was asked; the nearest existing
    // folder above the not yet created output folder is the temp folder.
    // The free space may move between two queries; its text is not compared.
    char totalText[sfx::FormatSizeCapacity];
    sfx::FormatSizeWith(run.TotalSize, osfs::DecimalSeparator(), totalText);
    std::string detail = run.detail;
    std::string prefix = temp + "   [";
    EXPECT_EQ(prefix, detail.substr(0, prefix.size()));
    EXPECT_NE(std::string::npos, detail.find(std::string(" < ") + totalText + "]"));
}
