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

// Every item below the source folder ("\" at its end), a folder before everything inside it, each
// folder's entries in the order the listing gives them. A folder that cannot be listed contributes
// nothing. A file whose Name equals excludedName without regard to case is left out (the target,
// when it lies inside the source folder).
std::vector<tfile> ScanSourceTree(const std::string& source,
                                  const std::string& excludedName = std::string(),
                                  ScanObserver observer = nullptr, void* context = nullptr);

} // namespace tv

#endif
