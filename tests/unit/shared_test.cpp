// Records, checksum, size text, DOS times, the entry-name rule and the path rules shared by maker
// and stub.
#include <gtest/gtest.h>
#include <sched.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include "bytereader.h"
#include "fileidentity.h"
#include "osfs.h"
#include "sfxformat.h"
#include "sfxpath.h"
#include "u_shared.h"

using namespace sfx;

TEST(FormatSize, TableOfSizes) {
    struct Case {
        int64_t size;
        const char* text;
    } cases[] = {
        {0, "0 B"},
        {1023, "1023 B"},
        {1024, "1.0 kB"},
        {1280, "1.3 kB"},
        {1536, "1.5 kB"},
        {1048575, "1024.0 kB"},
        {1048576, "1.00 MB"},
        {1073741823, "1024.00 MB"},
        {1073741824, "1.000 GB"},
        {1099511627776LL, "1.0000 TB"},
        {-500, "-500 B"},
        {-1280, "-1.3 kB"},
        {-2048, "-2.0 kB"},
        {4718592, "4.50 MB"},
        {1258291, "1.20 MB"},
        {524288, "512.0 kB"},
        {INT64_MAX, "8388608.0000 TB"},
        {INT64_MIN, "-8388608.0000 TB"},
    };
    for (const Case& c : cases) {
        char out[FormatSizeCapacity];
        size_t n = FormatSizeWith(c.size, '.', out);
        EXPECT_STREQ(c.text, out) << c.size;
        EXPECT_EQ(strlen(c.text), n);
    }
}

TEST(FormatSize, CommaSeparator) {
    char out[FormatSizeCapacity];
    FormatSizeWith(1536, ',', out);
    EXPECT_STREQ("1,5 kB", out);
}

TEST(ByteSum, SumsWrapAndEmpty) {
    EXPECT_EQ(294u, ByteSum("abc", 3));
    EXPECT_EQ(0u, ByteSum("abc", 0));
    std::vector<uint8_t> ff(16843010, 0xFF);
    EXPECT_EQ(254u, ByteSum(ff.data(), static_cast<uint32_t>(ff.size())));
    // Partial sums add up to the sum of the whole.
    const char text[] = "docs\\readme.txt";
    EXPECT_EQ(ByteSum(text, 15), ByteSum(text, 5) + ByteSum(text + 5, 10));
}

TEST(DosTime, RoundTripAndClamp) {
    LocalTime t = {2011, 7, 15, 13, 45, 58};
    uint32_t d = DosTimeFromLocal(t);
    EXPECT_EQ(((2011u - 1980) << 25) | (7u << 21) | (15u << 16) | (13u << 11) | (45u << 5) | 29u,
              d);
    LocalTime back;
    ASSERT_TRUE(LocalFromDosTime(d, &back));
    EXPECT_EQ(2011, back.year);
    EXPECT_EQ(58, back.second);

    LocalTime early = {1970, 1, 1, 0, 0, 0};
    ASSERT_TRUE(LocalFromDosTime(DosTimeFromLocal(early), &back));
    EXPECT_EQ(1980, back.year);
    EXPECT_EQ(1, back.month);
    EXPECT_EQ(1, back.day);
    LocalTime late = {2200, 5, 5, 5, 5, 5};
    ASSERT_TRUE(LocalFromDosTime(DosTimeFromLocal(late), &back));
    EXPECT_EQ(2107, back.year);
    EXPECT_EQ(12, back.month);
    EXPECT_EQ(31, back.day);
    EXPECT_FALSE(LocalFromDosTime(0, &back)); // month 0 is no date
}

static bool Gbk(uint8_t b) {
    return b >= 0x81 && b <= 0xFE;
}

