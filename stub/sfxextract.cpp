// The extractor's walk, folder rules, extraction and clean-up (see sfxextract.h).
#include "sfxextract.h"

#include <stdlib.h>
#include <string.h>

#include "bytereader.h"
#include "sfxclaims.h"
#include "sfxinflate.h"
#include "sfxpath.h"
#include "sfxqueue.h"
#include "sfxwriters.h"
#include "u_shared.h"

namespace stub {

namespace {

// Receives packed blocks and raw pieces. Static, so it comes with the program image and costs no
// heap; an archive never needs more at once.
uint8_t g_readBuffer[sfx::MaxPackedBlock];

// The path rules under the system code page's lead-byte test.
bool WithDelimiter(char* path, size_t capacity) {
    return sfx::PathWithDelimiter(path, capacity, osfs::IsLeadByte);
}
void DropDelimiter(char* path) {
    sfx::RemoveDelimiter(path, osfs::IsLeadByte);
}

// Copies text into out when it fits; false (and out empty) otherwise.
bool CopyText(char* out, size_t capacity, const char* text) {
    size_t n = strlen(text);
    if (n + 1 > capacity) {
        if (capacity) out[0] = 0;
        return false;
    }
    memcpy(out, text, n + 1);
    return true;
}

bool AppendTo(char* out, size_t capacity, const char* text, size_t length) {
    size_t n = strlen(out);
    if (n + length + 1 > capacity) return false;
    memcpy(out + n, text, length);
    out[n + length] = 0;
    return true;
}

Code Fail(ExtractRun& run, Code code, const char* detail) {
    CopyText(run.detail, DetailCapacity, detail);
    return code;
}

// A failed read of the archive. A short read of a cut-off file may carry no system error at all;
// it must still never end as a success.
Code ReadFailure(ExtractRun& run) {
    uint32_t code = osfs::LastError();
    return Fail(run, code != 0 ? code : osfs::ErrorNoPayload, run.OwnPath);
}

// A failed system call on an output path: its own code, never 0.
Code SystemFailure(ExtractRun& run, const char* path) {
    uint32_t code = osfs::LastError();
    return Fail(run, code != 0 ? code : osfs::ErrorUnknownFailure, path);
}

// Bytes read from the archive at once; reads that large or larger bypass the window.
const uint32_t WindowSize = 1u << 20;
uint8_t g_window[WindowSize];

bool InWindow(const ExtractRun& run, int64_t at, uint32_t count) {
    return run.windowLength != 0 && at >= run.windowStart &&
           at + count <= run.windowStart + run.windowLength;
}

// Fills the window from at, as far as the archive reaches; false when nothing is read.
bool FillWindow(ExtractRun& run, int64_t at) {
    run.windowLength = 0;
    int64_t left = run.fileSize - at;
    uint32_t n = left < int64_t(WindowSize) ? uint32_t(left > 0 ? left : 0) : WindowSize;
    if (n == 0) {
        osfs::SetLastError(osfs::ErrorHandleEof);
        return false;
    }
    if (!osfs::Seek(run.archive, at) || !osfs::Read(run.archive, g_window, n)) return false;
    run.windowStart = at;
    run.windowLength = n;
    return true;
}

// Reads count bytes at the cursor and moves it behind them. Fails as a read of the file would:
// a short read at the archive's end gives ErrorHandleEof.
bool ReadNext(ExtractRun& run, void* buffer, uint32_t count) {
    int64_t at = run.cursor;
    if (at < 0) {
        osfs::SetLastError(osfs::ErrorNegativeSeek);
        return false;
    }
    if (count >= WindowSize) {
        if (!osfs::Seek(run.archive, at) || !osfs::Read(run.archive, buffer, count)) return false;
    } else {
        if (!InWindow(run, at, count) && !FillWindow(run, at)) return false;
        if (!InWindow(run, at, count)) { // the archive ends within the bytes asked for
            osfs::SetLastError(osfs::ErrorHandleEof);
            return false;
        }
        memcpy(buffer, g_window + (at - run.windowStart), count);
    }
    run.cursor = at + count;
    return true;
}

bool ReadAt(ExtractRun& run, int64_t position, void* buffer, uint32_t count) {
    run.cursor = position;
    return ReadNext(run, buffer, count);
}

bool ReadArchive(void* context, int64_t offset, void* buffer, uint32_t count) {
    return ReadAt(*static_cast<ExtractRun*>(context), offset, buffer, count);
}

void Pump(ExtractRun& run) {
    if (run.env.PumpMessages) run.env.PumpMessages(run.env.context);
}

bool IsBlankOrControl(uint8_t c) {
    return c <= ' ';
}

bool IsBlank(const char* text) {
    for (const uint8_t* p = reinterpret_cast<const uint8_t*>(text); *p; ++p)
        if (!IsBlankOrControl(*p)) return false;
    return true;
}

// ---- what both walks check ----

// Reads the entry header at position and checks what both walks rely on: positive name lengths,
// no negative sizes, and that a folder carries no data. *end tells the end record apart.
Code ReadEntry(ExtractRun& run, int64_t position, sfx::SfxEntryHeader* e, bool* end) {
    uint8_t raw[sfx::EntryHeaderSize];
    if (!ReadAt(run, position, raw, sizeof raw)) return ReadFailure(run);
    sfx::DecodeEntryHeader(raw, e);
    *end = sfx::IsEndRecord(*e);
    if (*end) return 0;
    if (e->NameLength <= 0 || e->FileSize < 0 || (sfx::IsFolderEntry(*e) && e->FileSize != 0))
        return Fail(run, osfs::ErrorDamagedArchive, run.OwnPath);
    return 0;
}

// Reads the entry's name (length bytes at the current position) into name; one that would leave
// its folder, or that the system would turn into another name, refuses the archive.
Code ReadName(ExtractRun& run, char* name, uint32_t length) {
    if (!ReadNext(run, name, length)) return ReadFailure(run);
    if (!sfx::IsSafeEntryName(name, length, osfs::IsLeadByte) ||
        !osfs::IsCodePageText(name, length))
        return Fail(run, osfs::ErrorDamagedArchive, run.OwnPath);
    return 0;
}

// Reads the block header at the current position. Negative lengths would walk backwards (and
// forever), a block of no content carries nothing (only a cost per block, without end), a block
// that gives more than the left bytes of its file contradicts the file's size,
// a block of more content than any maker packs into one is damage (not a size to allocate), and
// a packed block must fit into the read buffer.
Code ReadBlockHeader(ExtractRun& run, int64_t left, int32_t* rawLength, int32_t* packedLength) {
    uint8_t raw[sfx::BlockHeaderSize];
    if (!ReadNext(run, raw, sizeof raw)) return ReadFailure(run);
    sfx::DecodeBlockHeader(raw, rawLength, packedLength);
    if (*rawLength <= 0 || *packedLength < 0 || *rawLength > left ||
        uint32_t(*rawLength) > sfx::SourceBlockSize)
        return Fail(run, osfs::ErrorDamagedArchive, run.OwnPath);
    if (uint32_t(*packedLength) > sfx::MaxPackedBlock)
        return Fail(run, osfs::ErrorBlockTooLarge, run.OwnPath);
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

// Gives the open file the entry's time; an entry without a valid DOS time keeps the file's own.
bool SetFileTimeFrom(osfs::Handle h, int32_t fileTime) {
    sfx::LocalTime t;
    return !sfx::LocalFromDosTime(static_cast<uint32_t>(fileTime), &t) ||
           osfs::SetLastWriteTime(h, t);
}

} // namespace

// ---- text list ----

bool AppendText(TextList& list, const char* text) {
    size_t n = strlen(text) + 1;
    if (list.used + n > list.capacity) {
        size_t capacity = list.capacity ? list.capacity : 4096;
        while (list.used + n > capacity)
            capacity *= 2;
        char* grown = static_cast<char*>(realloc(list.data, capacity));
        if (!grown) return false;
        list.data = grown;
        list.capacity = capacity;
    }
    memcpy(list.data + list.used, text, n);
    list.used += n;
    ++list.count;
    return true;
}

void ClearTexts(TextList& list) {
    free(list.data);
    list.data = 0;
    list.used = list.capacity = 0;
    list.count = 0;
}

const char* NextText(const TextList& list, const char* text) {
    if (list.used == 0) return 0;
    if (!text) return list.data;
    const char* next = text + strlen(text) + 1;
    return next < list.data + list.used ? next : 0;
}

const char* PreviousText(const TextList& list, const char* text) {
    if (list.used == 0) return 0;
    const char* end = text ? text : list.data + list.used;
    if (end == list.data) return 0;
    const char* p = end - 1; // the terminator of the text before
    while (p > list.data && p[-1] != 0)
        --p;
    return p;
}

namespace {

// Forgets the last n texts of the list.
void DropLastTexts(TextList& list, uint32_t n) {
    for (; n > 0 && list.count > 0; --n) {
        const char* last = PreviousText(list, 0);
        list.used = size_t(last - list.data);
        --list.count;
    }
}

} // namespace

// ---- run ----

void InitRun(ExtractRun& run, const ExtractEnvironment& env) {
    memset(&run, 0, sizeof run);
    run.env = env;
}

void ReleaseRun(ExtractRun& run) {
    CloseArchive(run);
    ClearTexts(run.ExtractedFiles);
    ClearTexts(run.CreatedFolders);
}

Code OpenArchive(ExtractRun& run, const char* ownPath) {
    if (!CopyText(run.OwnPath, PathCapacity, ownPath)) return Fail(run, osfs::ErrorPathTooLong, "");
    run.archive = osfs::OpenRead(run.OwnPath);
    if (!run.archive) return SystemFailure(run, run.OwnPath);
    run.fileSize = osfs::Size(run.archive);
    if (run.fileSize < 0) return SystemFailure(run, run.OwnPath);
    // A read that fails while the image is looked at gives its own code; an image without a
    // payload behind it gives no code, and so the one for no payload.
    osfs::SetLastError(0);
    run.payloadOffset = sfx::FindPayloadOffset(ReadArchive, &run);
    if (run.payloadOffset == 0) return ReadFailure(run);
    if (run.fileSize <= run.payloadOffset + int64_t(sfx::SfxHeaderSize))
        return Fail(run, osfs::ErrorNoPayload, run.OwnPath);
    uint8_t raw[sfx::SfxHeaderSize];
    if (!ReadAt(run, run.payloadOffset, raw, sizeof raw)) return ReadFailure(run);
    sfx::DecodeSfxHeader(raw, &run.settings);
    return 0;
}

void CloseArchive(ExtractRun& run) {
    osfs::Close(run.archive);
    run.archive = 0;
}

namespace {

// Moves *position over the packed blocks of an entry, checking every block header.
Code SkipBlocks(ExtractRun& run, const sfx::SfxEntryHeader& e, int64_t* position) {
    int64_t done = 0;
    while (*position >= 0 && *position < run.fileSize && e.FileSize > done) {
        run.cursor = *position;
        int32_t rawLength, packedLength;
        Code code = ReadBlockHeader(run, e.FileSize - done, &rawLength, &packedLength);
        if (code != 0) return code;
        done += rawLength;
        *position += sfx::BlockHeaderSize + int64_t(packedLength);
    }
    return 0;
}

// Checks one entry whose header is read and moves *position behind it; *sawHelper tells whether a
// helper entry came before.
Code ScanEntry(ExtractRun& run, const sfx::SfxEntryHeader& e, int64_t* position, bool* sawHelper) {
    // Every name is looked at before anything is written.
    char name[PathCapacity];
    if (uint32_t(e.NameLength) >= PathCapacity)
        return Fail(run, osfs::ErrorPathTooLong, run.OwnPath);
    if (*position + sfx::EntryHeaderSize + e.NameLength > run.fileSize) // cut off
        return Fail(run, osfs::ErrorDamagedArchive, run.OwnPath);
    Code code = ReadName(run, name, uint32_t(e.NameLength));
    if (code != 0) return code;
    if (e.IsSelfDeleteHelper) {
        if (*sawHelper || !IsHelperEntry(e, name))
            return Fail(run, osfs::ErrorDamagedArchive, run.OwnPath);
        *sawHelper = true;
    }
    *position += sfx::EntryHeaderSize + e.NameLength;
    if (run.settings.Compressed) {
        code = SkipBlocks(run, e, position);
        if (code != 0) return code;
    } else {
        *position += e.FileSize;
    }
    *position += sfx::ChecksumSize;
    run.TotalSize += e.FileSize;
    Pump(run);
    return 0;
}

} // namespace

Code ScanPass(ExtractRun& run) {
    int64_t position = run.payloadOffset + int64_t(sfx::SfxHeaderSize);
    run.TotalSize = 0;
    if (!sfx::IsArchiveIdValid(run.settings))
        return Fail(run, osfs::ErrorDamagedArchive, run.OwnPath);
    bool end = false, sawHelper = false;
    while (!end && position >= 0 && position < run.fileSize) {
        sfx::SfxEntryHeader e;
        Code code = ReadEntry(run, position, &e, &end);
        if (code == 0 && !end) code = ScanEntry(run, e, &position, &sawHelper);
        if (code != 0) return code;
    }
    if (run.TotalSize == 0 || !end) return Fail(run, osfs::ErrorDamagedArchive, run.OwnPath);
    return 0;
}

// ---- folders ----

bool GetTempFolder(const ExtractRun& run, bool withSubfolder, char out[PathCapacity]) {
    out[0] = 0;
    bool ok = run.env.TempPath && run.env.TempPath(run.env.context, out, PathCapacity) &&
              WithDelimiter(out, PathCapacity);
    if (ok && withSubfolder) {
        char id[sfx::ArchiveIdChars + 1];
        sfx::ArchiveIdText(run.settings, id);
        ok = AppendTo(out, PathCapacity, "~sfx", 4) &&
             AppendTo(out, PathCapacity, id, strlen(id)) && WithDelimiter(out, PathCapacity);
    }
    if (!ok) out[0] = 0;
    return ok;
}

void ResolveOutputFolder(ExtractRun& run) {
    char* out = run.OutputFolder;
    out[0] = 0;
    bool ok = false;
    const ExtractEnvironment& env = run.env;
    switch (run.settings.ExtractionFolder) {
    case sfx::FolderDesktop:
        ok = env.ShellFolder && env.ShellFolder(env.context, ShellDesktop, out, PathCapacity);
        break;
    case sfx::FolderDocuments:
        ok = env.ShellFolder && env.ShellFolder(env.context, ShellDocuments, out, PathCapacity);
        break;
    case sfx::FolderCurrent:
        ok = env.CurrentFolder && env.CurrentFolder(env.context, out, PathCapacity);
        break;
    case sfx::FolderCustom: {
        // The field may fill all 261 bytes without a terminator. An empty one expands to nothing
        // and becomes "", the root of the current drive.
        char custom[sfx::CustomFolderField + 1];
        memcpy(custom, run.settings.CustomFolder, sfx::CustomFolderField);
        custom[sfx::CustomFolderField] = 0;
        ok = env.ExpandVariables && env.ExpandVariables(env.context, custom, out, PathCapacity);
        break;
    }
    default:
        GetTempFolder(run, true, out);
        return;
    }
    if (!ok || !WithDelimiter(out, PathCapacity)) out[0] = 0;
}

namespace {

// MakeFolder, telling in *made whether this call created the folder. Mostly its parent is there
// already (the archive lists a folder before its content, the output folder's parent exists):
// then one call makes it.
Code MakeNewFolder(ExtractRun& run, const char* path, bool* made) {
    *made = false;
    char folder[PathCapacity];
    if (!CopyText(folder, sizeof folder, path)) return Fail(run, osfs::ErrorPathTooLong, path);
    DropDelimiter(folder);
    if (IsBlank(folder)) return 0;
    if (!osfs::CreateFolder(folder)) {
        if (sfx::IsFolder(folder)) return 0;
        if (!sfx::ForceFolders(folder, osfs::IsLeadByte)) return SystemFailure(run, folder);
    }
    *made = true;
    AppendText(run.CreatedFolders, folder); // without memory for it, it only stays after a run
    return 0;
}

} // namespace

Code MakeFolder(ExtractRun& run, const char* path) {
    bool made;
    return MakeNewFolder(run, path, &made);
}

namespace {

// The free space that counts for the full path full, and in where the folder it was asked for.
// With a drive letter the free space of its root counts. Without one (a network share, or a POSIX
// path natively) ask for the folder itself, or its nearest existing parent, since the folder may
// not be created yet.
int64_t FreeSpaceFor(const char* full, char where[PathCapacity]) {
    if (full[0] != 0 && full[1] == ':') {
        char letter = full[0];
        if (letter >= 'a' && letter <= 'z') letter = char(letter - 'a' + 'A');
        where[0] = letter;
        where[1] = ':';
        where[2] = '\\';
        where[3] = 0;
        return osfs::FreeSpace(where);
    }
    memcpy(where, full, PathCapacity);
    for (;;) {
        int64_t free = osfs::FreeSpace(where);
        if (free >= 0) return free;
        DropDelimiter(where);
        size_t n = strlen(where);
        size_t parent = sfx::ParentLength(where, n, osfs::IsLeadByte);
        if (parent >= n || parent == 0) return free;
        where[parent] = 0;
        if (!WithDelimiter(where, PathCapacity)) return free;
    }
}

// The detail of a volume too small: "where   [free < total]".
Code NotEnoughSpace(ExtractRun& run, const char* where, int64_t free) {
    char freeText[sfx::FormatSizeCapacity], totalText[sfx::FormatSizeCapacity];
    char separator = osfs::DecimalSeparator();
    sfx::FormatSizeWith(free, separator, freeText);
    sfx::FormatSizeWith(run.TotalSize, separator, totalText);
    const char* pieces[] = {where, "   [", freeText, " < ", totalText, "]"};
    run.detail[0] = 0;
    for (const char* piece : pieces)
        AppendTo(run.detail, DetailCapacity, piece, strlen(piece));
    return osfs::ErrorNotEnoughSpace;
}

} // namespace

Code CheckFreeSpace(ExtractRun& run) {
    // A shell folder or temp path the system does not give, or an expansion that failed, leaves
    // nothing to extract into; never fall back to some other folder.
    if (run.OutputFolder[0] == 0) return Fail(run, osfs::ErrorNoFolder, run.OwnPath);
    char full[PathCapacity];
    if (!osfs::FullPath(run.OutputFolder, full, sizeof full))
        return SystemFailure(run, run.OutputFolder);
    memcpy(run.OutputFolder, full, sizeof full);
    char where[PathCapacity];
    int64_t free = FreeSpaceFor(full, where);
    if (free < 0) return SystemFailure(run, where); // the volume does not say
    if (run.TotalSize > free) return NotEnoughSpace(run, where, free);
    return 0;
}

// ---- extraction ----

namespace {

// The reader's walk: where the next entry starts, and the entry it is reading.
struct ExtractWalk {
    int64_t next;
    const char* tempFolder; // for the self-delete helper; 0 when the system gives none
    sfx::SfxEntryHeader e;
    char path[PathCapacity]; // where the entry goes
    uint32_t checksum;       // the sum of its name and content bytes so far
    bool inContent;          // between a file's header and its checksum
    int64_t done;            // content bytes of that file read so far
};

// Builds w.path from the entry's folder (the output folder, or temp for the helper) and its name.
Code ReadEntryPath(ExtractRun& run, ExtractWalk& w) {
    const char* base = run.OutputFolder;
    if (w.e.IsSelfDeleteHelper) {
        if (!w.tempFolder) return Fail(run, osfs::ErrorNoFolder, run.OwnPath);
        base = w.tempFolder;
    }
    size_t baseLength = strlen(base);
    uint32_t length = uint32_t(w.e.NameLength);
    if (baseLength + length + 1 > sizeof w.path) return Fail(run, osfs::ErrorPathTooLong, base);
    memcpy(w.path, base, baseLength);
    char* name = w.path + baseLength;
    Code code = ReadName(run, name, length);
    if (code != 0) return code;
    name[length] = 0;
    // The longest path the stub's ANSI file calls take: a longer one is refused here, so that
    // every extractor of the archive answers alike, whatever its own system would take.
    int32_t limit = sfx::IsFolderEntry(w.e) ? sfx::MaxFolderPath : sfx::MaxPath;
    if (sfx::CharacterCount(w.path, baseLength + length, osfs::IsLeadByte) >= size_t(limit))
        return Fail(run, osfs::ErrorPathTooLong, w.path);
    w.checksum = sfx::ByteSum(name, length);
    return 0;
}

// Reads the stored checksum behind the entry and compares it with the sum of what was read.
Code CheckSum(ExtractRun& run, ExtractWalk& w) {
    uint8_t stored[sfx::ChecksumSize];
    if (!ReadNext(run, stored, sizeof stored)) return ReadFailure(run);
    if (sfx::GetU32(stored) != w.checksum)
        return Fail(run, osfs::ErrorChecksumMismatch, run.OwnPath);
    return 0;
}

Code NoMemory(ExtractRun& run, ExtractWalk& w) {
    return Fail(run, osfs::ErrorNotEnoughMemory, w.path);
}

// The next entry: a folder (its checksum read too) or the start of a file; no piece at the end.
Code ReadEntryPiece(ExtractRun& run, ExtractWalk& w, Piece** piece) {
    if (w.next >= run.fileSize) return 0;
    // The archive may have changed since the scan: check again what the walk relies on.
    bool end = false;
    Code code = ReadEntry(run, w.next, &w.e, &end);
    if (code != 0 || end) return code;
    // Every entry is read to its end: header, name, content, checksum.
    w.next += sfx::EntryHeaderSize + w.e.NameLength + sfx::ChecksumSize;
    if (!run.settings.Compressed) w.next += w.e.FileSize; // packed blocks add their own lengths
    code = ReadEntryPath(run, w);
    if (code != 0) return code;
    bool folder = sfx::IsFolderEntry(w.e);
    Piece* p = NewPiece(folder ? PieceFolder : PieceFileStart, uint32_t(strlen(w.path)));
    if (!p) return NoMemory(run, w);
    p->e = w.e;
    memcpy(p->Path(), w.path, p->length + 1);
    *piece = p;
    if (folder) {
        code = CheckSum(run, w);
        p->checked = code == 0;
        return code;
    }
    w.inContent = true;
    w.done = 0;
    return 0;
}

// Inflates the next packed block into a piece.
Code ReadPackedBlock(ExtractRun& run, ExtractWalk& w, Piece** piece) {
    int32_t rawLength, packedLength;
    Code code = ReadBlockHeader(run, w.e.FileSize - w.done, &rawLength, &packedLength);
    if (code != 0) return code;
    w.next += sfx::BlockHeaderSize + packedLength;
    if (!ReadNext(run, g_readBuffer, uint32_t(packedLength))) return ReadFailure(run);
    Piece* p = NewPiece(PieceData, uint32_t(rawLength));
    if (!p) return NoMemory(run, w);
    code = InflateBlock(g_readBuffer, uint32_t(packedLength), p->Bytes(), uint32_t(rawLength));
    if (code != 0) {
        FreePiece(p);
        return Fail(run, code, w.path);
    }
    *piece = p;
    return 0;
}

// Reads the next piece of a raw entry, at most the read buffer's size.
Code ReadRawPiece(ExtractRun& run, ExtractWalk& w, Piece** piece) {
    int64_t left = w.e.FileSize - w.done;
    uint32_t step = left < int64_t(sfx::MaxPackedBlock) ? uint32_t(left) : sfx::MaxPackedBlock;
    Piece* p = NewPiece(PieceData, step);
    if (!p) return NoMemory(run, w);
    if (!ReadNext(run, p->Bytes(), step)) {
        FreePiece(p);
        return ReadFailure(run);
    }
    *piece = p;
    return 0;
}

// The file's next bytes, block by block or piece by piece; after the last, its checksum.
Code ReadContentPiece(ExtractRun& run, ExtractWalk& w, Piece** piece) {
    if (w.done >= w.e.FileSize) {
        w.inContent = false;
        Code code = CheckSum(run, w);
        if (code != 0) return code;
        *piece = NewPiece(PieceFileEnd, 0);
        return *piece ? 0 : NoMemory(run, w);
    }
    Code code =
        run.settings.Compressed ? ReadPackedBlock(run, w, piece) : ReadRawPiece(run, w, piece);
    if (code != 0) return code;
    w.checksum += sfx::ByteSum((*piece)->Bytes(), (*piece)->length);
    w.done += (*piece)->length;
    return 0;
}

// Where a second walk starts: the first entry, an empty window (the archive may have changed
// since the scan), and the temporary folder for the self-delete helper.
void StartWalk(ExtractRun& run, ExtractWalk& w, char tempFolder[PathCapacity]) {
    w.next = run.payloadOffset + int64_t(sfx::SfxHeaderSize);
    w.inContent = false;
    w.tempFolder = GetTempFolder(run, false, tempFolder) ? tempFolder : 0;
    run.windowLength = 0;
}

// The next piece of a second walk.
Code ReadPiece(ExtractRun& run, ExtractWalk& w, Piece** piece) {
    return w.inContent ? ReadContentPiece(run, w, piece) : ReadEntryPiece(run, w, piece);
}

// The reader works on a copy of the run of its own: the archive, the settings, the folders and a
// detail text; it never touches the lists or the environment, which stay with the writer.
struct Reader {
    ExtractRun run;
    ExtractWalk w;
    char tempFolder[PathCapacity];
    PieceQueue* queue;
};

void StartReading(Reader& r, const ExtractRun& run, PieceQueue* queue) {
    memcpy(&r.run, &run, sizeof run);
    StartWalk(r.run, r.w, r.tempFolder); // while the copy still has the environment
    memset(&r.run.ExtractedFiles, 0, sizeof r.run.ExtractedFiles);
    memset(&r.run.CreatedFolders, 0, sizeof r.run.CreatedFolders);
    memset(&r.run.env, 0, sizeof r.run.env);
    r.queue = queue;
}

// Reads the next piece and hands it on, then ends the stream after the last entry or the first
// failure; false once the stream is over or the writer has stopped.
bool ReadStep(Reader& r) {
    Piece* piece = 0;
    Code code = ReadPiece(r.run, r.w, &piece);
    if (piece && !Push(*r.queue, piece)) return false;
    if (code == 0 && piece) return true;
    FinishStream(*r.queue, code, code != 0 ? r.run.detail : "");
    return false;
}

void ReadAll(void* reader) {
    while (ReadStep(*static_cast<Reader*>(reader))) {
    }
}

// Files up to this size, other than the program to run and the self-delete helper, go whole to
// the writer threads; larger ones are written on the extracting thread as they are inflated.
const int64_t PoolFileLimit = 1 << 20;

// Stands for "a writer thread failed": the pool's failure is then the run's.
const Code PoolFailed = 0xFFFFFFFFu;

// The writer's side: the file being written on this thread, if any, the small file being
// gathered for the writer threads, and what the writer threads hold.
struct Writer {
    Piece* file; // its start piece, which holds the path and the entry
    osfs::Handle out;
    bool replaced;    // a file of that name was there before
    WriterPool* pool; // 0: every file is written on this thread
    FileJob* job;
    uint32_t files;    // file entries met: the next one's place
    PathClaims claims; // the paths of the jobs handed over and not taken back
    // The first failure of a writer thread in archive order, once its job is taken back: with the
    // folders the run had made before that job, and its detail.
    bool poolFailed;
    Code failCode;
    uint32_t failFolders;
    char failDetail[DetailCapacity];
};

// Gives a complete file its time and attributes while it is open, so that both land on the file
// written, then closes it; a new file has the archive attribute alone already. A time or
// attribute that cannot be restored is a failure of its own: the file is not as it was stored.
// The file is closed in every case.
bool FinishOutput(osfs::Handle out, const char* path, const sfx::SfxEntryHeader& e, bool replaced) {
    bool ok = SetFileTimeFrom(out, e.FileTime);
    uint32_t attributes = uint32_t(e.Attributes);
    if (ok && (replaced || attributes != sfx::AttrArchive))
        ok = osfs::SetOpenFileAttributes(out, path, attributes);
    uint32_t code = osfs::LastError();
    osfs::Close(out);
    if (!ok) osfs::SetLastError(code);
    return ok;
}

// A read-only, hidden or system file of the same name refuses to be replaced until its
// attributes are cleared; only such a file costs that call.
osfs::Handle CreateOutput(const char* path, bool* replaced) {
    osfs::Handle h = osfs::CreateAlways(path);
    if (!h && osfs::LastError() == osfs::ErrorAccessDenied) {
        osfs::SetAttributes(path, 0);
        h = osfs::CreateAlways(path);
    }
    *replaced = h && osfs::LastError() == osfs::ErrorAlreadyExists;
    return h;
}

// On a writer thread: the whole of a small file. Nothing of the run is touched here.
Code WriteJob(FileJob* job, bool* created) {
    const char* path = job->start->Path();
    bool replaced = false;
    osfs::Handle out = CreateOutput(path, &replaced);
    *created = out != 0;
    bool ok = out != 0;
    for (Piece* p = job->data; ok && p; p = p->next)
        ok = osfs::Write(out, p->Bytes(), p->length);
    uint32_t code = 0;
    if (!ok) {
        code = osfs::LastError();
        osfs::Close(out);
    } else if (!FinishOutput(out, path, job->start->e, replaced)) {
        code = osfs::LastError();
        ok = false;
    }
    if (ok) return 0;
    return code != 0 ? code : osfs::ErrorUnknownFailure;
}

// A file this run created (or emptied and wrote) and that is not to stay.
void RemoveWritten(const char* path) {
    osfs::SetAttributes(path, 0);
    osfs::RemoveFile(path);
}

// Counts a written job into DoneSize, with one refresh per block as for the files written here.
void CountJob(ExtractRun& run, const FileJob* job) {
    run.DoneSize += job->writtenBytes;
    for (uint32_t i = 0; i < job->writtenPieces; ++i)
        if (run.env.RefreshProgress) run.env.RefreshProgress(run.env.context);
}

// The first failure of a writer thread in archive order becomes the run's.
void NotePoolFailure(Writer& wr, const FileJob* job, Code code) {
    wr.poolFailed = true;
    wr.failCode = code;
    wr.failFolders = job->foldersBefore;
    CopyText(wr.failDetail, DetailCapacity, job->start->Path());
}

// A job taken back from the writer threads, in archive order: a file they made goes on the
// list, and the first failure is the run's. One writer would not have started anything behind
// that failure: what the threads wrote there is removed again.
void TakeBack(ExtractRun& run, Writer& wr, FileJob* job) {
    const char* path = job->start->Path();
    Unclaim(wr.claims, path);
    if (wr.poolFailed) {
        if (job->created) RemoveWritten(path);
    } else if (job->created && !AppendText(run.ExtractedFiles, path)) {
        RemoveWritten(path);
        NotePoolFailure(wr, job, osfs::ErrorNotEnoughMemory);
    } else if (job->code != 0) {
        NotePoolFailure(wr, job, job->code);
    } else {
        CountJob(run, job);
    }
    FreeJob(job);
}

// Takes back the jobs the writer threads have finished, in archive order; false once one of
// them failed.
bool FollowPool(ExtractRun& run, Writer& wr) {
    if (!wr.pool) return true;
    while (FileJob* job = TakeFinished(*wr.pool))
        TakeBack(run, wr, job);
    return !wr.poolFailed;
}

// Waits until the writer threads have written every file handed to them, so that this thread can
// go on with what must come after them; PoolFailed when one of them failed.
Code FlushPool(ExtractRun& run, Writer& wr) {
    if (!wr.pool) return 0;
    while (!WaitIdle(*wr.pool, 30))
        Pump(run);
    return FollowPool(run, wr) ? 0 : PoolFailed;
}

// Before an entry at path: the files handed to the writer threads at that path, below it or
// above it are finished first, so that the entry meets what one writer would have left.
Code AfterClaimsOn(ExtractRun& run, Writer& wr, const char* path) {
    return wr.pool && Touches(wr.claims, path) ? FlushPool(run, wr) : 0;
}

// An existing folder gets the entry's attributes. The writer threads may still fail on a file
// before it, and then one writer would not have touched it: so they finish first.
Code SetFolderAttributes(ExtractRun& run, Writer& wr, const char* path, uint32_t attributes) {
    if (osfs::GetAttributes(path) == attributes) return 0;
    Code code = FlushPool(run, wr);
    if (code != 0) return code;
    if (!osfs::SetAttributes(path, attributes)) return SystemFailure(run, path);
    return 0;
}

Code WriteFolder(ExtractRun& run, Writer& wr, Piece* p) {
    Code code = AfterClaimsOn(run, wr, p->Path());
    if (code != 0) return code;
    bool made = false;
    code = MakeNewFolder(run, p->Path(), &made);
    if (code == 0 && p->checked) {
        // A folder made just now has the attributes a folder starts with.
        uint32_t attributes = uint32_t(p->e.Attributes);
        if (!made)
            code = SetFolderAttributes(run, wr, p->Path(), attributes);
        else if (attributes != sfx::AttrFolder && !osfs::SetAttributes(p->Path(), attributes))
            code = SystemFailure(run, p->Path());
    }
    Pump(run);
    return code; // a folder whose checksum failed: its failure comes next
}

// A file written on this thread. Every earlier file is finished before it starts; its path goes
// on the list once the file is there.
Code StartFile(ExtractRun& run, Writer& wr, Piece* p) {
    Code code = FlushPool(run, wr);
    if (code != 0) {
        FreePiece(p);
        return code;
    }
    wr.file = p;
    const char* path = p->Path();
    if (p->e.IsExecutableFile) CopyText(run.ExecutablePath, PathCapacity, path);
    wr.out = CreateOutput(path, &wr.replaced);
    if (!wr.out) return SystemFailure(run, path);
    if (p->e.IsSelfDeleteHelper) {
        CopyText(run.HelperPath, PathCapacity, path);
    } else if (!AppendText(run.ExtractedFiles, path)) {
        osfs::Close(wr.out);
        wr.out = 0;
        RemoveWritten(path);
        return Fail(run, osfs::ErrorNotEnoughMemory, path);
    }
    return 0;
}

Code WriteData(ExtractRun& run, Writer& wr, Piece* p) {
    if (!osfs::Write(wr.out, p->Bytes(), p->length)) return SystemFailure(run, wr.file->Path());
    run.DoneSize += p->length;
    if (run.env.RefreshProgress) run.env.RefreshProgress(run.env.context);
    Pump(run);
    return 0;
}

// Closes the file written on this thread; one that failed keeps the time and attributes its
// creation gave it. It is closed on every way out, so that the clean-up of a run can delete it.
Code EndFile(ExtractRun& run, Writer& wr, bool complete) {
    if (!wr.file) return 0;
    Code code = 0;
    if (!complete || !wr.out) // not written to its end, or not even created
        osfs::Close(wr.out);
    else if (!FinishOutput(wr.out, wr.file->Path(), wr.file->e, wr.replaced))
        code = SystemFailure(run, wr.file->Path());
    FreePiece(wr.file);
    wr.file = 0;
    wr.out = 0;
    return code;
}

bool ForPool(const Writer& wr, const sfx::SfxEntryHeader& e) {
    return wr.pool && e.FileSize <= PoolFileLimit && !e.IsExecutableFile && !e.IsSelfDeleteHelper;
}

// A small file complete with its checksum goes to the writer threads, in archive order, once no
// earlier file they hold is in its way.
Code HandOverJob(ExtractRun& run, Writer& wr) {
    FileJob* job = wr.job;
    wr.job = 0;
    const char* path = job->start->Path();
    Code code = AfterClaimsOn(run, wr, path);
    if (code == 0 && !Claim(wr.claims, path)) code = Fail(run, osfs::ErrorNotEnoughMemory, path);
    if (code != 0) {
        FreeJob(job);
        return code;
    }
    job->foldersBefore = run.CreatedFolders.count;
    while (!HandOver(*wr.pool, job, 30)) {
        FollowPool(run, wr);
        Pump(run);
    }
    return 0;
}

// The gathered small file written here instead, as far as it was read, once the files before it
// are written: one whose checksum failed, or one in more blocks than a gathered file may hold
// (each piece costs its own memory; the maker writes one block for such a file).
Code WriteGatheredHere(ExtractRun& run, Writer& wr) {
    FileJob* job = wr.job;
    wr.job = 0;
    Piece* start = job->start;
    job->start = 0; // StartFile keeps it
    Code code = StartFile(run, wr, start);
    for (Piece* p = job->data; code == 0 && p; p = p->next)
        code = WriteData(run, wr, p);
    FreeJob(job);
    return code;
}

// Data pieces a gathered file may hold before it is written here instead: with every block
// holding at least one byte, a gathered file then takes at most its size and that many pieces.
const uint32_t GatherPieces = 64;

Code WritePiece(ExtractRun& run, Writer& wr, Piece* p) {
    Code code = 0;
    switch (p->kind) {
    case PieceFolder:
        code = WriteFolder(run, wr, p);
        break;
    case PieceFileStart:
        ++wr.files;
        if (!ForPool(wr, p->e)) return StartFile(run, wr, p); // the piece stays with the file
        wr.job = NewJob(p, wr.files - 1);
        if (wr.job) return 0;
        code = Fail(run, osfs::ErrorNotEnoughMemory, p->Path());
        break;
    case PieceData:
        if (wr.job && wr.job->pieces < GatherPieces) {
            AddData(wr.job, p);
            return 0;
        }
        if (wr.job) code = WriteGatheredHere(run, wr);
        if (code == 0) code = WriteData(run, wr, p);
        break;
    case PieceFileEnd:
        if (wr.job)
            code = HandOverJob(run, wr);
        else
            code = EndFile(run, wr, true);
        break;
    }
    FreePiece(p);
    return code;
}

// The end of the stream: the reader's code, after the file it was reading is written as far as
// it got.
Code EndOfStream(ExtractRun& run, Writer& wr, const PieceQueue& q) {
    if (q.code == 0) return 0;
    Code code = wr.job ? WriteGatheredHere(run, wr) : 0;
    if (code != 0) return code;
    CopyText(run.detail, DetailCapacity, q.detail);
    return q.code;
}

// Removes the folders the run made after the first n it made, last first: they came behind a
// failure, and hold nothing of the run's any more.
void RemoveFoldersAfter(ExtractRun& run, uint32_t n) {
    uint32_t behind = run.CreatedFolders.count - n;
    const char* d = PreviousText(run.CreatedFolders, 0);
    for (uint32_t i = 0; i < behind && d; ++i, d = PreviousText(run.CreatedFolders, d))
        RemoveFolderTree(d);
    DropLastTexts(run.CreatedFolders, behind);
}

// Every writer thread finishes its file and every job is taken back. A failure of theirs comes
// before any of this thread's in archive order, and gives the run its code: what was made behind
// it, files and folders, is removed again.
Code EndPool(ExtractRun& run, Writer& wr, Code code) {
    if (!wr.pool) return code;
    FlushPool(run, wr);
    StopPool(*wr.pool); // its writers have ended
    FollowPool(run, wr);
    if (!wr.poolFailed) return code;
    RemoveFoldersAfter(run, wr.failFolders);
    CopyText(run.detail, DetailCapacity, wr.failDetail);
    return wr.failCode;
}

// Writes the pieces in archive order until the stream ends or a piece fails: the code is the
// first failure in archive order, the reader's or a writer's. Without a reader thread
// (sameThread) this thread reads each piece when the queue is empty.
Code WriteAll(ExtractRun& run, PieceQueue& q, Reader* sameThread, WriterPool* pool) {
    Writer wr;
    memset(&wr, 0, sizeof wr);
    wr.pool = pool;
    Code code = 0;
    while (code == 0) {
        if (!FollowPool(run, wr)) break;
        bool end = false;
        Piece* p = Pop(q, 30, &end);
        if (end) {
            code = EndOfStream(run, wr, q);
            break;
        }
        if (!p) { // the reader is still at work: keep the window answering meanwhile
            if (sameThread)
                ReadStep(*sameThread);
            else
                Pump(run);
            continue;
        }
        code = WritePiece(run, wr, p);
    }
    EndFile(run, wr, false);
    FreeJob(wr.job);
    code = EndPool(run, wr, code);
    FreeClaims(wr.claims);
    return code;
}

int WriterCount(const ExtractRun& run) {
    if (run.WriterThreads > 0) return run.WriterThreads - 1;
    int processors = int(osfs::ProcessorCount());
    return processors < 2 ? 0 : processors < MaxWriters ? processors : MaxWriters;
}

} // namespace

Code ExtractPass(ExtractRun& run) {
    PieceQueue q;
    Reader reader;
    StartReading(reader, run, &q);
    osfs::Thread thread = 0;
    if (InitQueue(q, true)) thread = osfs::StartThread(ReadAll, &reader);
    if (!thread) { // one thread does both, a piece at a time
        ReleaseQueue(q);
        InitQueue(q, false);
    }
    WriterPool pool;
    int writers = WriterCount(run);
    bool pooled = writers > 0 && StartPool(pool, writers, WriteJob);
    Code code = WriteAll(run, q, thread ? 0 : &reader, pooled ? &pool : 0);
    if (pooled) ReleasePool(pool);
    StopReader(q);
    if (thread) osfs::JoinThread(thread);
    ReleaseQueue(q);
    return code;
}

// The reader's walk alone, on this thread: every block inflated and every checksum compared, each
// piece dropped as soon as it is read, nothing written.
Code TestPass(ExtractRun& run) {
    ExtractWalk w;
    char tempFolder[PathCapacity];
    StartWalk(run, w, tempFolder);
    for (;;) {
        Piece* piece = 0;
        Code code = ReadPiece(run, w, &piece);
        if (!piece) return code;
        if (piece->kind == PieceData) run.DoneSize += piece->length;
        FreePiece(piece);
        if (code != 0) return code;
    }
}

Code ExtractIntoOutputFolder(ExtractRun& run) {
    Code code = CheckFreeSpace(run);
    if (code != 0) return code;
    code = MakeFolder(run, run.OutputFolder);
    if (code != 0) return code;
    return ExtractPass(run);
}

Code ExtractArchive(ExtractRun& run) {
    Code code = ScanPass(run);
    if (code != 0) return code;
    ResolveOutputFolder(run);
    return ExtractIntoOutputFolder(run);
}

// ---- clean-up ----

namespace {

// A file or folder may still be in use for a moment after the program has ended (a console keeps
// its working folder, a child process still holds a file): the clean-up tries such a one again,
// for about two seconds in all. A folder that still holds files, something already gone, or
// what is no file of the run's (a pipe, a link the POSIX side will not follow), is not tried again.
const uint32_t RetryPauseMs = 100;
const int RetryPauses = 20;

struct Patience {
    int pausesLeft;
};

bool TryAgain(Patience& patience, uint32_t error) {
    if (error == osfs::ErrorDirNotEmpty || error == osfs::ErrorFileNotFound ||
        error == osfs::ErrorPathNotFound || error == osfs::ErrorNotAFile ||
        error == osfs::ErrorLinkInPath || patience.pausesLeft <= 0)
        return false;
    --patience.pausesLeft;
    osfs::Pause(RetryPauseMs);
    return true;
}

void RemoveFilePatiently(const char* path, Patience& patience) {
    do {
        osfs::SetAttributes(path, 0);
        if (osfs::RemoveFile(path)) return;
    } while (TryAgain(patience, osfs::LastError()));
}

void RemoveFolderPatiently(const char* path, Patience& patience) {
    do {
        osfs::SetAttributes(path, 0);
        if (osfs::RemoveFolder(path)) return; // fails, and is meant to, while files remain
    } while (TryAgain(patience, osfs::LastError()));
}

struct TreeWalk {
    char path[PathCapacity]; // the folder being walked, ending in "\"
    Patience* patience;
};

void WalkFolder(TreeWalk& walk);

void VisitEntry(void* context, const osfs::DirEntry& entry) {
    TreeWalk& walk = *static_cast<TreeWalk*>(context);
    const uint32_t skipped = sfx::AttrHidden | sfx::AttrSystem | sfx::AttrVolumeLabel;
    if ((entry.attributes & sfx::AttrFolder) == 0 || (entry.attributes & skipped) != 0) return;
    if (strcmp(entry.name, ".") == 0 || strcmp(entry.name, "..") == 0) return;
    size_t n = strlen(walk.path);
    if (!AppendTo(walk.path, sizeof walk.path, entry.name, strlen(entry.name)) ||
        !WithDelimiter(walk.path, sizeof walk.path)) {
        walk.path[n] = 0;
        return;
    }
    WalkFolder(walk);
    walk.path[n] = 0;
}

void WalkFolder(TreeWalk& walk) {
    osfs::ListFolder(walk.path, VisitEntry, &walk);
    size_t n = strlen(walk.path);
    DropDelimiter(walk.path);
    RemoveFolderPatiently(walk.path, *walk.patience);
    walk.path[n - 1] = '\\';
    walk.path[n] = 0;
}

void RemoveTree(const char* folder, Patience& patience) {
    if (IsBlank(folder)) return;
    TreeWalk walk;
    walk.patience = &patience;
    if (!CopyText(walk.path, sizeof walk.path, folder) || !WithDelimiter(walk.path, PathCapacity))
        return;
    WalkFolder(walk);
}

} // namespace

void RemoveFolderTree(const char* folder) {
    Patience patience = {RetryPauses};
    RemoveTree(folder, patience);
}

void CleanUp(ExtractRun& run, Code code) {
    if (run.settings.ExtractionMode == sfx::ModeExtractAndRun) RemoveExtracted(run);
    if (code != 0 && run.HelperPath[0] != 0) {
        Patience patience = {RetryPauses};
        RemoveFilePatiently(run.HelperPath, patience);
        run.HelperPath[0] = 0;
    }
}

void RemoveExtracted(ExtractRun& run) {
    Patience patience = {RetryPauses}; // shared by everything this clean-up removes
    for (const char* f = NextText(run.ExtractedFiles, 0); f; f = NextText(run.ExtractedFiles, f))
        RemoveFilePatiently(f, patience);
    for (const char* d = PreviousText(run.CreatedFolders, 0); d;
         d = PreviousText(run.CreatedFolders, d))
        RemoveTree(d, patience);
}

} // namespace stub
