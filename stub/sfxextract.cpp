// The extractor's walk, folder rules, extraction and clean-up (see sfxextract.h).
#include "sfxextract.h"

#include <stdlib.h>
#include <string.h>

#include <zlib.h>

#include "bytereader.h"
#include "sfxpath.h"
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

bool ReadAt(ExtractRun& run, int64_t position, void* buffer, uint32_t count) {
    return osfs::Seek(run.archive, position) && osfs::Read(run.archive, buffer, count);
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
// its folder refuses the archive.
Code ReadName(ExtractRun& run, char* name, uint32_t length) {
    if (!osfs::Read(run.archive, name, length)) return ReadFailure(run);
    if (!sfx::IsSafeEntryName(name, length, osfs::IsLeadByte))
        return Fail(run, osfs::ErrorDamagedArchive, run.OwnPath);
    return 0;
}

// Reads the block header at the current position. Negative lengths would walk backwards (and
// forever), a block that gives more than the left bytes of its file contradicts the file's size,
// and a packed block must fit into the read buffer.
Code ReadBlockHeader(ExtractRun& run, int64_t left, int32_t* rawLength, int32_t* packedLength) {
    uint8_t raw[sfx::BlockHeaderSize];
    if (!osfs::Read(run.archive, raw, sizeof raw)) return ReadFailure(run);
    sfx::DecodeBlockHeader(raw, rawLength, packedLength);
    if (*rawLength < 0 || *packedLength < 0 || *rawLength > left)
        return Fail(run, osfs::ErrorDamagedArchive, run.OwnPath);
    if (uint32_t(*packedLength) > sfx::MaxPackedBlock)
        return Fail(run, osfs::ErrorBlockTooLarge, run.OwnPath);
    return 0;
}

// Inflates one packed block into out, which holds exactly rawLength bytes. A block that ends
// early, or that would give more than rawLength bytes, is damaged.
bool InflateBlock(const uint8_t* packed, uint32_t packedLength, uint8_t* out, uint32_t rawLength) {
    z_stream z;
    memset(&z, 0, sizeof z);
    if (inflateInit(&z) != Z_OK) return false;
    z.next_in = const_cast<uint8_t*>(packed);
    z.avail_in = packedLength;
    z.next_out = out;
    z.avail_out = rawLength;
    int r = inflate(&z, Z_FINISH);
    bool ok = r == Z_STREAM_END && z.total_out == rawLength;
    inflateEnd(&z);
    return ok;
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
        if (!osfs::Seek(run.archive, *position)) return ReadFailure(run);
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

Code MakeFolder(ExtractRun& run, const char* path) {
    char folder[PathCapacity];
    if (!CopyText(folder, sizeof folder, path)) return Fail(run, osfs::ErrorPathTooLong, path);
    DropDelimiter(folder);
    if (IsBlank(folder) || sfx::IsFolder(folder)) return 0;
    if (!sfx::ForceFolders(folder, osfs::IsLeadByte)) return SystemFailure(run, folder);
    AppendText(run.CreatedFolders, folder); // without memory for it, it only stays after a run
    return 0;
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

// The second walk's state: where the next entry starts, and the entry it is writing.
struct ExtractWalk {
    int64_t next;
    char tempFolder[PathCapacity]; // for the self-delete helper, found once
    bool haveTemp;
    sfx::SfxEntryHeader e;
    char path[PathCapacity]; // where the entry goes
    uint32_t checksum;       // the sum of its name and content bytes so far
    bool write;              // false: every byte is read and checked, nothing is written
};

// Builds w.path from the entry's folder (the output folder, or temp for the helper) and its name.
Code ReadEntryPath(ExtractRun& run, ExtractWalk& w) {
    const char* base = run.OutputFolder;
    if (w.e.IsSelfDeleteHelper) {
        if (!w.haveTemp && !GetTempFolder(run, false, w.tempFolder))
            return Fail(run, osfs::ErrorNoFolder, run.OwnPath);
        w.haveTemp = true;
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
    w.checksum = sfx::ByteSum(name, length);
    return 0;
}

// Reads the stored checksum behind the entry and compares it with the sum of what was read.
Code CheckSum(ExtractRun& run, ExtractWalk& w) {
    uint8_t stored[sfx::ChecksumSize];
    if (!osfs::Read(run.archive, stored, sizeof stored)) return ReadFailure(run);
    if (sfx::GetU32(stored) != w.checksum)
        return Fail(run, osfs::ErrorChecksumMismatch, run.OwnPath);
    return 0;
}

Code ExtractFolderEntry(ExtractRun& run, ExtractWalk& w) {
    Code code = w.write ? MakeFolder(run, w.path) : 0;
    if (code == 0) code = CheckSum(run, w);
    if (code == 0 && w.write && !osfs::SetAttributes(w.path, uint32_t(w.e.Attributes)))
        code = SystemFailure(run, w.path);
    Pump(run);
    return code;
}

// Inflates the next packed block into out (none: only checked); *step is the bytes it gave.
Code CopyPackedBlock(ExtractRun& run, ExtractWalk& w, int64_t done, osfs::Handle out,
                     uint32_t* step) {
    int32_t rawLength, packedLength;
    Code code = ReadBlockHeader(run, w.e.FileSize - done, &rawLength, &packedLength);
    if (code != 0) return code;
    w.next += sfx::BlockHeaderSize + packedLength;
    if (!osfs::Read(run.archive, g_readBuffer, uint32_t(packedLength))) return ReadFailure(run);
    uint8_t* inflated = static_cast<uint8_t*>(malloc(rawLength ? rawLength : 1));
    if (!inflated) return Fail(run, osfs::ErrorNotEnoughMemory, w.path);
    if (!InflateBlock(g_readBuffer, uint32_t(packedLength), inflated, uint32_t(rawLength))) {
        free(inflated);
        return Fail(run, osfs::ErrorBlockDoesNotInflate, w.path);
    }
    bool written = !out || osfs::Write(out, inflated, uint32_t(rawLength));
    w.checksum += sfx::ByteSum(inflated, uint32_t(rawLength));
    free(inflated);
    if (!written) return SystemFailure(run, w.path);
    *step = uint32_t(rawLength);
    return 0;
}

// Copies the next piece of a raw entry (at most the read buffer) into out (none: only read);
// *step is its size.
Code CopyRawPiece(ExtractRun& run, ExtractWalk& w, int64_t done, osfs::Handle out, uint32_t* step) {
    int64_t left = w.e.FileSize - done;
    *step = left < int64_t(sfx::MaxPackedBlock) ? uint32_t(left) : sfx::MaxPackedBlock;
    if (!osfs::Read(run.archive, g_readBuffer, *step)) return ReadFailure(run);
    if (out && !osfs::Write(out, g_readBuffer, *step)) return SystemFailure(run, w.path);
    w.checksum += sfx::ByteSum(g_readBuffer, *step);
    return 0;
}

// Writes the entry's content into out, block by block or piece by piece, then checks its sum.
Code WriteContent(ExtractRun& run, ExtractWalk& w, osfs::Handle out) {
    int64_t done = 0;
    while (w.e.FileSize > done) {
        uint32_t step = 0;
        Code code = run.settings.Compressed ? CopyPackedBlock(run, w, done, out, &step)
                                            : CopyRawPiece(run, w, done, out, &step);
        if (code != 0) return code;
        run.DoneSize += step;
        done += step;
        if (run.env.RefreshProgress) run.env.RefreshProgress(run.env.context);
        Pump(run);
    }
    return CheckSum(run, w);
}

Code ExtractFileEntry(ExtractRun& run, ExtractWalk& w) {
    if (!w.write) return WriteContent(run, w, 0);
    if (w.e.IsExecutableFile) CopyText(run.ExecutablePath, PathCapacity, w.path);
    if (w.e.IsSelfDeleteHelper) {
        CopyText(run.HelperPath, PathCapacity, w.path);
    } else if (!AppendText(run.ExtractedFiles, w.path)) {
        return Fail(run, osfs::ErrorNotEnoughMemory, w.path);
    }
    osfs::SetAttributes(w.path, 0); // a read-only, hidden or system file may be replaced
    osfs::Handle out = osfs::CreateAlways(w.path);
    if (!out) return SystemFailure(run, w.path);
    // The output file is closed on every way out, so that the clean-up of a run can delete it.
    // A time or attribute that cannot be restored is a failure of its own: the file is not as
    // it was stored.
    Code code = WriteContent(run, w, out);
    if (code == 0 && !SetFileTimeFrom(out, w.e.FileTime)) code = SystemFailure(run, w.path);
    osfs::Close(out);
    if (code == 0 && !osfs::SetAttributes(w.path, uint32_t(w.e.Attributes)))
        code = SystemFailure(run, w.path);
    return code;
}

// One entry whose header is read: its path, then the folder or the file.
Code ExtractEntry(ExtractRun& run, ExtractWalk& w) {
    // Every entry is read to its end: header, name, content, checksum.
    w.next += sfx::EntryHeaderSize + w.e.NameLength + sfx::ChecksumSize;
    if (!run.settings.Compressed) w.next += w.e.FileSize; // packed blocks add their own lengths
    Code code = ReadEntryPath(run, w);
    if (code != 0) return code;
    return sfx::IsFolderEntry(w.e) ? ExtractFolderEntry(run, w) : ExtractFileEntry(run, w);
}

} // namespace

namespace {
Code SecondWalk(ExtractRun& run, bool write) {
    ExtractWalk w;
    w.haveTemp = false;
    w.write = write;
    w.next = run.payloadOffset + int64_t(sfx::SfxHeaderSize);
    bool end = false;
    while (!end && w.next < run.fileSize) {
        // The archive may have changed since the scan: check again what the walk relies on.
        Code code = ReadEntry(run, w.next, &w.e, &end);
        if (code == 0 && !end) code = ExtractEntry(run, w);
        if (code != 0) return code;
    }
    return 0;
}
} // namespace

Code ExtractPass(ExtractRun& run) {
    return SecondWalk(run, true);
}

Code TestPass(ExtractRun& run) {
    return SecondWalk(run, false);
}

Code ExtractArchive(ExtractRun& run) {
    Code code = ScanPass(run);
    if (code != 0) return code;
    ResolveOutputFolder(run);
    code = CheckFreeSpace(run);
    if (code != 0) return code;
    code = MakeFolder(run, run.OutputFolder);
    if (code != 0) return code;
    return ExtractPass(run);
}

// ---- clean-up ----

namespace {

// A file or folder may still be in use for a moment after the program has ended (a console keeps
// its working folder, a child process still holds a file): the clean-up tries such a one again,
// for about two seconds in all. A folder that still holds files, or something already gone, is
// not tried again.
const uint32_t RetryPauseMs = 100;
const int RetryPauses = 20;

struct Patience {
    int pausesLeft;
};

bool TryAgain(Patience& patience, uint32_t error) {
    if (error == osfs::ErrorDirNotEmpty || error == osfs::ErrorFileNotFound ||
        error == osfs::ErrorPathNotFound || patience.pausesLeft <= 0)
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