TEST(EntryName, SafeAndHostileNames) {
    struct Case {
        std::string name;
        bool safe;
    } cases[] = {
        {"a.txt", true},
        {"docs\\readme.txt", true},
        {"docs/readme.txt", true},
        {"..a\\b", true},
        {"..a\\b..", false}, // Windows would store "b"
        {"", false},
        {"\\abs.txt", false},
        {"/abs.txt", false},
        {"C:\\win.ini", false},
        {"C:win.ini", false},
        {"\\\\server\\share\\x", false},
        {"..\\up.txt", false},
        {"a\\..\\..\\up.txt", false},
        {"a\\.\\b", false},
        {".", false},
        {"a\\\\b", false},
        {"a\\", false},
        {"a:stream", false},
        {std::string("a\0b", 3), false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.safe, IsSafeEntryName(c.name.data(), static_cast<uint32_t>(c.name.size()), 0))
            << c.name;
}

// Names whose file Windows would not create as written: devices and trailing dots or blanks.
TEST(EntryName, DeviceNamesAndTrailingDotsOrBlanks) {
    struct Case {
        const char* name;
        bool safe;
    } cases[] = {
        {"nul.txt", false},
        {"NUL", false},
        {"NUL ", false},
        {"nUl . txt", false},
        {"con", false},
        {"prn.log", false},
        {"Aux.tar.gz", false},
        {"sub\\COM1.log", false},
        {"COM0", false},
        {"lpt9", false},
        {"LPT5.doc", false},
        {"conin$", false},
        {"CONOUT$.txt", false},
        {"nul\\inside.txt", false}, // a folder component counts as much as the last one
        {"ok.txt.", false},
        {"ok.txt ", false},
        {"folder.\\a.txt", false},
        {"folder \\a.txt", false},
        {"...", false},
        // Near misses are ordinary names.
        {"null.txt", true},
        {"nul_.txt", true},
        {"console", true},
        {"COM10", true},
        {"COM", true},
        {"lpt", true},
        {"CONIN", true},
        {"aux1.txt", true},
        {"x.nul", true},
        {"sub\\con-fig.txt", true},
        {" lead.txt", true},
        {".hidden", true},
        {"a.b.c", true},
    };
    for (const Case& c : cases) {
        uint32_t n = static_cast<uint32_t>(strlen(c.name));
        EXPECT_EQ(c.safe, IsSafeEntryName(c.name, n, 0)) << c.name;
        EXPECT_EQ(c.safe, IsSafeEntryName(c.name, n, Gbk)) << c.name;
    }
}

// The characters Windows refuses in any name (the stub would end with 123 at the file's
// creation): refused as the other unsafe names are, in every component.
TEST(EntryName, CharactersWindowsRefuses) {
    struct Case {
        const char* name;
        bool safe;
    } cases[] = {
        {"a*b.txt", false},
        {"a?b.txt", false},
        {"a<b", false},
        {"a>b", false},
        {"a|b", false},
        {"a\"b", false},
        {"a\x01b", false},
        {"a\x1F"
         "b",
         false},
        {"a\tb", false},
        {"sub\nx\\a.txt", false},
        {"a\rb", false},
        {"a\x1B[2Jb", false},
        // Near misses: DEL and the rest of ASCII are characters of names.
        {"a\x7F"
         "b",
         true},
        {"a!#$%&'()+,;=@[]^_`{}~b", true},
        {"\x81|.txt", true},
    };
    for (const Case& c : cases) {
        uint32_t n = static_cast<uint32_t>(strlen(c.name));
        EXPECT_EQ(c.safe, IsSafeEntryName(c.name, n, Gbk)) << c.name;
    }
    // "|" may trail a lead byte, and is then part of a character; alone it is refused.
    EXPECT_FALSE(IsSafeEntryName("\x81|.txt", 6, 0));
}

// In code page 936 the second byte of a character may be 0x5C and separates nothing; a lead byte
// must be followed by a trail byte (0x40 or above).
TEST(EntryName, DoubleByteCharacters) {
    struct Case {
        std::string name;
        bool safe;       // in code page 936
        bool singleByte; // with no lead bytes at all
    } cases[] = {
        {"\xB1\x5C.txt", true, true},            // one character, then ".txt"
        {"\xB1\x5C\\..", false, false},          // that character, then a ".." component
        {"\xB1\x5C", true, false},               // its trail byte 0x5C is no separator
        {"\xD6\xD0\xCE\xC4\\a.txt", true, true}, // a two-character folder
        {"sub\x81\\a.txt", true, true},          // 0x81 0x5C is one character
        {"..\x81", false, true},                 // Wine drops the lone lead byte: ".."
        {"a\x81", false, true},
        {"sub\x81/a.txt", false, true}, // "/" is no trail byte
        {"a\x81.txt", false, true},
        {"\xB1\x2E", false, false},                 // nor is a dot
        {"\xB1\x20", false, false},                 // nor a blank
        {std::string("a\x81\0b", 4), false, false}, // the zero hides behind the lead byte
        {"\xC4\xAE.", false, false},                // a trailing dot after a character
    };
    for (const Case& c : cases) {
        uint32_t n = static_cast<uint32_t>(c.name.size());
        EXPECT_EQ(c.safe, IsSafeEntryName(c.name.data(), n, Gbk)) << c.name;
        EXPECT_EQ(c.singleByte, IsSafeEntryName(c.name.data(), n, 0)) << c.name;
    }
}

// The path rules, single-byte and in code page 936, where "\xB1\x5C" is one character.
TEST(PathRules, DelimiterParentAndLastSeparator) {
    struct Case {
        const char* path;
        LeadByteTest lead;
        const char* withDelimiter;
        size_t parent;        // ParentLength of the path without its delimiter
        size_t lastSeparator; // LastSeparator over "\\"
    } cases[] = {
        {"", 0, "\\", 0, NoPosition},
        {"a", 0, "a\\", 1, NoPosition},
        {"a\\", 0, "a\\", 1, 1},
        {"C:\\", 0, "C:\\", 2, 2},
        {"C:\\x", 0, "C:\\x\\", 3, 2},
        {"\\x", 0, "\\x\\", 1, 0},
        {"a\\b/c", 0, "a\\b/c\\", 3, 1},
        {"a\\\xB1\x5C", Gbk, "a\\\xB1\x5C\\", 1, 1},
        {"a\\\xB1\x5C", 0, "a\\\xB1\x5C", 1, 3}, // single-byte: 0x5C is "\"
        {"\xB1\x5C\xB1\x5C", Gbk, "\xB1\x5C\xB1\x5C\\", 4, NoPosition},
    };
    for (const Case& c : cases) {
        char buffer[16];
        strcpy(buffer, c.path);
        EXPECT_TRUE(PathWithDelimiter(buffer, sizeof buffer, c.lead)) << c.path;
        EXPECT_STREQ(c.withDelimiter, buffer);
        RemoveDelimiter(buffer, c.lead);
        size_t n = strlen(buffer);
        EXPECT_EQ(c.parent, ParentLength(buffer, n, c.lead)) << c.path;
        EXPECT_EQ(c.lastSeparator, LastSeparator(c.path, strlen(c.path), "\\", c.lead)) << c.path;
    }
    char full[3] = "ab";
    EXPECT_FALSE(PathWithDelimiter(full, sizeof full, 0)); // no room: refused, not overflowed
    EXPECT_STREQ("ab", full);
    EXPECT_EQ(2u, LastSeparator("a\\:b", 4, "\\:", 0)); // any of the separators given
}

// The records as archives already made carry them, byte for byte: the golden copies are written
// out by position here, not from the encoder's own constants, so that no field can move.
TEST(Records, EncodeAndDecodeTheGoldenRecords) {
    SfxHeader h = {};
    h.ExtractionMode = 1;
    h.ExtractionFolder = 4;
    memcpy(h.CmdParameters, "/q", 2);
    memcpy(h.CustomFolder, "%TEMP%\\x\\", 9);
    h.ArchiveIdLength = 10;
    memcpy(h.ArchiveId, "00A1B2C3D4", 10);
    h.OpenFolder = 1;
    h.Compressed = 1;
    h.SilentMode = 0;
    h.SelfDeleteMode = 1;
    std::vector<uint8_t> golden(406, 0);
    golden[0] = 1;                          // ExtractionMode
    golden[1] = 4;                          // ExtractionFolder
    memcpy(&golden[2], "/q", 2);            // CmdParameters, 128 bytes
    memcpy(&golden[130], "%TEMP%\\x\\", 9); // CustomFolder, 261 bytes
    golden[391] = 10;                       // ArchiveId: its length, then 10 characters
    memcpy(&golden[392], "00A1B2C3D4", 10);
    golden[402] = 1; // OpenFolder
    golden[403] = 1; // Compressed
    golden[404] = 0; // SilentMode
    golden[405] = 1; // SelfDeleteMode
    ASSERT_EQ(golden.size(), SfxHeaderSize);
    std::vector<uint8_t> b(SfxHeaderSize);
    EncodeSfxHeader(h, b.data());
    EXPECT_EQ(golden, b);
    SfxHeader back;
    DecodeSfxHeader(golden.data(), &back);
    EXPECT_EQ(0, memcmp(&h, &back, sizeof h));

    SfxEntryHeader e = {1, 0, 3, 20000000, 0x3F2E1234, 0x21};
    const std::vector<uint8_t> goldenEntry = {
        0x01, 0x00,             // IsExecutableFile, IsSelfDeleteHelper
        0x03, 0x00, 0x00, 0x00, // NameLength
        0x00, 0x2D, 0x31, 0x01, // FileSize, 20,000,000
        0x34, 0x12, 0x2E, 0x3F, // FileTime
        0x21, 0x00, 0x00, 0x00, // Attributes
    };
    ASSERT_EQ(goldenEntry.size(), EntryHeaderSize);
    std::vector<uint8_t> eb(EntryHeaderSize);
    EncodeEntryHeader(e, eb.data());
    EXPECT_EQ(goldenEntry, eb);
    SfxEntryHeader eback;
    DecodeEntryHeader(goldenEntry.data(), &eback);
    EXPECT_EQ(
        std::vector<int64_t>({1, 0, 3, 20000000, 0x3F2E1234, 0x21}),
        std::vector<int64_t>({eback.IsExecutableFile, eback.IsSelfDeleteHelper, eback.NameLength,
                              eback.FileSize, eback.FileTime, eback.Attributes}));
    EXPECT_FALSE(IsEndRecord(eback));
    SfxEntryHeader end = {7, 9, 0, 0, 0, 0};
    EXPECT_TRUE(IsEndRecord(end)); // flag bytes do not matter
}

TEST(Records, ArchiveIdNeverReadsPastItsField) {
    SfxHeader h = {};
    memcpy(h.ArchiveId, "0012345678", 10);
    h.SelfDeleteMode = 'X';
    char id[ArchiveIdChars + 1];
    h.ArchiveIdLength = 200;
    ArchiveIdText(h, id);
    EXPECT_STREQ("0012345678", id);
    h.ArchiveIdLength = 4;
    ArchiveIdText(h, id);
    EXPECT_STREQ("0012", id);
}

// The archive's identity as the stub hands it to the self-delete helper: the helper deletes
// nothing unless the text reads back as exactly what was written.
TEST(Records, FileIdentityTextRoundTripAndRefusals) {
    const osfs::FileIdentity id = {0x1A2B3C4Du, 0x00000001FEDCBA98ull};
    char text[FileIdentityTextLength + 1];
    FormatFileIdentity(id, text);
    EXPECT_STREQ("1A2B3C4D-00000001FEDCBA98", text);
    EXPECT_EQ(FileIdentityTextLength, strlen(text));
    osfs::FileIdentity back = {};
    ASSERT_TRUE(ParseFileIdentity(text, &back));
    EXPECT_TRUE(back == id);
    ASSERT_TRUE(ParseFileIdentity("1a2b3c4d-00000001fedcba98", &back));
    EXPECT_TRUE(back == id);
    for (const char* bad :
         {"", "1A2B3C4D", "1A2B3C4D-00000001FEDCBA9", "1A2B3C4D-00000001FEDCBA980",
          "1A2B3C4D+00000001FEDCBA98", "1A2B3C4G-00000001FEDCBA98", " 1A2B3C4D-00000001FEDCBA9",
          "1A2B3C4D-0000000 FEDCBA98"}) {
        SCOPED_TRACE(bad);
        osfs::FileIdentity untouched = {7, 7};
        EXPECT_FALSE(ParseFileIdentity(bad, &untouched));
        EXPECT_TRUE(untouched == (osfs::FileIdentity{7, 7}));
    }
}

// A minimal PE image: DOS header, PE signature, file header, optional header, section table.
static std::vector<uint8_t> MakePe(const std::vector<std::pair<int32_t, int32_t>>& sections,
                                   uint16_t peOffset = 0x80, uint16_t optionalSize = 0xE0) {
    size_t table = peOffset + 24 + optionalSize;
    std::vector<uint8_t> img(table + 40 * sections.size(), 0);
    img[0] = 'M';
    img[1] = 'Z';
    PutU16(&img[0x3C], peOffset);
    memcpy(&img[peOffset], "PE\0\0", 4);
    PutU16(&img[peOffset + 6], static_cast<uint16_t>(sections.size()));
    PutU16(&img[peOffset + 20], optionalSize);
    for (size_t i = 0; i < sections.size(); ++i) {
        PutU32(&img[table + 40 * i + 16], static_cast<uint32_t>(sections[i].first));
        PutU32(&img[table + 40 * i + 20], static_cast<uint32_t>(sections[i].second));
    }
    return img;
}

TEST(PayloadOffset, LargestRawEnd) {
    std::vector<uint8_t> img = MakePe({{0x200, 0x400}, {0x1000, 0x600}, {0, 0x9000}, {-5, 0x100}});
    EXPECT_EQ(0x1600, FindPayloadOffsetInMemory(img.data(), img.size()));
    img = MakePe({{0x200, 0x400}}, 0x40, 0x60);
    EXPECT_EQ(0x600, FindPayloadOffsetInMemory(img.data(), img.size()));
}

TEST(PayloadOffset, NotAnImage) {
    std::vector<uint8_t> img = MakePe({{0x200, 0x400}});
    std::vector<uint8_t> bad = img;
    bad[0x81] = 'X'; // no PE signature
    EXPECT_EQ(0, FindPayloadOffsetInMemory(bad.data(), bad.size()));
    EXPECT_EQ(0, FindPayloadOffsetInMemory(img.data(), 0x90)); // cut inside the headers
    EXPECT_EQ(0, FindPayloadOffsetInMemory(nullptr, 0));
    std::vector<uint8_t> noSections = MakePe({});
    EXPECT_EQ(0, FindPayloadOffsetInMemory(noSections.data(), noSections.size()));
    // Without "MZ" the signature is looked for at offset 2.
    std::vector<uint8_t> bare(2 + 24 + 40, 0);
    memcpy(&bare[2], "PE\0\0", 4);
    PutU16(&bare[8], 1);
    PutU32(&bare[26 + 16], 0x10);
    PutU32(&bare[26 + 20], 0x20);
    EXPECT_EQ(0x30, FindPayloadOffsetInMemory(bare.data(), bare.size()));
}

TEST(ProcessorCount, FollowsTheProcessorsThisThreadMayUse) {
    // As under taskset: the count is of the affinity mask, not of the machine.
    cpu_set_t all;
    ASSERT_EQ(0, sched_getaffinity(0, sizeof all, &all));
    int first = 0;
    while (!CPU_ISSET(first, &all))
        ++first;
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(first, &one);
    ASSERT_EQ(0, sched_setaffinity(0, sizeof one, &one));
    uint32_t narrowed = osfs::ProcessorCount();
    ASSERT_EQ(0, sched_setaffinity(0, sizeof all, &all));
    EXPECT_EQ(1u, narrowed);
    EXPECT_EQ(static_cast<uint32_t>(CPU_COUNT(&all)), osfs::ProcessorCount());
}
