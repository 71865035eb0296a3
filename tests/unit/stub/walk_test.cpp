// What the extractor accepts and refuses: damaged, cut-off and hostile archives, and the odd
// corners of the format that the maker never writes but a reader must take.
#include <string.h>

#include <functional>

#include <zlib.h>

#include "sfxwriters.h"
#include "stubfixture.h"

using namespace testarchive;

namespace {

// With 1024-byte blocks the 3000 bytes of b.bin split into 1024 + 1024 + 952, so the cases can
// address blocks[0] to blocks[2]; the 14 bytes of a.txt still fit in one block.
Settings SmallBlocks() {
    Settings s;
    s.blockSize = 1024; // several blocks per file, to reach block headers in the middle
    return s;
}

// The order is part of the contract: the damage cases address entries[0] as the folder, entries[1]
// as docs\a.txt and entries[2] as b.bin. The success checks compare against these same two
// contents.
std::vector<Entry> Tree() {
    return {Folder("docs"), File("docs\\a.txt", "hello, archive"), File("b.bin", Pattern(3000, 1))};
}

// Builds a new archive on every call, so a case can damage its copy without touching the next one.
Archive Standard() {
    return Build(SmallBlocks(), Tree());
}

// What a row does to a copy of the standard archive.
typedef std::function<void(Archive&)> Damage;

// The damage of a row whose archive is built otherwise: it takes the standard one's place.
Damage Instead(const Settings& s, const std::vector<Entry>& entries) {
    return [=](Archive& a) { a = Build(s, entries); };
}

// The name is a parameter so that a case can put the helper flag on an entry whose name does not
// belong to it.
Entry Helper(const std::string& name = sfx::SelfDeleteEntryName) {
    Entry e = File(name, "MZ helper");
    e.helper = 1;
    return e;
}

// The tree behind the given helper entries.
std::vector<Entry> WithHelpers(const std::vector<Entry>& helpers) {
    std::vector<Entry> entries = helpers;
    for (const Entry& e : Tree())
        entries.push_back(e);
    return entries;
}

// "hello, archive" as zlib writes it with the given window bits (negative: raw deflate without
// the zlib wrapper, 31: gzip), with a preset dictionary when one is given.
std::vector<uint8_t> StreamOfA(int windowBits, const char* dictionary = nullptr) {
    // Must equal the content of docs\a.txt in Tree(), because WithBlockOfA keeps that entry's size
    // and checksum. A variant that inflates correctly then passes those checks too.
    const std::string text = "hello, archive";
    z_stream z = {};
    std::vector<uint8_t> out(256);
    if (deflateInit2(&z, 9, Z_DEFLATED, windowBits, 8, Z_DEFAULT_STRATEGY) != Z_OK) return {};
    // zlib takes the dictionary between init and the first deflate call. The stream header then
    // records that one is needed, and an inflater that is not given it stops before producing
    // output.
    if (dictionary)
        deflateSetDictionary(&z, reinterpret_cast<const Bytef*>(dictionary),
                             static_cast<uInt>(strlen(dictionary)));
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
    z.avail_in = static_cast<uInt>(text.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    int rc = deflate(&z, Z_FINISH);
    // Trims the 256-byte buffer to what deflate wrote, so that back() is the last byte of the
    // stream and size() its true length.
    out.resize(z.total_out);
    deflateEnd(&z);
    // A stream that did not finish in the single Z_FINISH call comes back empty instead of cut
    // short, so a case cannot mistake it for the stream it asked for.
    return rc == Z_STREAM_END ? out : std::vector<uint8_t>();
}

// The one block of docs\a.txt replaced by `packed`, its raw length kept.
Damage BlockOfA(const std::vector<uint8_t>& packed) {
    return [=](Archive& a) {
        size_t at = a.entries[1].blocks[0] + sfx::BlockHeaderSize;
        uint32_t old = a.U32At(a.entries[1].blocks[0] + 4);
        a.bytes.erase(a.bytes.begin() + static_cast<long>(at),
                      a.bytes.begin() + static_cast<long>(at + old));
        a.bytes.insert(a.bytes.begin() + static_cast<long>(at), packed.begin(), packed.end());
        a.PutU32At(a.entries[1].blocks[0] + 4, static_cast<uint32_t>(packed.size()));
    };
}

} // namespace

// The detail line the error box shows under the system's text: nothing (a success), the archive's
// own path (a failure of the archive as a whole), or the output file that failed, named below the
// archive's temp subfolder.
struct Detail {
    enum Kind { None, Archive, Output } kind;
    // Relative to the archive's temp subfolder and written with backslashes; empty for the other
    // two kinds.
    const char* file;
};
const Detail noDetail = {Detail::None, ""}, archiveDetail = {Detail::Archive, ""};
Detail OutputDetail(const char* file) {
    return {Detail::Output, file};
}

struct WalkCase {
    const char* what;
    Damage damage;
    stub::Code code;
    Detail detail;
    bool nothingWritten; // refused by the walk that runs before any folder is made
};

// Gives these tests their own suite name. gtest constructs a new object per test, so the folder
// tree, the run and the refresh counter start fresh in each.
class WalkTable : public StubTest {};

TEST_F(WalkTable, DamagedArchivesGiveTheirCodes) {
    const stub::Code ok = 0, eof = sfx::ErrorNoPayload, invalid = sfx::ErrorDamagedArchive,
                     memory = sfx::ErrorBlockTooLarge, inflate = sfx::ErrorBlockDoesNotInflate,
                     crc = sfx::ErrorChecksumMismatch;
    Settings raw;
    raw.compressed = 0;
    Settings bytewise;
    bytewise.blockSize = 1; // more pieces than a file gathered for a writer thread may hold
    Settings flagged = SmallBlocks();
    flagged.endFlags[0] = 1;
    flagged.endFlags[1] = 0xFF;
    Settings trailing = SmallBlocks();
    trailing.trailing = std::string(18, '\x7F') + "garbage after the end";
    const WalkCase cases[] = {
        {"intact", [](Archive&) {}, ok, noDetail, false},
        {"stub image alone", [](Archive& a) { a.CutAt(a.payload); }, eof, archiveDetail, true},
        {"settings header and nothing more",
         [](Archive& a) { a.CutAt(a.payload + sfx::SfxHeaderSize); }, eof, archiveDetail, true},
        {"cut off inside a file's data", [](Archive& a) { a.CutAt(a.entries[2].blocks[1] + 20); },
         invalid, archiveDetail, true},
        {"cut off inside an entry header", [](Archive& a) { a.CutAt(a.entries[1].header + 7); },
         eof, archiveDetail, true},
        {"cut off inside a block header", [](Archive& a) { a.CutAt(a.entries[2].blocks[1] + 5); },
         eof, archiveDetail, true},
        {"cut off inside a name", [](Archive& a) { a.CutAt(a.entries[1].name + 3); }, invalid,
         archiveDetail, true},
        {"no end record", [](Archive& a) { a.CutAt(a.end); }, invalid, archiveDetail, true},
        {"only folders", Instead(Settings(), {Folder("x"), Folder("x\\y")}), invalid, archiveDetail,
         true},
        {"only empty files", Instead(Settings(), {File("empty", "")}), invalid, archiveDetail,
         true},
        {"no entries at all", Instead(Settings(), {}), invalid, archiveDetail, true},
        {"packed length one above the limit",
         [](Archive& a) { a.PutU32At(a.entries[2].blocks[2] + 4, sfx::MaxPackedBlock + 1); },
         memory, archiveDetail, true},
        {"negative packed length would walk backwards",
         [](Archive& a) {
             a.PutU32At(a.entries[2].blocks[1], 0);
             a.PutU32At(a.entries[2].blocks[1] + 4, static_cast<uint32_t>(-8));
         },
         invalid, archiveDetail, true},
        {"negative name length would walk backwards",
         [](Archive& a) {
             a.PutU32At(a.entries[1].header + sfx::EntryNameLength, static_cast<uint32_t>(-18));
         },
         invalid, archiveDetail, true},
        {"blocks add up to more than the file",
         [](Archive& a) { a.PutU32At(a.entries[2].blocks[2], 2000); }, invalid, archiveDetail,
         true},
        {"block claiming more than any maker packs into one (1.5 GB)",
         [](Archive& a) {
             a.PutU32At(a.entries[1].header + sfx::EntryFileSize, 0x60000000);
             a.PutU32At(a.entries[1].blocks[0], 0x60000000);
         },
         invalid, archiveDetail, true},
        {"a block of no content before the file's last one",
         [](Archive& a) {
             // FileSize 1: an empty zlib stream of RawLength 0, then the one byte.
             std::vector<uint8_t> empty = Deflate("");
             uint8_t header[sfx::BlockHeaderSize];
             sfx::EncodeBlockHeader(0, int32_t(empty.size()), header);
             std::vector<uint8_t> block(header, header + sizeof header);
             block.insert(block.end(), empty.begin(), empty.end());
             a = Build(Settings(),
                       {Folder("docs"), File("first.txt", "first"), File("one.txt", "x")});
             a.bytes.insert(a.bytes.begin() + long(a.entries[2].blocks[0]), block.begin(),
                            block.end());
         },
         invalid, archiveDetail, true},
        {"folder entry claiming data",
         [](Archive& a) { a.PutU32At(a.entries[0].header + sfx::EntryFileSize, 10); }, invalid,
         archiveDetail, true},
        {"name longer than any path", Instead(Settings(), {File(std::string(1100, 'n'), "x")}),
         sfx::ErrorPathTooLong, archiveDetail, true},
        {"damaged zlib data",
         [](Archive& a) {
             a.bytes[a.entries[2].blocks[1] + 8 + 4] ^= 0xFF;
             a.bytes[a.entries[2].blocks[1] + 8 + 5] ^= 0xFF;
         },
         inflate, OutputDetail("b.bin"), false},
        {"block inflating to more than its raw length",
         [](Archive& a) {
             a.PutU32At(a.entries[1].blocks[0], 13); // holds 14 bytes
             a.PutU32At(a.entries[1].header + sfx::EntryFileSize, 13);
         },
         inflate, OutputDetail("docs\\a.txt"), false},
        {"block inflating to less than its raw length",
         [](Archive& a) {
             a.PutU32At(a.entries[1].blocks[0], 15);
             a.PutU32At(a.entries[1].header + sfx::EntryFileSize, 15);
         },
         inflate, OutputDetail("docs\\a.txt"), false},
        // The inflater's answers, one by one: only exactly one zlib stream of RawLength bytes
        // with its Adler-32 passes; what follows the stream inside the block is not looked at.
        {"Adler-32 of a block off by one",
         [] {
             std::vector<uint8_t> packed = StreamOfA(15);
             packed.back() ^= 0x01;
             return BlockOfA(packed);
         }(),
         inflate, OutputDetail("docs\\a.txt"), false},
        {"block cut before its stream ends",
         [] {
             std::vector<uint8_t> packed = StreamOfA(15);
             packed.resize(packed.size() - 5);
             return BlockOfA(packed);
         }(),
         inflate, OutputDetail("docs\\a.txt"), false},
        {"raw deflate data without the zlib wrapper", BlockOfA(StreamOfA(-15)), inflate,
         OutputDetail("docs\\a.txt"), false},
        {"gzip stream", BlockOfA(StreamOfA(31)), inflate, OutputDetail("docs\\a.txt"), false},
        {"zlib stream that needs a preset dictionary", BlockOfA(StreamOfA(15, "hello, archive")),
         inflate, OutputDetail("docs\\a.txt"), false},
        {"zlib stream of a smaller window", BlockOfA(StreamOfA(9)), ok, noDetail, false},
        {"bytes behind the end of the stream inside the block",
         [] {
             std::vector<uint8_t> packed = StreamOfA(15);
             for (int i = 0; i < 300; ++i)
                 packed.push_back(static_cast<uint8_t>(0xA5 ^ i));
             return BlockOfA(packed);
         }(),
         ok, noDetail, false},
        {"checksum off by one",
         [](Archive& a) { a.PutU32At(a.entries[2].checksum, a.U32At(a.entries[2].checksum) + 1); },
         crc, archiveDetail, false},
        {"folder checksum off by one",
         [](Archive& a) { a.PutU32At(a.entries[0].checksum, a.U32At(a.entries[0].checksum) - 1); },
         crc, archiveDetail, false},
        {"raw-stored entries", Instead(raw, Tree()), ok, noDetail, false},
        {"raw entry with one changed data byte",
         [=](Archive& a) {
             a = Build(raw, Tree());
             a.bytes[a.entries[2].data + 100] ^= 0x01;
         },
         crc, archiveDetail, false},
        {"a small file in blocks of one byte",
         Instead(bytewise, {Folder("docs"), File("docs\\a.txt", "hello, archive"),
                            File("b.bin", Pattern(3000, 1)), File("c.bin", Pattern(200, 2))}),
         ok, noDetail, false},
        {"flag bytes in the end record", Instead(flagged, Tree()), ok, noDetail, false},
        {"one helper entry", Instead(SmallBlocks(), WithHelpers({Helper()})), ok, noDetail, false},
        {"two helper entries", Instead(SmallBlocks(), WithHelpers({Helper(), Helper()})), invalid,
         archiveDetail, true},
        {"helper flag on another name",
         Instead(SmallBlocks(), WithHelpers({Helper(), Helper("setup.exe")})), invalid,
         archiveDetail, true},
        {"helper flag on a folder",
         [] {
             Entry folder = Folder(sfx::SelfDeleteEntryName);
             folder.helper = 1;
             return Instead(SmallBlocks(), WithHelpers({folder}));
         }(),
         invalid, archiveDetail, true},
        {"bytes after the end record", Instead(trailing, Tree()), ok, noDetail, false},
    };
    const Archive standard = Standard();
    for (const WalkCase& c : cases) {
        SCOPED_TRACE(c.what);
        Archive archive = standard;
        c.damage(archive);
        fs::remove_all(root / "temp");
        fs::create_directories(root / "temp");
        // The walk that only reads comes to the same end, and writes nothing at all.
        EXPECT_EQ(c.code, TestOnly(archive));
        EXPECT_TRUE(Written().empty());
        EXPECT_TRUE(fs::is_empty(root / "temp"));
        EXPECT_EQ(c.code, Extract(archive));
        std::string detail = c.detail.kind == Detail::Archive  ? ArchivePath()
                             : c.detail.kind == Detail::Output ? TempSubfolder() + c.detail.file
                                                               : std::string();
        EXPECT_EQ(detail, run.detail);
        if (c.nothingWritten) EXPECT_TRUE(Written().empty());
        if (c.code == 0) {
            EXPECT_EQ("hello, archive", ReadFile(Posix(TempSubfolder()) / "docs/a.txt"));
            EXPECT_EQ(Pattern(3000, 1), ReadFile(Posix(TempSubfolder()) / "b.bin"));
            EXPECT_EQ(run.TotalSize, run.DoneSize);
        }
        // The one-writer answer is what every number of writers must give.
        const std::string one = ExtractFresh(archive, 1);
        EXPECT_EQ(one, ExtractFresh(archive, 1 + stub::MaxWriters));
    }
}

TEST_F(WalkTable, FailuresOfOneFileNameThatFile) {
    // Inflate failures carry the output path; a checksum failure the archive's own path, after
    // the whole file was written and removed again: no file is left with wrong bytes.
    Archive a = Standard();
    a.bytes[a.entries[2].blocks[0] + 8 + 3] ^= 0x55;
    EXPECT_EQ(sfx::ErrorBlockDoesNotInflate, Extract(a));
    EXPECT_EQ(TempSubfolder() + "b.bin", run.detail);

    a = Standard();
    a.PutU32At(a.entries[2].checksum, a.U32At(a.entries[2].checksum) ^ 1);
    EXPECT_EQ(sfx::ErrorChecksumMismatch, Extract(a));
    EXPECT_EQ(ArchivePath(), run.detail);
    EXPECT_FALSE(fs::exists(Posix(TempSubfolder()) / "b.bin"));
    EXPECT_EQ("hello, archive", ReadFile(Posix(TempSubfolder()) / "docs/a.txt"));
}

TEST_F(WalkTable, HostileNamesAreRefusedBeforeAnythingIsWritten) {
    const std::string names[] = {
        "..\\escaped.txt",
        "docs\\..\\..\\escaped.txt",
        "\\absolute.txt",
        "/absolute.txt",
        "C:\\drive.txt",
        "C:drive.txt",
        "\\\\server\\share\\unc.txt",
        "docs\\\\double.txt",
        "docs\\",
        "docs\\.\\dot.txt",
        ".\\dot.txt",
        "docs/../../escaped.txt",
        "stream.txt:hidden",
        // Names whose file Windows would not create as written.
        "nul.txt",
        "NUL ",
        "docs\\COM1.log",
        "docs\\lpt0",
        "CONOUT$.txt",
        "con\\inside.txt",
        "docs\\fine.txt.",
        "docs\\fine.txt ",
        std::string("docs\\fine.txt\0.exe", sizeof "docs\\fine.txt\0.exe" - 1),
    };
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        // The hostile entry comes last, after harmless ones: the walk must see it first.
        EXPECT_EQ(sfx::ErrorDamagedArchive,
                  Extract(Build(Settings(), {Folder("docs"), File("docs\\fine.txt", "fine"),
                                             File(name, "payload")})));
        EXPECT_EQ(ArchivePath(), run.detail);
        EXPECT_TRUE(Written().empty());
        EXPECT_FALSE(fs::exists(root / "escaped.txt"));
    }
}

