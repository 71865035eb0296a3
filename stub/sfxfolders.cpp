// Where the extractor writes (see sfxextract.h): the temp and output folders, the folders it
// makes, and the free-space check.
#include <string.h>

#include "sfxpath.h"
#include "sfxrun.h"

namespace stub {

bool GetTempFolder(const ExtractRun& run, bool withSubfolder, char out[PathCapacity]) {
    out[0] = 0;
    bool ok = run.env.TempPath && run.env.TempPath(run.env.context, out, PathCapacity) &&
              WithDelimiter(out, PathCapacity);
    if (ok && withSubfolder) {
        char id[sfx::ArchiveIdChars + 1];
        sfx::ArchiveIdText(run.reader.settings, id);
        ok = AppendTo(out, PathCapacity, "~sfx", 4) &&
             AppendTo(out, PathCapacity, id, strlen(id)) && WithDelimiter(out, PathCapacity);
    }
    if (!ok) out[0] = 0;
    return ok;
}

bool GetTempFolderVariant(const ExtractRun& run, uint32_t number, char out[PathCapacity]) {
    if (!GetTempFolder(run, true, out)) return false;
    if (number == 0) return true;
    char digits[12];
    size_t count = 0;
    for (uint32_t left = number; left != 0; left /= 10)
        digits[sizeof digits - 1 - count++] = char('0' + left % 10);
    DropDelimiter(out);
    bool ok = AppendTo(out, PathCapacity, "~", 1) &&
              AppendTo(out, PathCapacity, digits + sizeof digits - count, count) &&
              WithDelimiter(out, PathCapacity);
    if (!ok) out[0] = 0;
    return ok;
}

bool InTempFolder(const ExtractRun& run) {
    switch (run.reader.settings.ExtractionFolder) {
    case sfx::FolderDesktop:
    case sfx::FolderDocuments:
    case sfx::FolderCurrent:
    case sfx::FolderCustom:
        return false;
    default:
        return true;
    }
}

void ResolveOutputFolder(ExtractRun& run) {
    char* out = run.OutputFolder;
    out[0] = 0;
    bool ok = false;
    const ExtractEnvironment& env = run.env;
    switch (run.reader.settings.ExtractionFolder) {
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
        memcpy(custom, run.reader.settings.CustomFolder, sfx::CustomFolderField);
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

// MakeFolder, telling in *made whether this call created the folder. Mostly its parent is there
// already (the archive lists a folder before its content, the output folder's parent exists):
// then one call makes it.
Code MakeNewFolder(ExtractRun& run, const char* path, bool* made) {
    *made = false;
    char folder[PathCapacity];
    if (!CopyText(folder, sizeof folder, path)) return Fail(run, sfx::ErrorPathTooLong, path);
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
    return sfx::ErrorNotEnoughSpace;
}

} // namespace

Code CheckFreeSpace(ExtractRun& run) {
    // A shell folder or temp path the system does not give, or an expansion that failed, leaves
    // nothing to extract into; never fall back to some other folder.
    if (run.OutputFolder[0] == 0) return Fail(run, sfx::ErrorNoFolder, run.OwnPath);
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

} // namespace stub
