// The clean-up after a run (see sfxextract.h).
#include <string.h>

#include "sfxpath.h"
#include "sfxrun.h"

namespace stub {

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
        error == osfs::ErrorPathNotFound || error == sfx::ErrorNotAFile ||
        error == sfx::ErrorLinkInPath || patience.pausesLeft <= 0)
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

// Whether a link or junction stands at path now: the program the archive ran may have put one
// where the archive made a folder. Where the seam follows no links, it names one as the failure.
bool IsLinkNow(const char* path) {
    uint32_t attributes = osfs::GetAttributes(path);
    if (attributes == osfs::InvalidAttributes) return osfs::LastError() == sfx::ErrorLinkInPath;
    return (attributes & sfx::AttrReparsePoint) != 0;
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
    if (!AppendTo(walk.path, sizeof walk.path, entry.name, strlen(entry.name))) {
        walk.path[n] = 0;
        return;
    }
    // A link the program left leads out of what the archive made: only the link itself goes.
    if (entry.attributes & sfx::AttrReparsePoint)
        osfs::RemoveLink(walk.path);
    else if (WithDelimiter(walk.path, sizeof walk.path))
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
    if (!CopyText(walk.path, sizeof walk.path, folder)) return;
    DropDelimiter(walk.path);
    if (IsLinkNow(walk.path)) { // the folder itself has been replaced by a link
        osfs::RemoveLink(walk.path);
        return;
    }
    if (WithDelimiter(walk.path, PathCapacity)) WalkFolder(walk);
}

} // namespace

void RemoveFolderTree(const char* folder) {
    Patience patience = {RetryPauses};
    RemoveTree(folder, patience);
}

// The helper's copy stays after a failure: another archive may have written the same file and
// still have to start it.
void CleanUp(ExtractRun& run, Code code) {
    if (run.reader.settings.ExtractionMode == sfx::ModeExtractAndRun) RemoveExtracted(run);
    if (code != 0) run.HelperPath[0] = 0;
}

namespace {

// The folder of the path last looked at, since files come folder by folder.
struct ParentCheck {
    char folder[PathCapacity];
    bool known;
    bool behindLink;
};

// Whether a file or folder the run made lies behind a link that the program put there: a folder
// between the output folder and path, or the output folder itself when this run made it, that is
// a link now. What is there is not what was extracted, and not the archive's to delete.
bool BehindLink(const ExtractRun& run, const char* path, ParentCheck& last) {
    size_t n = sfx::ParentLength(path, strlen(path), osfs::IsLeadByte);
    if (n + 1 > sizeof last.folder) return false;
    if (last.known && memcmp(last.folder, path, n) == 0 && last.folder[n] == 0)
        return last.behindLink;
    memcpy(last.folder, path, n);
    last.folder[n] = 0;
    last.known = true;
    last.behindLink = false;
    size_t base = strlen(run.OutputFolder);
    if (base > 0) --base; // without its "\"
    const char* made = NextText(run.CreatedFolders, 0);
    if (made && strlen(made) == base && memcmp(made, run.OutputFolder, base) == 0) --base;
    char folder[PathCapacity];
    memcpy(folder, last.folder, n + 1);
    while (n > base && !last.behindLink) {
        last.behindLink = IsLinkNow(folder);
        size_t up = sfx::ParentLength(folder, n, osfs::IsLeadByte);
        if (up >= n) break;
        n = up;
        folder[n] = 0;
    }
    return last.behindLink;
}

} // namespace

void RemoveExtracted(ExtractRun& run) {
    Patience patience = {RetryPauses}; // shared by everything this clean-up removes
    ParentCheck last;
    last.known = false;
    for (const char* f = NextText(run.ExtractedFiles, 0); f; f = NextText(run.ExtractedFiles, f))
        if (!BehindLink(run, f, last)) RemoveFilePatiently(f, patience);
    last.known = false;
    for (const char* d = PreviousText(run.CreatedFolders, 0); d;
         d = PreviousText(run.CreatedFolders, d))
        if (!BehindLink(run, d, last)) RemoveTree(d, patience);
}

} // namespace stub