TEST_F(WalkTable, PackedLengthAtTheLimitIsAccepted) {
    // A block may hold up to MaxPackedBlock packed bytes; whatever follows the end of its zlib
    // stream inside the block is not looked at.
    Archive a = Build(Settings(), {File("limit.txt", "at the limit")});
    size_t block = a.entries[0].blocks[0];
    uint32_t packed = a.U32At(block + 4);
    a.bytes.insert(a.bytes.begin() + static_cast<long>(block + 8 + packed),
                   sfx::MaxPackedBlock - packed, 0);
    a.PutU32At(block + 4, sfx::MaxPackedBlock);
    EXPECT_EQ(0u, Extract(a));
    EXPECT_EQ("at the limit", ReadFile(Posix(TempSubfolder()) / "limit.txt"));

    a.PutU32At(block + 4, sfx::MaxPackedBlock + 1);
    fs::remove_all(Posix(TempSubfolder()));
    EXPECT_EQ(sfx::ErrorBlockTooLarge, Extract(a));
    EXPECT_EQ(ArchivePath(), run.detail);
    EXPECT_TRUE(Written().empty());
}

TEST_F(WalkTable, RawLengthAtTheBlockSizeIsAccepted) {
    // No maker packs more than SourceBlockSize content bytes into one block.
    Settings s;
    std::string full(sfx::SourceBlockSize, 'z');
    EXPECT_EQ(0u, Extract(Build(s, {File("full.bin", full)})));
    EXPECT_EQ(full, ReadFile(Posix(TempSubfolder()) / "full.bin"));

    s.blockSize = sfx::SourceBlockSize + 1;
    fs::remove_all(Posix(TempSubfolder()));
    EXPECT_EQ(sfx::ErrorDamagedArchive, Extract(Build(s, {File("more.bin", full + "z")})));
    EXPECT_EQ(ArchivePath(), run.detail);
    EXPECT_TRUE(Written().empty());
}

