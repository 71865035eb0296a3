// The resources of an executable file, looked up the way the system's loader looks them up when
// it loads a file as data.
//
// The transplant reads the program of an archive, which may be of any size and may carry damage
// in parts of its resource tree that the system never visits. So nothing is read whole: the
// headers and section table, then only the directory tables on the path to what is asked for,
// each read bounded by the resource section's stored bytes, and the data of the resources taken.
// Listings keep the order of the file (as the system enumerates), lookups search a directory
// the way the system does (a binary search over its named or its numbered entries), so a tree
// whose entries are not sorted gives what the system gives.
#ifndef PELOOKUP_H
#define PELOOKUP_H

#include <stdint.h>

#include <map>
#include <string>
#include <vector>

#include "osfs.h"
#include "peresource.h"

namespace tv {

// A name as the system's ANSI listing hands it to a program (text in the ANSI code page, a
// number as itself), and what the program gets when it passes that name back to a lookup.
struct ListedName {
    ResName written;      // the listed text widened again: the name a copy is stored under
    ResName asked;        // what a lookup with it searches for: "#5" asks for the number 5
    bool askable = false; // false: every lookup with it fails ("#70000", a text too long)
    uint32_t stored = 0;  // the name as the directory stores it (a number, or a text's place)
};

class ResourceFile {
  public:
    // The lookups by type and name alone choose among languages as on the machine of `machine`.
    explicit ResourceFile(const LookupLanguages& machine) : machine_(machine) {}
    ~ResourceFile();
    ResourceFile(const ResourceFile&) = delete;
    ResourceFile& operator=(const ResourceFile&) = delete;

    // Opens the file and reads its headers; false with a reason when it is not an executable
    // the system could load as data.
    bool Open(const std::string& path, std::string* why);

    // How many names a type has; false when the type is missing (the system's listing fails
    // then). Name `index` in the order the system enumerates them, read only now; false when it
    // cannot be read.
    bool CountNames(const ResName& type, uint32_t* count);
    bool NameAt(const ResName& type, uint32_t index, ListedName* name);
    // The languages of a resource in enumeration order; false when the type or name is missing,
    // or when it has no language (the system's listing fails for an empty table too).
    bool ListLanguages(const ResName& type, const ResName& name, std::vector<uint16_t>* languages);
    // The lookup with a language: that language, then its primary language alone, then neutral
    // (and for a neutral language the machine's defaults, as FindDefault).
    bool Find(const ResName& type, const ResName& name, uint16_t language,
              std::vector<uint8_t>* data);
    // The lookup by type and name alone, in the order of DefaultLookupOrder, then the first
    // language of the directory.
    bool FindDefault(const ResName& type, const ResName& name, std::vector<uint8_t>* data);

  private:
    struct Entry {
        uint32_t name;   // as stored: a number, or the high bit and a string's offset
        uint32_t target; // a subdirectory (high bit) or a data entry, from the root
    };
    struct Table {
        uint16_t named = 0; // the named entries come first
        std::vector<Entry> entries;
    };

    bool ReadAt(uint32_t offset, void* out, uint32_t count);
    const Table* TableAt(uint32_t offset);
    // At most `most` units of the stored text at `at` (behind its length, which goes to `length`).
    bool TextAt(uint32_t at, uint32_t most, std::u16string* text, uint32_t* length);
    const Table* NamesOf(const ResName& type);
    // The entry a lookup of `name` finds in `table`, of the kind wanted; null when none.
    const Entry* Search(const Table& table, const ResName& name, bool wantDirectory);
    const Table* Subdirectory(const Table& table, const ResName& name);
    const Table* LanguagesOf(const ResName& type, const ResName& name);
    bool DataOf(const Entry& leaf, std::vector<uint8_t>* data);

    LookupLanguages machine_;
    osfs::Handle file_ = 0;
    int64_t fileSize_ = 0;
    PeImage image_;
    bool hasTree_ = false;
    uint32_t root_ = 0;                // file offset of the root directory
    uint32_t limit_ = 0;               // file offset where the resource section's stored bytes end
    std::map<uint32_t, Table> tables_; // read once each, by offset from the root
    uint64_t tableEntries_ = 0;
    uint64_t dataTaken_ = 0;
    uint64_t nameUnits_ = 0;
};

} // namespace tv

#endif
