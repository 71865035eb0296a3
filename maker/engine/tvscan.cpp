// Source tree scan over the OS seam's directory listing.
#include "tvscan.h"

#include <string.h>

#include "tvutils.h"

namespace tv {

tfile::tfile(const std::string& prefix, const osfs::DirEntry& entry)
    : FileTime(static_cast<int32_t>(sfx::DosTimeFromLocal(entry.lastWrite))),
      FileSize(static_cast<int32_t>(static_cast<uint32_t>(entry.size))),
      Attributes(static_cast<int32_t>(entry.attributes)), Name(prefix + entry.name),
      ListedSize(entry.size) {
    if (entry.attributes & sfx::AttrFolder) {
        FileSize = 0;
        ListedSize = 0;
    }
}

namespace {
struct ScanContext {
    const std::string* source;
    std::string* prefix;
    std::vector<tfile>* items;
    const std::string* excludedName;
    ScanObserver observer;
    void* observerContext;
    bool stopped; // the observer asked to stop
};

void ScanFolder(ScanContext& c);

void OnEntry(void* context, const osfs::DirEntry& entry) {
    ScanContext& c = *static_cast<ScanContext*>(context);
    if (c.stopped) return;
    // Hidden and system entries are stored like any other; a volume label is no file.
    if (entry.attributes & sfx::AttrVolumeLabel) return;
    if (strcmp(entry.name, ".") == 0 || strcmp(entry.name, "..") == 0) return;
    bool folder = (entry.attributes & sfx::AttrFolder) != 0;
    if (!folder && !c.excludedName->empty() && SameText(*c.prefix + entry.name, *c.excludedName))
        return;
    c.items->push_back(tfile(*c.prefix, entry));
    if (c.observer && !c.observer(c.observerContext, c.items->back())) {
        c.stopped = true;
        return;
    }
    if (folder) {
        size_t keep = c.prefix->size();
        *c.prefix += entry.name;
        *c.prefix += '\\';
        ScanFolder(c);
        c.prefix->resize(keep);
    }
}

void ScanFolder(ScanContext& c) {
    // A listing that fails (no access, vanished) leaves the folder empty in the archive.
    osfs::ListFolder((*c.source + *c.prefix).c_str(), OnEntry, &c);
}
} // namespace

std::vector<tfile> ScanSourceTree(const std::string& source, const std::string& excludedName,
                                  ScanObserver observer, void* context) {
    std::vector<tfile> items;
    std::string prefix; // the folder being listed, relative to the source
    ScanContext c = {&source, &prefix, &items, &excludedName, observer, context, false};
    ScanFolder(c);
    return items;
}

} // namespace tv