TEST_F(WalkTable, RawEntriesMoveInPiecesOfTheReadBuffer) {
    Settings s;
    s.compressed = 0;
    // Noise as long as the read buffer, stored raw, so it should move in a single piece.
    std::string exact = Pattern(sfx::MaxPackedBlock, 7);
    EXPECT_EQ(0u, Extract(Build(s, {File("exact.bin", exact)})));
    EXPECT_EQ(1, refreshes);
    EXPECT_EQ(exact, ReadFile(Posix(TempSubfolder()) / "exact.bin"));

    // Open() does not reset the counter, so the first extraction would be counted in.
    refreshes = 0;
    EXPECT_EQ(0u, Extract(Build(s, {File("more.bin", exact + "!")})));
    // One byte over the buffer makes a second piece of 1 byte.
    EXPECT_EQ(2, refreshes);
    EXPECT_EQ(exact + "!", ReadFile(Posix(TempSubfolder()) / "more.bin"));
}

TEST_F(WalkTable, TotalCountsEveryFile) {
    EXPECT_EQ(0u, Extract(Build(SmallBlocks(), Tree())));
    // The folder adds nothing: 14 bytes of a.txt and 3000 of b.bin give 3014.
    EXPECT_EQ(14 + 3000, run.TotalSize);
    EXPECT_EQ(1 + 3, refreshes); // one per block: a.txt has one, b.bin three of 1024 bytes
}
