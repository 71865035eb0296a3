// The extractor's walk, folder rules, extraction and clean-up (see sfxextract.h).
#include "sfxextract.h"

#include <stdlib.h>
#include <string.h>

#include <zlib.h>

#include "bytereader.h"
#include "u_shared.h"

namespace stub {

namespace {

// Receives packed blocks and raw pieces. Static, so it comes with the program image and costs no
// heap; an archive never needs more at once.
uint8_t g_readBuffer[sfx::MaxPackedBlock];

const uint32_t ErrorGenFailure = 31;

bool IsLead(uint8_t c) {
    return osfs::IsLeadByte(c);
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
    return Fail(run, code != 0 ? code : osfs::ErrorHandleEof, run.OwnPath);
}

// A failed system call on an output path: its own code, never 0.
Code SystemFailure(ExtractRun& run, const char* path) {
    uint32_t code = osfs::LastError();
    return Fail(run, code != 0 ? code : ErrorGenFailure, path);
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

bool IsSeparator(char c) {
    return c == '\\' || c == '/';
}

// Length of the parent of path (without its trailing separator); path has none of its own.
// Returns the full length when path has no separator.
size_t ParentLength(const char* path, size_t length) {
    size_t last = length; // no separator seen
    for (size_t i = 0; i < length; ++i) {
        uint8_t c = static_cast<uint8_t>(path[i]);
        if (IsLead(c) && i + 1 < length) {
            ++i;
            continue;
        }
        if (IsSeparator(path[i])) last = i;
    }
    if (last == length) return length;
    // Keep the separator of a root ("C:\" or "\") so that the parent of "C:\x" is "C:\".
    if (last == 0 || (last == 2 && path[1] == ':')) return last + 1;
    return last;
}

bool IsFolder(const char* path) {
    uint32_t a = osfs::GetAttributes(path);
    return a != osfs::InvalidAttributes && (a & sfx::AttrFolder) != 0;
}

// Creates path and every missing parent. path has no trailing separator and is modified in place
// while the parents are made, then restored.
bool ForceFolders(char* path) {
    size_t n = strlen(path);
    if (n < 3 || IsFolder(path)) return true;
    // A root is its own parent (ParentLength gives the whole path): nothing above it to make.
    size_t parent = ParentLength(path, n);
    if (parent < n) {
        char saved = path[parent];
        path[parent] = 0;
        bool ok = ForceFolders(path);
        path[parent] = saved;
        if (!ok) return false;
    }
    return osfs::CreateFolder(path);
}

// Reads a header at the current position and checks what both walks rely on: positive name
// lengths, no negative sizes, and that a folder carries no data.
enum HeaderCheck { HeaderEnd, HeaderEntry, HeaderDamaged };
HeaderCheck CheckHeader(const sfx::SfxEntryHeader& e) {
    if (sfx::IsEndRecord(e)) return HeaderEnd;
    if (e.NameLength <= 0 || e.FileSize < 0) return HeaderDamaged;
    if (sfx::IsFolderEntry(e) && e.FileSize != 0) return HeaderDamaged;
    return HeaderEntry;
}

bool ReadEntryHeader(ExtractRun& run, int64_t position, sfx::SfxEntryHeader* e) {
    uint8_t raw[sfx::EntryHeaderSize];
    if (!ReadAt(run, position, raw, sizeof raw)) return false;
    sfx::DecodeEntryHeader(raw, e);
    return true;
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

void SetFileTimeFrom(osfs::Handle h, int32_t fileTime) {
    sfx::LocalTime t;
    if (sfx::LocalFromDosTime(static_cast<uint32_t>(fileTime), &t)) osfs::SetLastWriteTime(h, t);
}

} // namespace

// ---- text helpers ----

bool EndsWithDelimiter(const char* text, size_t length) {
    bool lastIsDelimiter = false;
    for (size_t i = 0; i < length; ++i) {
        uint8_t c = static_cast<uint8_t>(text[i]);
        if (IsLead(c) && i + 1 < length) {
            ++i;
            lastIsDelimiter = false;
            continue;
        }
        lastIsDelimiter = c == '\\';
    }
    return lastIsDelimiter;
}

bool EnsureDelimiter(char* text, size_t capacity) {
    size_t n = strlen(text);
    if (EndsWithDelimiter(text, n)) return true;
    if (n + 2 > capacity) return false;
    text[n] = '\\';
    text[n + 1] = 0;
    return true;
}

void RemoveDelimiter(char* text) {
    size_t n = strlen(text);
    if (EndsWithDelimiter(text, n)) text[n - 1] = 0;
}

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
    if (!CopyText(run.OwnPath, PathCapacity, ownPath))
        return Fail(run, osfs::ErrorFilenameTooLong, "");
    run.archive = osfs::OpenRead(run.OwnPath);
    if (!run.archive) return SystemFailure(run, run.OwnPath);
    run.fileSize = osfs::Size(run.archive);
    if (run.fileSize < 0) return SystemFailure(run, run.OwnPath);
    run.payloadOffset = sfx::FindPayloadOffset(ReadArchive, &run);
    if (run.payloadOffset == 0 || run.fileSize <= run.payloadOffset + int64_t(sfx::SfxHeaderSize))
        return Fail(run, osfs::ErrorHandleEof, run.OwnPath);
    uint8_t raw[sfx::SfxHeaderSize];
    if (!ReadAt(run, run.payloadOffset, raw, sizeof raw)) return ReadFailure(run);
    sfx::DecodeSfxHeader(raw, &run.settings);
    return 0;
}

void CloseArchive(ExtractRun& run) {
    osfs::Close(run.archive);
    run.archive = 0;
}

Code ScanPass(ExtractRun& run) {
    int64_t position = run.payloadOffset + int64_t(sfx::SfxHeaderSize);
    run.TotalSize = 0;
    bool sawEnd = false, sawHelper = false;
    char name[PathCapacity];
    while (position >= 0 && position < run.fileSize) {
        sfx::SfxEntryHeader e;
        if (!ReadEntryHeader(run, position, &e)) return ReadFailure(run);
        HeaderCheck check = CheckHeader(e);
        if (check == HeaderEnd) {
            sawEnd = true;
            break;
        }
        if (check == HeaderDamaged) return Fail(run, osfs::ErrorInvalidData, run.OwnPath);
        // Every name is looked at before anything is written: one that would leave its folder
        // refuses the whole archive.
        if (uint32_t(e.NameLength) >= PathCapacity)
            return Fail(run, osfs::ErrorFilenameTooLong, run.OwnPath);
        if (position + sfx::EntryHeaderSize + e.NameLength > run.fileSize) break; // cut off
        if (!osfs::Read(run.archive, name, uint32_t(e.NameLength))) return ReadFailure(run);
        if (!sfx::IsSafeEntryName(name, uint32_t(e.NameLength), osfs::IsLeadByte))
            return Fail(run, osfs::ErrorInvalidData, run.OwnPath);
        if (e.IsSelfDeleteHelper) {
            if (sawHelper || !IsHelperEntry(e, name))
                return Fail(run, osfs::ErrorInvalidData, run.OwnPath);
            sawHelper = true;
        }
        position += sfx::EntryHeaderSize + e.NameLength;
        if (run.settings.Compressed) {
            int64_t done = 0;
            while (position >= 0 && position < run.fileSize && e.FileSize > done) {
                uint8_t raw[sfx::BlockHeaderSize];
                if (!ReadAt(run, position, raw, sizeof raw)) return ReadFailure(run);
                int32_t rawLength, packedLength;
                sfx::DecodeBlockHeader(raw, &rawLength, &packedLength);
                // Negative lengths would walk backwards (and forever); blocks that give more than
                // the file holds contradict its size.
                if (rawLength < 0 || packedLength < 0 || done + rawLength > e.FileSize)
                    return Fail(run, osfs::ErrorInvalidData, run.OwnPath);
                if (uint32_t(packedLength) > sfx::MaxPackedBlock)
                    return Fail(run, osfs::ErrorNotEnoughMemory, run.OwnPath);
                done += rawLength;
                position += sfx::BlockHeaderSize + int64_t(packedLength);
            }
        } else {
            position += e.FileSize;
        }
        position += sfx::ChecksumSize;
        run.TotalSize += e.FileSize;
        Pump(run);
    }
    if (run.TotalSize == 0 || !sawEnd) return Fail(run, osfs::ErrorInvalidData, run.OwnPath);
    return 0;
}

// ---- folders ----

bool GetTempFolder(const ExtractRun& run, bool withSubfolder, char out[PathCapacity]) {
    out[0] = 0;
    bool ok = run.env.TempPath && run.env.TempPath(run.env.context, out, PathCapacity) &&
              EnsureDelimiter(out, PathCapacity);
    if (ok && withSubfolder) {
        char id[sfx::ArchiveIdChars + 1];
        sfx::ArchiveIdText(run.settings, id);
        ok = AppendTo(out, PathCapacity, "~sfx", 4) &&
             AppendTo(out, PathCapacity, id, strlen(id)) && EnsureDelimiter(out, PathCapacity);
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
    if (!ok || !EnsureDelimiter(out, PathCapacity)) out[0] = 0;
}

void MakeFolder(ExtractRun& run, const char* path) {
    char folder[PathCapacity];
    if (!CopyText(folder, sizeof folder, path)) return;
    RemoveDelimiter(folder);
    if (IsBlank(folder)) return;
    if (IsFolder(folder)) return;
    if (ForceFolders(folder)) AppendText(run.CreatedFolders, folder);
}

Code CheckFreeSpace(ExtractRun& run) {
    // A shell folder or temp path the system does not give, or an expansion that failed, leaves
    // nothing to extract into; never fall back to some other folder.
    if (run.OutputFolder[0] == 0) return Fail(run, osfs::ErrorPathNotFound, run.OwnPath);
    char full[PathCapacity];
    if (!osfs::FullPath(run.OutputFolder, full, sizeof full))
        return SystemFailure(run, run.OutputFolder);
    memcpy(run.OutputFolder, full, sizeof full);

    // With a drive letter the free space of its root counts. Without one (a network share, or a
    // POSIX path natively) ask for the folder itself, or its nearest existing parent, since the
    // folder may not be created yet.
    char where[PathCapacity];
    int64_t free = -1;
    if (full[0] != 0 && full[1] == ':') {
        char letter = full[0];
        if (letter >= 'a' && letter <= 'z') letter = char(letter - 'a' + 'A');
        where[0] = letter;
        where[1] = ':';
        where[2] = '\\';
        where[3] = 0;
        free = osfs::FreeSpace(where);
    } else {
        memcpy(where, full, sizeof where);
        for (;;) {
            free = osfs::FreeSpace(where);
            if (free >= 0) break;
            RemoveDelimiter(where);
            size_t n = strlen(where);
            size_t parent = ParentLength(where, n);
            if (parent >= n || parent == 0) break;
            where[parent] = 0;
            if (!EnsureDelimiter(where, sizeof where)) break;
        }
    }
    if (run.TotalSize > free) {
        char freeText[sfx::FormatSizeCapacity], totalText[sfx::FormatSizeCapacity];
        sfx::FormatSize(free, freeText);
        sfx::FormatSize(run.TotalSize, totalText);
        run.detail[0] = 0;
        size_t n = strlen(where);
        if (!AppendTo(run.detail, DetailCapacity, where, n)) run.detail[0] = 0;
        AppendTo(run.detail, DetailCapacity, "   [", 4);
        AppendTo(run.detail, DetailCapacity, freeText, strlen(freeText));
        AppendTo(run.detail, DetailCapacity, " < ", 3);
        AppendTo(run.detail, DetailCapacity, totalText, strlen(totalText));
        AppendTo(run.detail, DetailCapacity, "]", 1);
        return osfs::ErrorDiskFull;
    }
    return 0;
}

// ---- extraction ----

Code ExtractPass(ExtractRun& run) {
    int64_t position = run.payloadOffset + int64_t(sfx::SfxHeaderSize);
    char tempFolder[PathCapacity];
    bool haveTemp = false;
    char path[PathCapacity];
    while (position < run.fileSize) {
        sfx::SfxEntryHeader e;
        if (!ReadEntryHeader(run, position, &e)) return ReadFailure(run);
        HeaderCheck check = CheckHeader(e);
        if (check == HeaderEnd) break;
        // The archive may have changed since the scan: check again what the walk relies on.
        if (check == HeaderDamaged) return Fail(run, osfs::ErrorInvalidData, run.OwnPath);
        position += sfx::EntryHeaderSize;

        const char* base = run.OutputFolder;
        if (e.IsSelfDeleteHelper) {
            if (!haveTemp && !GetTempFolder(run, false, tempFolder))
                return Fail(run, osfs::ErrorPathNotFound, run.OwnPath);
            haveTemp = true;
            base = tempFolder;
        }
        size_t baseLength = strlen(base);
        if (baseLength + uint32_t(e.NameLength) + 1 > sizeof path)
            return Fail(run, osfs::ErrorFilenameTooLong, base);
        memcpy(path, base, baseLength);
        char* name = path + baseLength;
        if (!osfs::Read(run.archive, name, uint32_t(e.NameLength))) return ReadFailure(run);
        name[e.NameLength] = 0;
        position += e.NameLength;
        if (!sfx::IsSafeEntryName(name, uint32_t(e.NameLength), osfs::IsLeadByte))
            return Fail(run, osfs::ErrorInvalidData, run.OwnPath);
        uint32_t checksum = sfx::ByteSum(name, uint32_t(e.NameLength));
        uint8_t stored[sfx::ChecksumSize];

        if (sfx::IsFolderEntry(e)) {
            MakeFolder(run, path);
            if (!osfs::Read(run.archive, stored, sizeof stored)) return ReadFailure(run);
            position += sfx::ChecksumSize;
            if (sfx::GetU32(stored) != checksum) return Fail(run, osfs::ErrorCrc, run.OwnPath);
            osfs::SetAttributes(path, uint32_t(e.Attributes));
            Pump(run);
            continue;
        }

        if (e.IsExecutableFile) CopyText(run.ExecutablePath, PathCapacity, path);
        if (e.IsSelfDeleteHelper) {
            CopyText(run.HelperPath, PathCapacity, path);
        } else if (!AppendText(run.ExtractedFiles, path)) {
            return Fail(run, osfs::ErrorNotEnoughMemory, path);
        }
        osfs::SetAttributes(path, 0); // a read-only, hidden or system file may be replaced
        osfs::Handle out = osfs::CreateAlways(path);
        if (!out) return SystemFailure(run, path);

        // Every failure below closes the output file first, so that the clean-up of a run can
        // still delete it.
        Code code = 0;
        int64_t done = 0;
        while (code == 0 && e.FileSize > done) {
            uint32_t step;
            if (run.settings.Compressed) {
                uint8_t raw[sfx::BlockHeaderSize];
                if (!osfs::Read(run.archive, raw, sizeof raw)) {
                    code = ReadFailure(run);
                    break;
                }
                int32_t rawLength, packedLength;
                sfx::DecodeBlockHeader(raw, &rawLength, &packedLength);
                position += sfx::BlockHeaderSize;
                if (rawLength < 0 || packedLength < 0 || done + rawLength > e.FileSize) {
                    code = Fail(run, osfs::ErrorInvalidData, run.OwnPath);
                    break;
                }
                if (uint32_t(packedLength) > sfx::MaxPackedBlock) {
                    code = Fail(run, osfs::ErrorNotEnoughMemory, run.OwnPath);
                    break;
                }
                if (!osfs::Read(run.archive, g_readBuffer, uint32_t(packedLength))) {
                    code = ReadFailure(run);
                    break;
                }
                position += packedLength;
                uint8_t* inflated = static_cast<uint8_t*>(malloc(rawLength ? rawLength : 1));
                if (!inflated) {
                    code = Fail(run, osfs::ErrorNotEnoughMemory, path);
                    break;
                }
                if (!InflateBlock(g_readBuffer, uint32_t(packedLength), inflated,
                                  uint32_t(rawLength))) {
                    free(inflated);
                    code = Fail(run, osfs::ErrorBadArguments, path);
                    break;
                }
                bool written = osfs::Write(out, inflated, uint32_t(rawLength));
                checksum += sfx::ByteSum(inflated, uint32_t(rawLength));
                free(inflated);
                if (!written) {
                    code = SystemFailure(run, path);
                    break;
                }
                step = uint32_t(rawLength);
            } else {
                int64_t left = e.FileSize - done;
                step = left < int64_t(sfx::MaxPackedBlock) ? uint32_t(left) : sfx::MaxPackedBlock;
                if (!osfs::Read(run.archive, g_readBuffer, step)) {
                    code = ReadFailure(run);
                    break;
                }
                position += step;
                if (!osfs::Write(out, g_readBuffer, step)) {
                    code = SystemFailure(run, path);
                    break;
                }
                checksum += sfx::ByteSum(g_readBuffer, step);
            }
            run.DoneSize += step;
            done += step;
            if (run.env.RefreshProgress) run.env.RefreshProgress(run.env.context);
            Pump(run);
        }
        if (code == 0) {
            if (!osfs::Read(run.archive, stored, sizeof stored))
                code = ReadFailure(run);
            else if (sfx::GetU32(stored) != checksum)
                code = Fail(run, osfs::ErrorCrc, run.OwnPath);
            position += sfx::ChecksumSize;
        }
        if (code == 0) SetFileTimeFrom(out, e.FileTime);
        osfs::Close(out);
        if (code != 0) return code;
        osfs::SetAttributes(path, uint32_t(e.Attributes));
    }
    return 0;
}

Code ExtractArchive(ExtractRun& run) {
    Code code = ScanPass(run);
    if (code != 0) return code;
    ResolveOutputFolder(run);
    code = CheckFreeSpace(run);
    if (code != 0) return code;
    MakeFolder(run, run.OutputFolder);
    return ExtractPass(run);
}

// ---- clean-up ----

namespace {

struct TreeWalk {
    char path[PathCapacity]; // the folder being walked, ending in "\"
};

void WalkFolder(TreeWalk& walk);

void VisitEntry(void* context, const osfs::DirEntry& entry) {
    TreeWalk& walk = *static_cast<TreeWalk*>(context);
    const uint32_t skipped = sfx::AttrHidden | sfx::AttrSystem | sfx::AttrVolumeLabel;
    if ((entry.attributes & sfx::AttrFolder) == 0 || (entry.attributes & skipped) != 0) return;
    if (strcmp(entry.name, ".") == 0 || strcmp(entry.name, "..") == 0) return;
    size_t n = strlen(walk.path);
    if (!AppendTo(walk.path, sizeof walk.path, entry.name, strlen(entry.name)) ||
        !EnsureDelimiter(walk.path, sizeof walk.path)) {
        walk.path[n] = 0;
        return;
    }
    WalkFolder(walk);
    walk.path[n] = 0;
}

void WalkFolder(TreeWalk& walk) {
    osfs::ListFolder(walk.path, VisitEntry, &walk);
    size_t n = strlen(walk.path);
    RemoveDelimiter(walk.path);
    osfs::SetAttributes(walk.path, 0);
    osfs::RemoveFolder(walk.path); // fails, and is meant to, while files remain
    walk.path[n - 1] = '\\';
    walk.path[n] = 0;
}

} // namespace

void RemoveFolderTree(const char* folder) {
    if (IsBlank(folder)) return;
    TreeWalk walk;
    if (!CopyText(walk.path, sizeof walk.path, folder) || !EnsureDelimiter(walk.path, PathCapacity))
        return;
    WalkFolder(walk);
}

void CleanUp(ExtractRun& run, Code code) {
    if (run.settings.ExtractionMode == sfx::ModeExtractAndRun) RemoveExtracted(run);
    if (code != 0 && run.HelperPath[0] != 0) {
        osfs::SetAttributes(run.HelperPath, 0);
        osfs::RemoveFile(run.HelperPath);
        run.HelperPath[0] = 0;
    }
}

void RemoveExtracted(ExtractRun& run) {
    for (const char* f = NextText(run.ExtractedFiles, 0); f; f = NextText(run.ExtractedFiles, f)) {
        osfs::SetAttributes(f, 0);
        osfs::RemoveFile(f);
    }
    for (const char* d = PreviousText(run.CreatedFolders, 0); d;
         d = PreviousText(run.CreatedFolders, d))
        RemoveFolderTree(d);
}

} // namespace stub
