// Reading and rewriting the resource section of a Windows executable held in memory.
//
// The maker gives every archive the icon and version of the program it runs by editing the
// resources of the freshly written stub image. The system's resource updater is not available on
// every build platform (and Wine's ignores deletions), so the maker does the rewrite itself:
// parse the resource tree into a flat list, edit the list, serialise a new resource section and
// put it back into the image so that the file still ends exactly at its last section's raw data
// (the stub finds its payload there).
//
// Everything that reads the image goes through the bounded reader; a malformed image is reported
// with a short reason, never read past its end.
#ifndef PERESOURCE_H
#define PERESOURCE_H

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

#include "pelayout.h"

namespace tv {

// Resource types (Windows numbering) that the transplant works with.
const uint16_t ResTypeIcon = 3;       // RT_ICON
const uint16_t ResTypeGroupIcon = 14; // RT_GROUP_ICON
const uint16_t ResTypeVersion = 16;   // RT_VERSION

// Language ids the system's neutral lookup tries, beside the machine's own (LookupLanguages),
// before it takes the first language there is.
const uint16_t LangNeutral = 0x0000;
const uint16_t LangUserDefault = 0x0400;
const uint16_t LangSystemDefault = 0x0800;
const uint16_t LangEnglishUS = 0x0409;

// Resource directory layout (the fields in pelayout.h).
const uint32_t ResDirHeaderSize = sfx::PeResTableSize;
const uint32_t ResDirEntrySize = sfx::PeResEntrySize;
const uint32_t ResDataEntrySize = sfx::PeResDataEntrySize;
const uint32_t ResHighBit = 0x80000000u; // name is a string / entry is a subdirectory
const uint32_t ResDataAlignment = 8;

// Icon group resource: a count, then entries that each end with the id of an icon resource.
const uint32_t IconGroupCount = 4;
const uint32_t IconGroupEntries = 6;
const uint32_t IconGroupEntrySize = 14;
const uint32_t IconGroupEntryId = 12;

// Limits against hostile trees whose directories share subdirectories or data.
const size_t ResMaxLeaves = 65536;
const uint64_t ResMaxTotalData = 256u * 1024 * 1024;
// The name units a lookup reads in all (names are read when used, and only as far as compared).
const uint64_t ResMaxNameUnits = 16u * 1024 * 1024;
// The system's ANSI lookups fail for a text name of this many UTF-16 units or more (with its
// terminator it no longer fits the system's counted string).
const uint32_t ResMaxLookupName = 32767;

// A resource type or name: a 16-bit number, or a text kept in the UTF-16 code units the file
// stores (no terminator, case as given).
struct ResName {
    bool isText = false;
    uint16_t id = 0;
    std::u16string text;
};
ResName ResId(uint16_t id);
ResName ResText(const char* text); // 7-bit text widened unit by unit, e.g. "MAINICON"
bool SameName(const ResName& a, const ResName& b);
// Order of a resource directory and of the system's enumeration: texts first, compared by their
// code units (a shorter text before a longer one that starts with it), then numbers ascending.
bool NameBefore(const ResName& a, const ResName& b);
// Readable form for messages and listings: the number, or the text as UTF-8.
std::string NameToString(const ResName& n);

struct Resource {
    ResName type;
    ResName name;
    uint16_t language = 0;
    uint32_t codePage = 0;
    std::vector<uint8_t> data;
};
// The resources of an image, in no particular order; (type, name, language) is unique.
typedef std::vector<Resource> ResourceList;

struct PeSection {
    char name[8];
    uint32_t virtualSize;
    uint32_t virtualAddress;
    uint32_t rawSize;
    uint32_t rawPointer;
    uint32_t characteristics;
};

// What the rewriter needs to know of an image's headers. Offsets are file offsets.
struct PeImage {
    uint32_t peOffset = 0;
    uint32_t optionalOffset = 0;
    uint32_t optionalSize = 0;
    bool pe32plus = false;
    uint32_t sectionAlignment = 0;
    uint32_t fileAlignment = 0;
    uint32_t sizeOfImage = 0;
    uint32_t sizeOfHeaders = 0;
    uint32_t checkSum = 0;
    uint32_t dirCount = 0;  // data directories present (at most 16)
    uint32_t dirOffset = 0; // file offset of the first data directory
    uint32_t resourceRva = 0;
    uint32_t resourceSize = 0;
    uint32_t sectionTable = 0;
    std::vector<PeSection> sections;
    uint32_t rawEnd = 0; // largest PointerToRawData + SizeOfRawData over sections with raw data
};

// Headers, data directories and section table. False with a reason when the image is malformed.
bool ParsePeImage(const uint8_t* data, size_t size, PeImage* image, std::string* error);
// File offset of `length` bytes at `rva`, when they all lie in some section's raw data;
// storedEnd (when given) receives the file offset where that section's stored bytes end.
bool RvaToOffset(const PeImage& image, size_t fileSize, uint32_t rva, uint32_t length,
                 uint32_t* offset, size_t* storedEnd = nullptr);

// The whole resource tree as a list. An image without resources gives an empty list.
bool ReadResources(const uint8_t* data, size_t size, ResourceList* list, std::string* error);

// Listings in the system's enumeration order.
std::vector<ResName> ListNames(const ResourceList& list, const ResName& type);
std::vector<uint16_t> ListLanguages(const ResourceList& list, const ResName& type,
                                    const ResName& name);

const Resource* FindExact(const ResourceList& list, const ResName& type, const ResName& name,
                          uint16_t language);

// The two languages of the machine that the system's lookup by type and name alone prefers.
struct LookupLanguages {
    uint16_t userUi = 0;        // the user's UI language
    uint16_t systemDefault = 0; // the system's default language
};
// The lookup by type and name alone (FindResource without a language), as the system does it on
// the machine of `languages`: the neutral language, the user's UI language (then its primary
// language alone), the neutral user-default variant, the system's default language (then its
// primary language alone), the neutral system-default variant, US English, and finally the
// first language of the directory.
std::vector<uint16_t> DefaultLookupOrder(const LookupLanguages& languages);
const Resource* FindDefault(const ResourceList& list, const ResName& type, const ResName& name,
                            const LookupLanguages& languages);

// Adds the resource or replaces the data of the one with the same type, name and language
// (code page 0, as the system's updater writes it).
void SetResource(ResourceList* list, const ResName& type, const ResName& name, uint16_t language,
                 const std::vector<uint8_t>& data);
// False when there was no such resource.
bool DeleteResource(ResourceList* list, const ResName& type, const ResName& name,
                    uint16_t language);

// The raw bytes of a resource section for the list, to be placed at sectionRva: directory
// tables, data entries, name strings, then the data, each piece aligned to 8 bytes.
std::vector<uint8_t> BuildResourceSection(const ResourceList& list, uint32_t sectionRva);

enum SectionPlacement { PlacedInPlace, PlacedAppended };

// Writes `image` back with its resources replaced by `list`. A resource section that is the
// last section of the image (by address and by file position) and holds nothing but the resource
// tree is rewritten where it is, growing or shrinking; otherwise a new last section carries the
// tree and the old section stays as dead bytes. Fixes the section header, SizeOfImage,
// SizeOfInitializedData, the resource data directory and a non-zero checksum. The image must end
// at its last section's raw data (no overlay, no certificate) and keep its PE header below
// 64 KiB, and so does the result.
bool WriteResources(const std::vector<uint8_t>& image, const ResourceList& list,
                    std::vector<uint8_t>* out, SectionPlacement* placement, std::string* error);

// The PE checksum of an image (the field itself counted as zero).
uint32_t ComputePeChecksum(const uint8_t* data, size_t size, uint32_t checkSumOffset);

} // namespace tv

#endif
