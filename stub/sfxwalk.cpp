// The extractor's walk of the archive (see sfxextract.h and sfxwalk.h): the read window, the
// checks of every record, opening, the scan, the reader's walk that feeds the extraction, and the
// test pass.
#include "sfxwalk.h"

#include <string.h>

#include "bytereader.h"
#include "sfxinflate.h"
#include "sfxpath.h"
#include "sfxrun.h"
#include "u_shared.h"

namespace stub {

namespace {

// Receives packed blocks and raw pieces. Static, so it comes with the program image and costs no
// heap; an archive never needs more at once.
uint8_t g_readBuffer[sfx::MaxPackedBlock];

// A failure of the reader: code, with detail as its detail text. One call, not inlined: the walk
// refuses in many places, and the stub counts its bytes.
__attribute__((noinline)) Code Refuse(ArchiveReader& in, Code code, const char* detail) {
    CopyText(in.detail, DetailCapacity, detail);
    return code;
}

// A failed read of the archive. A short read of a cut-off file may carry no system error at all;
// it must still never end as a success.
Code ReadFailure(ArchiveReader& in) {
    return Refuse(in, sfx::LastErrorOr(sfx::ErrorNoPayload), in.ownPath);
}

bool InWindow(const ArchiveReader& in, int64_t at, uint32_t count) {
    return in.windowLength != 0 && at >= in.windowStart &&
           at + count <= in.windowStart + in.windowLength;
}

// Fills the window from at, as far as the archive reaches; false when nothing is read.
bool FillWindow(ArchiveReader& in, int64_t at) {
    in.windowLength = 0;
    int64_t left = in.fileSize - at;
    uint32_t n = left < int64_t(ReadWindowSize) ? uint32_t(left > 0 ? left : 0) : ReadWindowSize;
    if (n == 0) {
        osfs::SetLastError(osfs::ErrorHandleEof);
        return false;
    }
    if (!osfs::Seek(in.archive, at) || !osfs::Read(in.archive, in.window, n)) return false;
    in.windowStart = at;
    in.windowLength = n;
    return true;
}

// Reads count bytes at the cursor and moves it behind them. Fails as a read of the file would:
// a short read at the archive's end gives ErrorHandleEof.
bool ReadNext(ArchiveReader& in, void* buffer, uint32_t count) {
    int64_t at = in.cursor;
    if (at < 0) {
        osfs::SetLastError(osfs::ErrorNegativeSeek);
        return false;
    }
    if (count >= ReadWindowSize) {
        if (!osfs::Seek(in.archive, at) || !osfs::Read(in.archive, buffer, count)) return false;
    } else {
        if (!InWindow(in, at, count) && !FillWindow(in, at)) return false;
        if (!InWindow(in, at, count)) { // the archive ends within the bytes asked for
            osfs::SetLastError(osfs::ErrorHandleEof);
            return false;
        }
        memcpy(buffer, in.window + (at - in.windowStart), count);
    }
    in.cursor = at + count;
    return true;
}

bool ReadAt(ArchiveReader& in, int64_t position, void* buffer, uint32_t count) {
    in.cursor = position;
    return ReadNext(in, buffer, count);
}

bool ReadArchive(void* context, int64_t offset, void* buffer, uint32_t count) {
    return ReadAt(*static_cast<ArchiveReader*>(context), offset, buffer, count);
}

// ---- what both walks check ----

// Reads the entry header at position and checks what both walks rely on: positive name lengths,
// no negative sizes, and that a folder carries no data. *end tells the end record apart.
Code ReadEntry(ArchiveReader& in, int64_t position, sfx::SfxEntryHeader* e, bool* end) {
    uint8_t raw[sfx::EntryHeaderSize];
    if (!ReadAt(in, position, raw, sizeof raw)) return ReadFailure(in);
    sfx::DecodeEntryHeader(raw, e);
    *end = sfx::IsEndRecord(*e);
    if (*end) return 0;
    if (e->NameLength <= 0 || e->FileSize < 0 || (sfx::IsFolderEntry(*e) && e->FileSize != 0))
        return Refuse(in, sfx::ErrorDamagedArchive, in.ownPath);
    return 0;
}

// Reads the entry's name (length bytes at the current position) into name; one that would leave
// its folder, or that the system would turn into another name, refuses the archive.
Code ReadName(ArchiveReader& in, char* name, uint32_t length) {
    if (!ReadNext(in, name, length)) return ReadFailure(in);
    if (!AcceptedEntryName(name, length)) return Refuse(in, sfx::ErrorDamagedArchive, in.ownPath);
    return 0;
}

// Reads the block header at the current position. Negative lengths would walk backwards (and
// forever), a block of no content carries nothing (only a cost per block, without end), a block
// that gives more than the left bytes of its file contradicts the file's size,
// a block of more content than any maker packs into one is damage (not a size to allocate), and
// a packed block must fit into the read buffer.
Code ReadBlockHeader(ArchiveReader& in, int64_t left, int32_t* rawLength, int32_t* packedLength) {
    uint8_t raw[sfx::BlockHeaderSize];
    if (!ReadNext(in, raw, sizeof raw)) return ReadFailure(in);
    sfx::DecodeBlockHeader(raw, rawLength, packedLength);
    if (*rawLength <= 0 || *packedLength < 0 || *rawLength > left ||
        uint32_t(*rawLength) > sfx::SourceBlockSize)
        return Refuse(in, sfx::ErrorDamagedArchive, in.ownPath);
    if (uint32_t(*packedLength) > sfx::MaxPackedBlock)
        return Refuse(in, sfx::ErrorBlockTooLarge, in.ownPath);
    return 0;
}

// The maker writes at most one helper entry: a file of the helper's own name, extracted into the
// temp folder. Anything else flagged as the helper would put a stray file there that no clean-up
// knows of.
bool IsHelperEntry(const sfx::SfxEntryHeader& e, const char* name) {
    const uint32_t n = sizeof sfx::SelfDeleteEntryName - 1;
    return !sfx::IsFolderEntry(e) && uint32_t(e.NameLength) == n &&
           memcmp(name, sfx::SelfDeleteEntryName, n) == 0;
}

// A failed system call on the archive: its own code, never 0.
Code SystemRefusal(ArchiveReader& in) {
    return Refuse(in, sfx::LastErrorOr(sfx::ErrorUnknownFailure), in.ownPath);
}

// Opens the archive at in.ownPath and reads its settings.
Code OpenReader(ArchiveReader& in) {
    in.archive = osfs::OpenRead(in.ownPath);
    if (!in.archive) return SystemRefusal(in);
    in.fileSize = osfs::Size(in.archive);
    if (in.fileSize < 0) return SystemRefusal(in);
    // A read that fails while the image is looked at gives its own code; an image without a
    // payload behind it gives no code, and so the one for no payload.
    osfs::SetLastError(0);
    in.payloadOffset = sfx::FindPayloadOffset(ReadArchive, &in);
    if (in.payloadOffset == 0) return ReadFailure(in);
    if (in.fileSize <= in.payloadOffset + int64_t(sfx::SfxHeaderSize))
        return Refuse(in, sfx::ErrorNoPayload, in.ownPath);
    uint8_t raw[sfx::SfxHeaderSize];
    if (!ReadAt(in, in.payloadOffset, raw, sizeof raw)) return ReadFailure(in);
    sfx::DecodeSfxHeader(raw, &in.settings);
    return 0;
}

// The reader's failure becomes the run's. A walk of the run's thread starts with an empty detail
// in the reader, so that a stop (StopCode, the run's own detail) is told without one.
Code Told(ExtractRun& run, Code code) {
    if (code != 0) CopyText(run.detail, DetailCapacity, run.reader.detail);
    return code;
}

} // namespace

Code OpenArchive(ExtractRun& run, const char* ownPath) {
    if (!CopyText(run.OwnPath, PathCapacity, ownPath)) return Fail(run, sfx::ErrorPathTooLong, "");
    return Told(run, OpenReader(run.reader));
}

void CloseArchive(ExtractRun& run) {
    osfs::Close(run.reader.archive);
    run.reader.archive = 0;
}

namespace {

// Moves *position over the packed blocks of an entry, checking every block header.
Code SkipBlocks(ArchiveReader& in, const sfx::SfxEntryHeader& e, int64_t* position) {
    int64_t done = 0;
    while (*position >= 0 && *position < in.fileSize && e.FileSize > done) {
        in.cursor = *position;
        int32_t rawLength, packedLength;
        Code code = ReadBlockHeader(in, e.FileSize - done, &rawLength, &packedLength);
        if (code != 0) return code;
        done += rawLength;
        *position += sfx::BlockHeaderSize + int64_t(packedLength);
    }
    return 0;
}

void Observe(const ScanObserver* observer, const ScannedEntry& seen) {
    if (observer && observer->Entry) observer->Entry(observer->context, seen);
}

// Reads the name of the entry at position into name (terminated) and tells in seen.safe whether
// an extraction may create it. An unsafe one refuses the archive, after the observer has seen it,
// unless the observer takes it marked.
Code ScanName(ArchiveReader& in, int64_t position, char name[PathCapacity], ScannedEntry& seen,
              const ScanObserver* observer) {
    uint32_t length = uint32_t(seen.header->NameLength);
    if (length >= PathCapacity) return Refuse(in, sfx::ErrorPathTooLong, in.ownPath);
    if (position + sfx::EntryHeaderSize + length > in.fileSize) // cut off
        return Refuse(in, sfx::ErrorDamagedArchive, in.ownPath);
    if (!ReadNext(in, name, length)) return ReadFailure(in);
    name[length] = 0;
    seen.name = name;
    seen.packed = -1;
    seen.safe = AcceptedEntryName(name, length);
    if (seen.safe || (observer && observer->markUnsafe)) return 0;
    Observe(observer, seen);
    return Refuse(in, sfx::ErrorDamagedArchive, in.ownPath);
}

// Checks one entry whose header is read and moves *position behind it; *sawHelper tells whether a
// helper entry came before.
Code ScanEntry(ExtractRun& run, const sfx::SfxEntryHeader& e, int64_t* position, bool* sawHelper,
               const ScanObserver* observer) {
    ArchiveReader& in = run.reader;
    // Every name is looked at before anything is written.
    char name[PathCapacity];
    ScannedEntry seen;
    seen.header = &e;
    Code code = ScanName(in, *position, name, seen, observer);
    if (code != 0) return code;
    if (e.IsSelfDeleteHelper) {
        if (*sawHelper || !IsHelperEntry(e, name))
            return Refuse(in, sfx::ErrorDamagedArchive, in.ownPath);
        *sawHelper = true;
    }
    *position += sfx::EntryHeaderSize + e.NameLength;
    const int64_t content = *position;
    if (in.settings.Compressed) {
        code = SkipBlocks(in, e, position);
        if (code != 0) return code;
    } else {
        *position += e.FileSize;
    }
    seen.packed = *position - content;
    *position += sfx::ChecksumSize;
    run.TotalSize += e.FileSize;
    Observe(observer, seen);
    Pump(run);
    return 0;
}

Code Scan(ExtractRun& run, const ScanObserver* observer) {
    ArchiveReader& in = run.reader;
    int64_t position = in.payloadOffset + int64_t(sfx::SfxHeaderSize);
    run.TotalSize = 0;
    in.detail[0] = 0;
    if (!sfx::IsArchiveIdValid(in.settings))
        return Refuse(in, sfx::ErrorDamagedArchive, in.ownPath);
    bool end = false, sawHelper = false;
    while (!end && position >= 0 && position < in.fileSize) {
        sfx::SfxEntryHeader e;
        Code code = StopCode(run);
        if (code == 0) code = ReadEntry(in, position, &e, &end);
        if (code == 0 && !end) code = ScanEntry(run, e, &position, &sawHelper, observer);
        if (code != 0) return code;
    }
    if (run.TotalSize == 0 || !end) return Refuse(in, sfx::ErrorDamagedArchive, in.ownPath);
    return 0;
}

// Builds w.path from the entry's folder (the output folder, or temp for the helper) and its name.
Code ReadEntryPath(ArchiveReader& in, ExtractWalk& w) {
    const char* base = w.outputFolder;
    if (w.e.IsSelfDeleteHelper) {
        if (!w.tempFolder) return Refuse(in, sfx::ErrorNoFolder, in.ownPath);
        base = w.tempFolder;
    }
    size_t baseLength = strlen(base);
    uint32_t length = uint32_t(w.e.NameLength);
    if (baseLength + length + 1 > sizeof w.path) return Refuse(in, sfx::ErrorPathTooLong, base);
    memcpy(w.path, base, baseLength);
    char* name = w.path + baseLength;
    Code code = ReadName(in, name, length);
    if (code != 0) return code;
    name[length] = 0;
    // The longest path the stub's ANSI file calls take: a longer one is refused here, so that
    // every extractor of the archive answers alike, whatever its own system would take.
    int32_t limit = sfx::IsFolderEntry(w.e) ? sfx::MaxFolderPath : sfx::MaxPath;
    if (sfx::CharacterCount(w.path, baseLength + length, osfs::IsLeadByte) >= size_t(limit))
        return Refuse(in, sfx::ErrorPathTooLong, w.path);
    w.checksum = sfx::ByteSum(name, length);
    return 0;
}

// Reads the stored checksum behind the entry and compares it with the sum of what was read.
Code CheckSum(ArchiveReader& in, ExtractWalk& w) {
    uint8_t stored[sfx::ChecksumSize];
    if (!ReadNext(in, stored, sizeof stored)) return ReadFailure(in);
    if (sfx::GetU32(stored) != w.checksum)
        return Refuse(in, sfx::ErrorChecksumMismatch, in.ownPath);
    return 0;
}

Code NoMemory(ArchiveReader& in, ExtractWalk& w) {
    return Refuse(in, osfs::ErrorNotEnoughMemory, w.path);
}

// The next entry: a folder (its checksum read too) or the start of a file; no piece at the end.
Code ReadEntryPiece(ArchiveReader& in, ExtractWalk& w, Piece** piece) {
    if (w.next >= in.fileSize) return 0;
    // The archive may have changed since the scan: check again what the walk relies on.
    bool end = false;
    Code code = ReadEntry(in, w.next, &w.e, &end);
    if (code != 0 || end) return code;
    // Every entry is read to its end: header, name, content, checksum.
    w.next += sfx::EntryHeaderSize + w.e.NameLength + sfx::ChecksumSize;
    if (!in.settings.Compressed) w.next += w.e.FileSize; // packed blocks add their own lengths
    code = ReadEntryPath(in, w);
    if (code != 0) return code;
    bool folder = sfx::IsFolderEntry(w.e);
    Piece* p = NewPiece(folder ? PieceFolder : PieceFileStart, uint32_t(strlen(w.path)));
    if (!p) return NoMemory(in, w);
    p->e = w.e;
    memcpy(p->Path(), w.path, p->length + 1);
    *piece = p;
    if (folder) {
        code = CheckSum(in, w);
        p->checked = code == 0;
        return code;
    }
    w.inContent = true;
    w.done = 0;
    return 0;
}

// Inflates the next packed block into a piece.
Code ReadPackedBlock(ArchiveReader& in, ExtractWalk& w, Piece** piece) {
    int32_t rawLength, packedLength;
    Code code = ReadBlockHeader(in, w.e.FileSize - w.done, &rawLength, &packedLength);
    if (code != 0) return code;
    w.next += sfx::BlockHeaderSize + packedLength;
    if (!ReadNext(in, g_readBuffer, uint32_t(packedLength))) return ReadFailure(in);
    Piece* p = NewPiece(PieceData, uint32_t(rawLength));
    if (!p) return NoMemory(in, w);
    code = InflateBlock(g_readBuffer, uint32_t(packedLength), p->Bytes(), uint32_t(rawLength));
    if (code != 0) {
        FreePiece(p);
        return Refuse(in, code, w.path);
    }
    *piece = p;
    return 0;
}

// Reads the next piece of a raw entry, at most the read buffer's size.
Code ReadRawPiece(ArchiveReader& in, ExtractWalk& w, Piece** piece) {
    int64_t left = w.e.FileSize - w.done;
    uint32_t step = left < int64_t(sfx::MaxPackedBlock) ? uint32_t(left) : sfx::MaxPackedBlock;
    Piece* p = NewPiece(PieceData, step);
    if (!p) return NoMemory(in, w);
    if (!ReadNext(in, p->Bytes(), step)) {
        FreePiece(p);
        return ReadFailure(in);
    }
    *piece = p;
    return 0;
}

// The file's next bytes, block by block or piece by piece; after the last, its checksum.
Code ReadContentPiece(ArchiveReader& in, ExtractWalk& w, Piece** piece) {
    if (w.done >= w.e.FileSize) {
        w.inContent = false;
        Code code = CheckSum(in, w);
        if (code != 0) return code;
        *piece = NewPiece(PieceFileEnd, 0);
        return *piece ? 0 : NoMemory(in, w);
    }
    Code code = in.settings.Compressed ? ReadPackedBlock(in, w, piece) : ReadRawPiece(in, w, piece);
    if (code != 0) return code;
    w.checksum += sfx::ByteSum((*piece)->Bytes(), (*piece)->length);
    w.done += (*piece)->length;
    return 0;
}

// The next piece of a second walk.
Code ReadPiece(ArchiveReader& in, ExtractWalk& w, Piece** piece) {
    return w.inContent ? ReadContentPiece(in, w, piece) : ReadEntryPiece(in, w, piece);
}

} // namespace

Code ScanPass(ExtractRun& run, const ScanObserver* observer) {
    return Told(run, Scan(run, observer));
}

// Where a second walk starts: the first entry, an empty window (the archive may have changed
// since the scan), and the folders its paths begin with: the output folder, and the temp folder
// for the self-delete helper.
void StartReading(Reader& r, ExtractRun& run, PieceQueue* queue) {
    ExtractWalk& w = r.w;
    w.next = run.reader.payloadOffset + int64_t(sfx::SfxHeaderSize);
    w.inContent = false;
    w.outputFolder = run.OutputFolder;
    w.tempFolder = GetTempFolder(run, false, r.tempFolder) ? r.tempFolder : 0;
    run.reader.windowLength = 0;
    run.reader.detail[0] = 0;
    r.in = &run.reader;
    r.queue = queue;
}

bool ReadStep(Reader& r) {
    Piece* piece = 0;
    Code code = ReadPiece(*r.in, r.w, &piece);
    if (piece && !Push(*r.queue, piece)) return false;
    if (code == 0 && piece) return true;
    FinishStream(*r.queue, code, code != 0 ? r.in->detail : "");
    return false;
}

void ReadAll(void* reader) {
    while (ReadStep(*static_cast<Reader*>(reader))) {
    }
}

// The reader's walk alone, on this thread: every block inflated and every checksum compared, each
// piece dropped as soon as it is read, nothing written.
Code TestPass(ExtractRun& run) {
    Reader r;
    StartReading(r, run, 0);
    for (;;) {
        Piece* piece = 0;
        Code code = StopCode(run);
        if (code == 0) code = ReadPiece(run.reader, r.w, &piece);
        if (!piece) return Told(run, code);
        if (piece->kind == PieceData) run.DoneSize += piece->length;
        FreePiece(piece);
        if (code != 0) return Told(run, code);
    }
}

} // namespace stub
