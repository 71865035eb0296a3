// list, test and extract on archives written by the test-side writer: what the listing shows,
// the code each command ends with for each damage, and that nothing is written outside DIR (nor,
// after a failure, inside it).
#include <sys/stat.h>

#include <string.h>

#include <algorithm>
#include <functional>

#include "nativefixture.h"
#include "archive_commands.h"
#include "terminal_text.h"
#include "testarchive.h"

namespace {

using namespace testarchive;

class Reading : public NativeTest {
  protected:
    std::vector<Entry> Tree() {
        Entry ro = File("\xD6\xD0\\ro.txt", "read only"); // 中\ro.txt
        ro.attributes = sfx::AttrArchive | sfx::AttrReadOnly;
        ro.time =
            (42 << 25) | (3 << 21) | (4 << 16) | (5 << 11) | (6 << 5) | 4; // 2022-03-04 05:06:08
        Entry run = File("bin\\run.exe", std::string(3000, 'r'));
        run.executable = 1;
        return {Folder("\xD6\xD0"), ro, Folder("bin"), run,
                File("big.bin", std::string(70000, 'b'))};
    }
    std::string Save(const Archive& a, const char* name = "a.exe") {
        fs::path p = root / name;
        std::ofstream(p, std::ios::binary)
            .write(reinterpret_cast<const char*>(a.bytes.data()), a.bytes.size());
        return p.string();
    }
};

TEST_F(Reading, ListingShowsSettingsAndEntries) {
    Settings s;
    s.mode = sfx::ModeExtractAndRun;
    s.folder = sfx::FolderCustom;
    s.custom = "%TEMP%\\app";
    s.parameters = "/quiet";
    s.blockSize = 30000;
    Archive a = Build(s, Tree());
    nt::ArchiveListing l;
    ASSERT_EQ(nt::ReadListing(Save(a), &l), 0u);
    ASSERT_EQ(l.entries.size(), 5u);
    EXPECT_EQ(l.entries[1].name, "\xD6\xD0\\ro.txt");
    // Three blocks of big.bin: each block header and its packed bytes.
    int64_t packed = 0;
    for (size_t b : a.entries[4].blocks)
        packed += sfx::BlockHeaderSize + a.U32At(b + 4);
    EXPECT_EQ(a.entries[4].blocks.size(), 3u);
    EXPECT_EQ(l.entries[4].packed, packed);

    std::string text = nt::ListingText(l);
    for (const char* part :
         {"Mode:          extract and run", "Folder:        custom", "Custom folder: %TEMP%\\app",
          "Program:       bin/run.exe", "Parameters:    /quiet", "ArchiveId:     00A1B2C3D4",
          "2022-03-04 05:06:08  .R..A  -      \xE4\xB8\xAD/ro.txt", "x      bin/run.exe",
          "D....  -      bin\n"})
        EXPECT_NE(text.find(part), std::string::npos) << part << "\n" << text;
    std::string json = nt::ListingJson(l);
    for (const char* part :
         {"\"mode\": \"extract and run\"", "\"silent\": true",
          "\"customFolder\": \"%TEMP%\\\\app\"", "\"name\": \"\xE4\xB8\xAD/ro.txt\"",
          "\"attributes\": 33", "\"executable\": true",
          // The archive's local time as ISO 8601 without a zone: a DOS time has none.
          "\"time\": \"2022-03-04T05:06:08\""})
        EXPECT_NE(json.find(part), std::string::npos) << part << "\n" << json;
}

// An archive's texts cannot spoof the listing: a newline would add a fake entry line, an escape
// sequence would rewrite the terminal. The text form shows them escaped; JSON keeps every byte.
TEST_F(Reading, ListingShowsControlCharactersEscapedAndJsonKeepsThem) {
    nt::ArchiveListing l;
    memset(&l.settings, 0, sizeof l.settings);
    strcpy(l.settings.CmdParameters, "/q\nMode:          extract only");
    struct Name {
        const char* stored;
        const char* listed; // in the text form
        const char* json;
    } names[] = {
        {"plain.txt", "plain.txt", "\"plain.txt\"}"},
        {"a\nfile  1  1  2020-01-01 00:00:00  ....A  -  fake.txt", "a\\x0Afile", "a\\u000afile"},
        {"\x1B[2Jclear", "\\x1B[2Jclear", "\\u001b[2Jclear"},
        {"cr\rx", "cr\\x0Dx", "cr\\u000dx"},
        {"del\x7F", "del\\x7F", "del\x7F\""},
        // A byte the code page does not define: the name shows it as text, and its stored bytes
        // follow in a field of their own (a name that decodes has none: plain.txt).
        {"bad\xFF", "bad\\xFF", "\"bad\\\\xFF\", \"name_bytes\": \"626164ff\"}"},
    };
    for (const Name& n : names) {
        nt::ListedEntry e;
        e.header.FileSize = 1;
        e.header.FileTime = 0;
        e.name = n.stored;
        l.entries.push_back(e);
    }
    std::string text = nt::ListingText(l), json = nt::ListingJson(l);
    for (const Name& n : names) {
        EXPECT_NE(text.find(n.listed), std::string::npos) << n.listed << "\n" << text;
        EXPECT_NE(json.find(n.json), std::string::npos) << n.json << "\n" << json;
    }
    EXPECT_NE(text.find("Parameters:    /q\\x0AMode:"), std::string::npos) << text;
    EXPECT_NE(json.find("\"time\": null"), std::string::npos) << json; // 0 is no DOS date
    // One line per setting, the blank one, the heading, each entry and the total: none added.
    size_t lines = std::count(text.begin(), text.end(), '\n');
    EXPECT_EQ(lines, 10 + 2 + l.entries.size() + 1) << text;
    for (unsigned char c : text)
        EXPECT_TRUE(c >= 0x20 || c == '\n') << int(c);
    // Marks that turn the text's direction, which code page 1256 holds.
    ASSERT_TRUE(osfs::SelectNameCodePage(1256));
    EXPECT_EQ(nt::ListedText("a\xFE.exe"), "a\\u200F.exe");
}

struct Damage {
    const char* what;
    std::function<void(Archive&)> apply;
    uint32_t listCode, testCode; // list reads the headers only; test reads everything
};

TEST_F(Reading, EachDamageEndsWithTheStubsCode) {
    const Damage cases[] = {
        {"intact", [](Archive&) {}, 0, 0},
        {"cut in data", [](Archive& a) { a.CutAt(a.entries[3].blocks[0] + 20); }, 13, 13},
        {"no end record", [](Archive& a) { a.CutAt(a.end); }, 13, 13},
        {"checksum",
         [](Archive& a) { a.PutU32At(a.entries[3].checksum, a.U32At(a.entries[3].checksum) + 1); },
         0, 23},
        {"bad zlib",
         [](Archive& a) { a.bytes[a.entries[3].blocks[0] + sfx::BlockHeaderSize + 3] ^= 0xFF; }, 0,
         160},
        {"packed length",
         [](Archive& a) { a.PutU32At(a.entries[3].blocks[0] + 4, sfx::MaxPackedBlock + 1); }, 8, 8},
        {"stub alone", [](Archive& a) { a.CutAt(a.payload); }, 38, 38},
    };
    for (const Damage& c : cases) {
        Archive a = Build(Settings(), Tree());
        c.apply(a);
        std::string path = Save(a);
        nt::ArchiveListing l;
        EXPECT_EQ(nt::ReadListing(path, &l), c.listCode) << c.what;
        EXPECT_EQ(static_cast<uint32_t>(nt::RunTest(path, true)), c.testCode) << c.what;
        fs::path box = root / "box";
        fs::create_directories(box);
        EXPECT_EQ(static_cast<uint32_t>(nt::RunExtract(path, (box / "out").string(), true)),
                  c.testCode)
            << c.what;
        // A failed extraction takes away what it wrote, and the folder it made.
        EXPECT_EQ(fs::exists(box / "out"), c.testCode == 0) << c.what;
        fs::remove_all(box);
    }
}

TEST_F(Reading, HostileNamesAreRefusedBeforeAnythingIsWritten) {
    // A control case first: the same archive with a harmless name extracts.
    // Characters Windows refuses in names, a lead byte that 0x7F or 0xFF cannot trail in code page
    // 936, and 0xFF alone (no character of it) are refused by both extractors alike.
    for (const char* name : {"fine.txt", "..\\evil.txt", "sub\\..\\..\\evil.txt", "\\evil.txt",
                             "C:\\evil.txt", "a\\evil.txt:stream", "a\\\\evil.txt", "a*.txt",
                             "a?.txt", "a<b", "a>b", "a|b", "a\"b", "a\x01.txt", "fake\n.txt",
                             "a\x1B[2J.txt", "a\x81\x7F.txt", "a\x81\xFF.txt", "a\xFF.txt"}) {
        std::vector<Entry> entries = Tree();
        entries.push_back(File(name, "hostile"));
        std::string path = Save(Build(Settings(), entries));
        fs::path out = root / "deep" / "out";
        uint32_t expected = std::string(name) == "fine.txt" ? 0 : 13;
        EXPECT_EQ(static_cast<uint32_t>(nt::RunExtract(path, out.string(), true)), expected)
            << name;
        testing::internal::CaptureStderr();
        EXPECT_EQ(static_cast<uint32_t>(nt::RunTest(path, true)), expected) << name;
        std::string said = testing::internal::GetCapturedStderr();
        if (expected != 0) // the refusal names the entry
            EXPECT_NE(said.find("unsafe entry \"" + nt::ListedText(name) + "\""), std::string::npos)
                << said;
        // list shows the whole archive, the hostile entry marked, and writes nothing either.
        nt::ArchiveListing l;
        ASSERT_EQ(nt::ReadListing(path, &l), 0u) << name;
        ASSERT_EQ(l.entries.size(), Tree().size() + 1) << name;
        EXPECT_EQ(l.entries.back().name, name);
        for (size_t i = 0; i < l.entries.size(); ++i)
            EXPECT_EQ(l.entries[i].safe, i + 1 < l.entries.size() || expected == 0) << name;
        std::string text = nt::ListingText(l), json = nt::ListingJson(l);
        std::string marked = nt::ListedText(name) + "  (refused: unsafe name)\n";
        EXPECT_EQ(text.find(marked) != std::string::npos, expected != 0) << text;
        EXPECT_EQ(std::count(text.begin(), text.end(), '('), expected != 0 ? 1 : 0) << text;
        EXPECT_EQ(json.find("\"unsafe\": true") != std::string::npos, expected != 0) << json;
        EXPECT_EQ(fs::exists(root / "deep"), expected == 0) << name;
        EXPECT_FALSE(fs::exists(root / "evil.txt")) << name;
        fs::remove_all(root / "deep");
    }
}

// Read-only trees (build outputs often are) extract: the folders stay writable, as Windows
// ignores the attribute on folders, while the files keep it.
TEST_F(Reading, ReadOnlyFoldersStayWritable) {
    Entry folder = Folder("out-ro");
    folder.attributes = sfx::AttrFolder | sfx::AttrReadOnly;
    Entry file = File("out-ro\\f.txt", "f");
    file.attributes = sfx::AttrArchive | sfx::AttrReadOnly;
    std::string path = Save(Build(Settings(), {folder, file}));
    fs::path out = root / "out";
    ASSERT_EQ(nt::RunExtract(path, out.string(), true), 0);
    struct stat st;
    ASSERT_EQ(stat((out / "out-ro").c_str(), &st), 0);
    EXPECT_NE(st.st_mode & S_IWUSR, 0u);
    ASSERT_EQ(stat((out / "out-ro" / "f.txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0222, 0u);
}

TEST_F(Reading, ExtractRestoresTimesAndReadOnly) {
    std::string path = Save(Build(Settings(), Tree()));
    fs::path out = root / "out";
    ASSERT_EQ(nt::RunExtract(path, out.string(), true), 0);
    fs::path ro = out / fs::u8path("\xE4\xB8\xAD/ro.txt");
    EXPECT_EQ(Read(ro), "read only");
    struct stat st;
    ASSERT_EQ(stat(ro.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0222, 0u);
    struct tm tm;
    localtime_r(&st.st_mtime, &tm);
    EXPECT_EQ((tm.tm_year + 1900) * 10000 + (tm.tm_mon + 1) * 100 + tm.tm_mday, 20220304);
    EXPECT_EQ(tm.tm_hour * 10000 + tm.tm_min * 100 + tm.tm_sec, 50608);
    EXPECT_EQ(Read(out / "bin" / "run.exe"), std::string(3000, 'r'));
}

// The stub's ANSI file calls take paths of fewer than MAX_PATH characters (a double-byte
// character is one; a folder's 12 fewer), and the stub ends with 206 beyond: extract applies the
// same limit to DIR and the name, as the stub does to its folder and the name. test has no
// folder: the name alone counts.
TEST_F(Reading, PathsBeyondTheStubsLimitAreRefused) {
    fs::path out = root / "out";
    std::string seam = out.string() + "/"; // the folder as the extractor builds on it
    struct Case {
        size_t characters; // of the whole path
        bool doubleByte;   // in a folder of 80 two-byte characters (160 bytes)
        bool folder;
        uint32_t code;
    } cases[] = {
        {259, false, false, 0},  {260, false, false, 206}, {259, true, false, 0},
        {260, true, false, 206}, {247, false, true, 0},    {248, false, true, 206},
    };
    for (const Case& c : cases) {
        std::vector<Entry> entries = {File("first.txt", "first")};
        std::string name;
        if (c.doubleByte) {
            for (int i = 0; i < 80; ++i)
                name += "\xD6\xD0"; // 中
            entries.push_back(Folder(name));
            name += "\\";
        }
        name += std::string(c.characters - seam.size() - (c.doubleByte ? 81 : 0), 'a');
        entries.push_back(c.folder ? Folder(name) : File(name, "x"));
        std::string path = Save(Build(Settings(), entries));
        SCOPED_TRACE(std::to_string(c.characters) + (c.doubleByte ? " double-byte" : "") +
                     (c.folder ? " folder" : ""));
        EXPECT_EQ(uint32_t(nt::RunExtract(path, out.string(), true)), c.code);
        EXPECT_EQ(fs::exists(out), c.code == 0); // a refusal takes away what was written before
        EXPECT_EQ(nt::RunTest(path, true), 0);
        fs::remove_all(out);
    }
}

} // namespace
