// What list shows of an archive, and its two forms.
#ifndef NATIVE_LISTING_H
#define NATIVE_LISTING_H

#include <stdint.h>

#include <string>
#include <vector>

#include "sfxformat.h"

namespace nt {

// One entry as the listing shows it.
struct ListedEntry {
    sfx::SfxEntryHeader header;
    std::string name;   // code page bytes, as stored
    int64_t packed = 0; // bytes the content takes in the archive (block headers included)
    bool safe = true;   // false: a name no extraction may create (test and extract refuse it)
};

struct ArchiveListing {
    sfx::SfxHeader settings;
    std::vector<ListedEntry> entries;
};

// The settings, then one line per entry (type, size, packed size, local time, attributes, flags,
// name) and a total line; UTF-8, with the control characters of the archive's texts escaped. An
// unsafe entry is marked "(refused: unsafe name)" behind its name, and "unsafe": true in JSON.
std::string ListingText(const ArchiveListing& listing);
// The same as one JSON object: {"settings": {...}, "entries": [...]}, every character kept.
std::string ListingJson(const ArchiveListing& listing);

} // namespace nt

#endif
