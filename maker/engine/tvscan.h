// The source tree scan: one flat, pre-order list of every file and folder below the source folder,
// with the size, time and attributes that the entry writer stores.
#ifndef TVSCAN_H
#define TVSCAN_H

#include <stdint.h>

#include <string>
#include <vector>

#include "osfs.h"

namespace tv {

// One item of the source tree.
class tfile {
  public:
    // prefix: the relative path of the folder being listed ("" or ending in "\").
    tfile(const std::string& prefix, const osfs::DirEntry& entry);

    int32_t FileTime;    // last-write time, local, DOS form (clamped into the DOS range)
    int32_t FileSize;    // low 32 bits of the size; 0 for a folder
    int32_t Attributes;  // Windows attribute bits as listed
    std::string Name;    // path relative to the source folder, "\" between components
    uint64_t ListedSize; // the whole size as listed, so that sizes the format cannot hold are seen
};

// Told of each item as the scan finds it, in list order, so that a long scan can give a progress
// window its turns and poll the cancel. Returning false stops the scan: the list then ends there.
typedef bool (*ScanObserver)(void* context, const tfile& item);
// Which entries the scan takes (name relative to the source, "\" between folders; folder when it
// lists as one); one it does not take is neither checked nor, for a folder, entered.
typedef bool (*ScanFilter)(void* context, const std::string& name, bool folder);

// The file the scan leaves out, whatever name it has in the tree: the target, when it already
// exists (an archive must never be read back while it is being rewritten).
struct ScanExclusion {
    osfs::FileIdentity identity;
    uint64_t size = UINT64_MAX; // the file's size, UINT64_MAX when unknown: then every file is
                                // compared (a file of another size is another file)
    std::string foundName;      // filled in: its Name in the tree, when the scan met it there
};
// The exclusion of the file at path; false when no file is there (nothing, or a folder).
bool ExclusionOf(const std::string& path, ScanExclusion* exclusion);

// Every item below the source folder ("\" at its end), a folder before everything inside it, each
// folder's entries in the order the listing gives them. Throws BuildError, before the archive is
// touched, for what would make the list lose content: a folder that cannot be listed, a name the
// system lists with a "?" (the code page lacks one of its characters), a name the extractor
// refuses (sfx::IsSafeEntryName: a device name, a trailing dot or blank), a path no extraction
// folder leaves room for (OutputFolderRoom), and a folder that leads back into a folder it lies
// in (a link loop), found by the folders' identity.
std::vector<tfile> ScanSourceTree(const std::string& source, ScanExclusion* excluded = nullptr,
                                  ScanObserver observer = nullptr, void* context = nullptr,
                                  ScanFilter keep = nullptr, void* keepContext = nullptr);

// Characters of a code page text (a double-byte character counts once), as the Windows file calls
// count a path.
size_t PathCharacters(const std::string& text);
// The longest extraction folder (its "\" at the end included, in characters) below which an item
// of that relative name can still be created by the Windows file calls; below 0 when none can.
int64_t OutputFolderRoom(const std::string& name, bool folder);
// The shortest extraction folder there is ("C:\"), and the length of the folder an archive usually
// extracts into: a user's temporary folder with the archive's own subfolder.
const int64_t ShortestOutputFolder = 3;
const int64_t UsualOutputFolder = 64;

} // namespace tv

#endif
