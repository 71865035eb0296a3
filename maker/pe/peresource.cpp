// Parsing, editing and serialising the resource tree of a PE image, and putting a new resource
// section back into the image.
#include "peresource.h"

#include <algorithm>

#include "bytereader.h"
#include "sfxformat.h"

namespace tv {

using sfx::ByteReader;

// Sets the number and leaves isText alone, so it depends on a fresh ResName being a numbered one;
// SameName and NameBefore look at isText before anything else.
ResName ResId(uint16_t id) {
    ResName n;
    n.id = id;
    return n;
}

// Widens byte by byte and keeps seven bits of each, so the text has to be ASCII: a byte 0xC4 would
// come out as 0x44, "D". The pointer is read at once and must not be null.
ResName ResText(const char* text) {
    ResName n;
    n.isText = true;
    for (const char* p = text; *p; ++p)
        n.text.push_back(static_cast<char16_t>(*p & 0x7F));
    return n;
}

// A text and a number are different names even when they read alike: the text "5" does not equal
// the number 5. Texts must match code unit for code unit, so case counts.
bool SameName(const ResName& a, const ResName& b) {
    if (a.isText != b.isText) return false;
    return a.isText ? a.text == b.text : a.id == b.id;
}

// Texts come before numbers because a directory table holds its named entries first; PutTables
// writes the entries in this order and gives just the count of the named ones. So "B" (0x42) comes
// before "a" (0x61), and both before the number 1.
bool NameBefore(const ResName& a, const ResName& b) {
    if (a.isText != b.isText) return a.isText;
    if (!a.isText) return a.id < b.id;
    return a.text < b.text; // code unit by code unit, a prefix first
}

// Gives UTF-8 for a text and plain decimal digits for a number. The number 5 and the text "5"
// therefore give the same string, which makes the result unfit as a key.
std::string NameToString(const ResName& n) {
    if (!n.isText) return std::to_string(n.id);
    std::string s;
    for (size_t i = 0; i < n.text.size(); ++i) {
        uint32_t c = n.text[i];
        // A high surrogate followed by a low one is a single character. D83D DE00 gives 0x10000 +
        // (0x3D << 10) + 0x200 = 0x1F600, and the extra step of i keeps the low half from being
        // taken again as a lone one.
        if (c >= 0xD800 && c < 0xDC00 && i + 1 < n.text.size() && n.text[i + 1] >= 0xDC00 &&
            n.text[i + 1] < 0xE000) {
            c = 0x10000 + ((c - 0xD800) << 10) + (n.text[i + 1] - 0xDC00);
            ++i;
        } else if (c >= 0xD800 && c < 0xE000) {
            // Surrogates have no UTF-8 form, so a lone one of either half becomes the replacement
            // character, written below as EF BF BD.
            c = 0xFFFD; // a lone surrogate
        }
        // One to four bytes by the size of the value, the lead byte taking the top bits and each
        // later byte six more: 0x436 gives 0xC0 | 0x10 = D0 and 0x80 | 0x36 = B6.
        if (c < 0x80) {
            s += static_cast<char>(c);
        } else if (c < 0x800) {
            s += static_cast<char>(0xC0 | (c >> 6));
            s += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            s += static_cast<char>(0xE0 | (c >> 12));
            s += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            s += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            s += static_cast<char>(0xF0 | (c >> 18));
            s += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            s += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            s += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return s;
}

namespace {

// The caller may pass no place for the reason. The constant false lets a check report and leave in
// one statement.
bool Fail(std::string* error, const char* why) {
    if (error) *error = why;
    return false;
}

// v & (v - 1) clears the lowest set bit, which leaves 0 for a power of two. Zero would pass that
// test as well, so it is ruled out first; the masks in AlignUp need a real power of two.
bool IsPowerOfTwo(uint32_t v) {
    return v != 0 && (v & (v - 1)) == 0;
}

// Rounds up to a power-of-two alignment; false when the result does not fit 32 bits.
bool AlignUp(uint64_t value, uint32_t alignment, uint32_t* out) {
    // The sum is made in 64 bits so that it cannot wrap before the range test. 0x1234 at alignment
    // 0x200 gives 0x1433, masked to 0x1400. On failure the output is left as it was.
    uint64_t r = (value + alignment - 1) & ~static_cast<uint64_t>(alignment - 1);
    if (r > 0xFFFFFFFFu) return false;
    *out = static_cast<uint32_t>(r);
    return true;
}

// The span a section occupies in memory before alignment.
uint32_t VirtualSpan(const PeSection& s) {
    return s.virtualSize ? s.virtualSize : s.rawSize;
}

// The addresses that resolve into a section: its span in memory, or its raw data where that is
// longer. Lookups, and the address of a new section, use this one measure, so that a new section
// never starts inside the stored bytes of an old one.
uint32_t ResolvedSpan(const PeSection& s) {
    // With a virtual size of 0x1100 and a raw size of 0x1200 the span is 0x1200; with 0x3000 and
    // 0x200 it is 0x3000, and RvaToOffset has to refuse the part that is not stored.
    return std::max(VirtualSpan(s), s.rawSize);
}

// The order of a resource directory: type, name, language. GroupTables needs it so that equal
// types and names stand together, and ReadResources so that two resources with one key become
// neighbours.
bool KeyBefore(const Resource& a, const Resource& b) {
    if (!SameName(a.type, b.type)) return NameBefore(a.type, b.type);
    if (!SameName(a.name, b.name)) return NameBefore(a.name, b.name);
    return a.language < b.language;
}

bool SameKey(const Resource& a, const ResName& type, const ResName& name, uint16_t language) {
    return a.language == language && SameName(a.type, type) && SameName(a.name, name);
}

} // namespace

namespace {

// MZ header, PE signature and file header; leaves r at the optional header.
bool ReadFileHeader(ByteReader& r, PeImage* im, uint32_t* sectionCount, std::string* error) {
    if (sfx::ReadU8(r) != 'M' || sfx::ReadU8(r) != 'Z') return Fail(error, "no MZ header");
    sfx::Seek(r, sfx::PeDosLfanew);
    im->peOffset = sfx::ReadU32(r);
    if (!r.ok) return Fail(error, "truncated MZ header");
    sfx::Seek(r, im->peOffset);
    uint32_t signature = sfx::ReadU32(r);
    if (!r.ok || signature != sfx::PeSignature) return Fail(error, "no PE signature");
    // The position right behind the signature; the two fields wanted are found from here. The test
    // for the whole file header comes before both seeks, so the reads after it stay inside the
    // file.
    size_t fileHeader = r.pos;
    if (!sfx::CanRead(r, sfx::PeFileHeaderSize)) return Fail(error, "truncated file header");
    sfx::Seek(r, fileHeader + sfx::PeFileNumberOfSections);
    *sectionCount = sfx::ReadU16(r);
    sfx::Seek(r, fileHeader + sfx::PeFileSizeOfOptionalHeader);
    im->optionalSize = sfx::ReadU16(r);
    sfx::Seek(r, fileHeader + sfx::PeFileHeaderSize);
    // The file header's 20 bytes follow the 4 of the signature, so a PE header at 0x80 puts the
    // optional header at 0x98. It lies within the data, which ReadOptionalHeader needs for its
    // subtraction.
    im->optionalOffset = static_cast<uint32_t>(r.pos);
    return true;
}

// Only the directories that fit into the optional header count; the resource directory is read
// when there is one.
bool ReadDataDirectories(ByteReader& o, uint32_t countOffset, PeImage* im, std::string* error) {
    sfx::Seek(o, countOffset);
    uint32_t dirCount = sfx::ReadU32(o);
    if (!o.ok) return Fail(error, "truncated optional header");
    // The subtraction cannot wrap: the count was just read from a reader of exactly optionalSize
    // bytes, so that many bytes lie before and in it. A PE32+ header of 240 bytes with the count
    // at 108 has (240 - 112) / 8 = 16 places.
    uint32_t room = (im->optionalSize - (countOffset + 4)) / sfx::PeDirEntrySize;
    im->dirCount = std::min<uint32_t>(std::min<uint32_t>(dirCount, 16), room);
    // A position in the file, whereas the reader o counts from the start of the optional header.
    // The rewriter indexes the whole image with it.
    im->dirOffset = im->optionalOffset + countOffset + 4;
    // With too few directories the resource address is not read, and callers take an address of 0
    // for an image without resources.
    if (im->dirCount > sfx::PeDirResource) {
        sfx::Seek(o, countOffset + 4 + sfx::PeDirEntrySize * sfx::PeDirResource);
        im->resourceRva = sfx::ReadU32(o);
        im->resourceSize = sfx::ReadU32(o);
        if (!o.ok) return Fail(error, "truncated data directory");
    }
    return true;
}

// Runs after ReadFileHeader, which has set optionalOffset and made sure that it is not beyond the
// data. The reader covers the optional header alone, so its offsets count from there and a read
// cannot stray into the section table.
bool ReadOptionalHeader(const uint8_t* data, size_t size, PeImage* im, std::string* error) {
    ByteReader o = sfx::MakeReader(data + im->optionalOffset,
                                   std::min<size_t>(im->optionalSize, size - im->optionalOffset));
    // The reader is shorter than the announced size when the file ends inside the header.
    if (o.size < im->optionalSize) return Fail(error, "truncated optional header");
    uint16_t magic = sfx::ReadU16(o);
    if (!o.ok || (magic != sfx::PeMagic32 && magic != sfx::PeMagic64))
        return Fail(error, "unknown optional header");
    im->pe32plus = magic == sfx::PeMagic64;
    // SectionAlignment and FileAlignment follow each other in the header, as do SizeOfImage,
    // SizeOfHeaders and CheckSum below, so the order of these reads is the layout of the format.
    sfx::Seek(o, sfx::PeOptSectionAlignment);
    im->sectionAlignment = sfx::ReadU32(o);
    im->fileAlignment = sfx::ReadU32(o);
    sfx::Seek(o, sfx::PeOptSizeOfImage);
    im->sizeOfImage = sfx::ReadU32(o);
    im->sizeOfHeaders = sfx::ReadU32(o);
    im->checkSum = sfx::ReadU32(o);
    // The four stack and heap sizes take eight bytes each in PE32+ instead of four, which moves
    // the directory count from offset 92 to 108.
    uint32_t countOffset = im->pe32plus ? sfx::PeOptDirCount64 : sfx::PeOptDirCount32;
    if (!ReadDataDirectories(o, countOffset, im, error)) return false;
    // AlignUp masks with alignment - 1, so a value of 0 or one such as 0x300 would give wrong
    // addresses later on; it is refused before any arithmetic uses it.
    if (!IsPowerOfTwo(im->sectionAlignment) || !IsPowerOfTwo(im->fileAlignment))
        return Fail(error, "bad section or file alignment");
    return true;
}

// The section table after the optional header, and where the raw data of the sections ends.
bool ReadSectionTable(ByteReader& r, uint32_t sectionCount, PeImage* im, std::string* error) {
    // The table's place follows from the size the file header gives for the optional header, not
    // from the kind of image.
    im->sectionTable = im->optionalOffset + im->optionalSize;
    sfx::Seek(r, im->sectionTable);
    // Tested for the whole table at once, so a count larger than the file can hold fails before
    // any section is stored.
    if (!sfx::CanRead(r, static_cast<size_t>(sectionCount) * sfx::PeSectionHeaderSize))
        return Fail(error, "truncated section table");
    for (uint32_t i = 0; i < sectionCount; ++i) {
        PeSection s;
        sfx::ReadBytes(r, s.name, sizeof s.name);
        s.virtualSize = sfx::ReadU32(r);
        s.virtualAddress = sfx::ReadU32(r);
        s.rawSize = sfx::ReadU32(r);
        s.rawPointer = sfx::ReadU32(r);
        sfx::Skip(r, 12); // relocation and line number pointers and counts
        s.characteristics = sfx::ReadU32(r);
        if (!r.ok) return Fail(error, "truncated section table");
        // A section without stored bytes may carry any raw pointer, so it has no say in where the
        // file's sections end.
        if (s.rawSize > 0) {
            // Added in 64 bits because both values come from the file. Once this has passed,
            // rawPointer + rawSize fits 32 bits, and the rewriter adds the two without testing
            // again.
            uint64_t end = static_cast<uint64_t>(s.rawPointer) + s.rawSize;
            if (end > 0xFFFFFFFFu) return Fail(error, "section beyond 4 GiB");
            im->rawEnd = std::max<uint32_t>(im->rawEnd, static_cast<uint32_t>(end));
        }
        im->sections.push_back(s);
    }
    return true;
}

} // namespace

// Works on a local image and copies it out at the end, so a failure leaves the caller's image
// untouched. The order of the three steps is fixed: each uses offsets and sizes the one before has
// set.
bool ParsePeImage(const uint8_t* data, size_t size, PeImage* image, std::string* error) {
    PeImage im;
    ByteReader r = sfx::MakeReader(data, size);
    uint32_t sectionCount = 0;
    if (!ReadFileHeader(r, &im, &sectionCount, error) ||
        !ReadOptionalHeader(data, size, &im, error) ||
        !ReadSectionTable(r, sectionCount, &im, error))
        return false;
    *image = im;
    return true;
}

bool RvaToOffset(const PeImage& image, size_t fileSize, uint32_t rva, uint32_t length,
                 uint32_t* offset, size_t* storedEnd) {
    // The first section whose span holds the address decides. When its bytes turn out not to be
    // stored, the lookup fails instead of trying the sections after it.
    for (const PeSection& s : image.sections) {
        if (rva < s.virtualAddress) continue;
        // For a section at 0x3000 with raw data at 0x1200, the address 0x3010 has delta 0x10 and
        // ends up at file offset 0x1210.
        uint64_t delta = rva - s.virtualAddress;
        uint64_t span = ResolvedSpan(s);
        // Empty data may sit right at the end of a section.
        if (delta > span || (delta == span && length > 0)) continue;
        // The bytes must be stored in the file, not only zero-filled memory.
        if (s.rawPointer > fileSize) return false;
        // The file may end before the raw size the header gives, so the smaller of the two counts.
        // The test above keeps this subtraction from wrapping.
        uint64_t stored = std::min<uint64_t>(s.rawSize, fileSize - s.rawPointer);
        // With 0x600 stored bytes, delta 0x5F0 and length 0x20 reach 0x610 and are refused. The
        // sum is 64-bit, so a huge length cannot wrap around to a small one.
        if (delta + length > stored) return false;
        *offset = static_cast<uint32_t>(s.rawPointer + delta);
        // The end of the section's stored bytes as a file offset, which lets a caller read on past
        // the length it asked about.
        if (storedEnd) *storedEnd = static_cast<size_t>(s.rawPointer + stored);
        return true;
    }
    return false;
}

namespace {

// What the recursion of ReadDirectory shares: the input, the list being filled and the running
// totals that bound the work. Readers are copied from tree and the copies moved, so tree itself
// stays at the root.
struct TreeReader {
    const uint8_t* data;
    size_t size;
    const PeImage* image;
    ByteReader tree; // the resource section from the root on; directory offsets are relative
    ResourceList* out;
    size_t tables; // directory tables visited, against trees that share subdirectories
    uint64_t totalData;
    std::string* error;
};

bool ReadName(TreeReader& t, uint32_t field, ResName* name) {
    if (!(field & ResHighBit)) {
        // ResId takes 16 bits; cut down, 0x10005 would turn into 5 and pass for another resource.
        if (field > 0xFFFF) return Fail(t.error, "resource id out of range");
        *name = ResId(static_cast<uint16_t>(field));
        return true;
    }
    ByteReader s = t.tree;
    sfx::Seek(s, field & ~ResHighBit);
    uint16_t length = sfx::ReadU16(s);
    // The length counts code units of two bytes. The whole text is tested before the loop, which
    // then reads without a check of its own.
    if (!sfx::CanRead(s, 2u * length)) return Fail(t.error, "resource name outside the section");
    name->isText = true;
    name->id = 0;
    name->text.clear();
    for (uint16_t i = 0; i < length; ++i)
        name->text.push_back(static_cast<char16_t>(sfx::ReadU16(s)));
    return true;
}

// Reads one directory table at `offset` (relative to the root) of tree level `level`
// (0 types, 1 names, 2 languages); `key` holds the type and name above it.
bool ReadDirectory(TreeReader& t, uint32_t offset, int level, Resource& key) {
    // The depth is bounded by level, but not the breadth: many entries may point to one and the
    // same table, and each visit counts here.
    if (++t.tables > ResMaxLeaves) return Fail(t.error, "too many resource directories");
    ByteReader d = t.tree;
    sfx::Seek(d, offset);
    sfx::Skip(d, sfx::PeResTableNumberOfNamedEntries); // Characteristics, TimeDateStamp, versions
    // Two 16-bit counts, named and numbered, whose sum of at most 131070 needs the wider type.
    uint32_t count = sfx::ReadU16(d);
    count += sfx::ReadU16(d);
    if (!sfx::CanRead(d, static_cast<size_t>(count) * ResDirEntrySize))
        return Fail(t.error, "resource directory outside the section");
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t nameField = sfx::ReadU32(d);
        uint32_t target = sfx::ReadU32(d);
        ResName name;
        if (!ReadName(t, nameField, &name)) return false;
        bool isDirectory = (target & ResHighBit) != 0;
        if (level < 2) {
            if (!isDirectory) return Fail(t.error, "resource data entry above language level");
            (level == 0 ? key.type : key.name) = name;
            // The call makes its own reader, so d still stands at the next entry afterwards. It
            // may overwrite key.name; that does no harm, since the name is set anew before each
            // descent to the languages and leaves copy both parts of the key.
            if (!ReadDirectory(t, target & ~ResHighBit, level + 1, key)) return false;
            continue;
        }
        if (isDirectory || name.isText)
            return Fail(t.error, "resource tree deeper than three levels");
        ByteReader e = t.tree;
        sfx::Seek(e, target);
        uint32_t rva = sfx::ReadU32(e);
        uint32_t length = sfx::ReadU32(e);
        uint32_t codePage = sfx::ReadU32(e);
        if (!e.ok) return Fail(t.error, "resource data entry outside the section");
        uint32_t dataOffset = 0;
        // The data is given by its address in the image, unlike tables and names, whose offsets
        // count from the root. It may therefore lie in another section, and is looked up among all
        // of them.
        if (!RvaToOffset(*t.image, t.size, rva, length, &dataOffset))
            return Fail(t.error, "resource data outside the image");
        if (t.out->size() >= ResMaxLeaves) return Fail(t.error, "too many resources");
        t.totalData += length;
        // Tested before the bytes are copied. Leaves may point to the same data, so the total can
        // grow far beyond the size of the file.
        if (t.totalData > ResMaxTotalData) return Fail(t.error, "resource data too large");
        Resource res;
        res.type = key.type;
        res.name = key.name;
        res.language = name.id;
        res.codePage = codePage;
        res.data.assign(t.data + dataOffset, t.data + dataOffset + length);
        t.out->push_back(std::move(res));
    }
    return true;
}

} // namespace

bool ReadResources(const uint8_t* data, size_t size, ResourceList* list, std::string* error) {
    PeImage image;
    if (!ParsePeImage(data, size, &image, error)) return false;
    ResourceList found;
    if (image.resourceRva != 0) {
        uint32_t root = 0;
        size_t limit = 0; // directory offsets may reach anywhere in the rest of the section
        if (!RvaToOffset(image, size, image.resourceRva, ResDirHeaderSize, &root, &limit))
            return Fail(error, "resource directory outside the image");
        TreeReader t = {data,   size, &image, sfx::MakeReader(data + root, limit - root),
                        &found, 0,    0,      error};
        Resource key;
        if (!ReadDirectory(t, 0, 0, key)) return false;
        // Pointers are sorted instead of the resources, so the list handed out keeps the order of
        // the file and no data is moved.
        std::vector<const Resource*> order;
        for (const Resource& r : found)
            order.push_back(&r);
        std::sort(order.begin(), order.end(),
                  [](const Resource* a, const Resource* b) { return KeyBefore(*a, *b); });
        for (size_t i = 1; i < order.size(); ++i) {
            // After sorting, a neighbour that is not strictly before the next has the same type,
            // name and language. Such a pair is refused because the lookups and SetResource take
            // the first match and would miss the second.
            if (!KeyBefore(*order[i - 1], *order[i])) return Fail(error, "duplicate resource");
        }
    }
    // The caller's list changes only here, after every check. An image without a resource
    // directory gives an empty list and success.
    list->swap(found);
    return true;
}

std::vector<ResName> ListNames(const ResourceList& list, const ResName& type) {
    std::vector<ResName> names;
    for (const Resource& r : list) {
        if (!SameName(r.type, type)) continue;
        // The list may be in any order, so equal names need not be adjacent and each one is
        // compared with those already found.
        bool known = false;
        for (const ResName& n : names)
            known = known || SameName(n, r.name);
        if (!known) names.push_back(r.name);
    }
    std::sort(names.begin(), names.end(), NameBefore);
    return names;
}

std::vector<uint16_t> ListLanguages(const ResourceList& list, const ResName& type,
                                    const ResName& name) {
    std::vector<uint16_t> languages;
    for (const Resource& r : list) {
        if (SameName(r.type, type) && SameName(r.name, name)) languages.push_back(r.language);
    }
    // Sorted by number whatever the order of the list; FindDefault relies on this when it falls
    // back to the first entry. The result is empty when the type or name is missing.
    std::sort(languages.begin(), languages.end());
    return languages;
}

// The pointer leads into the list, so a SetResource that appends or a DeleteResource can leave it
// dangling. Null when no resource has exactly this key.
const Resource* FindExact(const ResourceList& list, const ResName& type, const ResName& name,
                          uint16_t language) {
    for (const Resource& r : list) {
        if (SameKey(r, type, name, language)) return &r;
    }
    return nullptr;
}

std::vector<uint16_t> DefaultLookupOrder(const LookupLanguages& languages) {
    // Masking keeps the low ten bits, the primary language: 0x0407 becomes 0x0007. The order may
    // name a language twice, for instance when user and system agree, which costs a repeated
    // search and changes nothing.
    const uint16_t primaryOnly = 0x03FF; // the sublanguage bits above are "neutral"
    return {LangNeutral,
            languages.userUi,
            static_cast<uint16_t>(languages.userUi & primaryOnly),
            LangUserDefault,
            languages.systemDefault,
            static_cast<uint16_t>(languages.systemDefault & primaryOnly),
            LangSystemDefault,
            LangEnglishUS};
}

const Resource* FindDefault(const ResourceList& list, const ResName& type, const ResName& name,
                            const LookupLanguages& languages) {
    for (uint16_t language : DefaultLookupOrder(languages)) {
        if (const Resource* r = FindExact(list, type, name, language)) return r;
    }
    // None of the preferred languages is there, so the lowest number wins: of 0x040C and 0x0410 it
    // is 0x040C. The second search cannot fail, as the language was just listed.
    std::vector<uint16_t> listed = ListLanguages(list, type, name);
    return listed.empty() ? nullptr : FindExact(list, type, name, listed[0]);
}

// Replaces the data under an existing key and appends otherwise, so a list with unique keys keeps
// them unique. The place in the list does not matter to BuildResourceSection, which sorts for
// itself.
void SetResource(ResourceList* list, const ResName& type, const ResName& name, uint16_t language,
                 const std::vector<uint8_t>& data) {
    for (Resource& r : *list) {
        if (SameKey(r, type, name, language)) {
            r.data = data;
            // The code page belongs to the data replaced and is not carried over to the new bytes.
            r.codePage = 0;
            return;
        }
    }
    Resource r;
    r.type = type;
    r.name = name;
    r.language = language;
    r.data = data;
    list->push_back(std::move(r));
}

bool DeleteResource(ResourceList* list, const ResName& type, const ResName& name,
                    uint16_t language) {
    // Stops at the first match, which is enough while keys are unique. False tells that nothing
    // was removed.
    for (size_t i = 0; i < list->size(); ++i) {
        if (SameKey((*list)[i], type, name, language)) {
            list->erase(list->begin() + static_cast<ptrdiff_t>(i));
            return true;
        }
    }
    return false;
}

namespace {

uint32_t Align(uint32_t v, uint32_t a) {
    // The alignment must be a power of two: 13 at alignment 8 gives 20 & ~7 = 16.
    return (v + a - 1) & ~(a - 1);
}

void PutDirHeader(std::vector<uint8_t>& out, uint32_t at, uint16_t named, uint16_t ids) {
    // The other header fields are left alone and stay 0, since BuildResourceSection starts from a
    // zeroed buffer.
    sfx::PutU16(&out[at + sfx::PeResTableNumberOfNamedEntries], named);
    sfx::PutU16(&out[at + sfx::PeResTableNumberOfIdEntries], ids);
}

// One directory table being laid out: its entries' names and what each points to.
struct Table {
    // Pointers to names inside the ResourceList, which must neither change nor go away while the
    // tree is in use. At language level they are null and serve only for the count.
    std::vector<const ResName*> names;
    std::vector<size_t> children; // index of a child table, or of a leaf at language level
    uint32_t offset = 0;
};

// The directory tables of a section, breadth first: the root, then one per type, then one per
// (type, name), over the resources in directory order.
struct Tree {
    std::vector<const Resource*> sorted;
    std::vector<Table> types, names, languages;
};

// Where each piece of the section goes, as offsets from its start.
struct Layout {
    uint32_t dataEntries = 0;
    // A numbered entry has a slot too, although nothing is written there, so that one running
    // index serves entries and slots alike.
    std::vector<uint32_t> typeStrings, nameStrings; // one per directory entry of the level
    std::vector<uint32_t> dataOffsets;              // one per leaf
    uint32_t size = 0;
};

std::vector<const Resource*> SortedResources(const ResourceList& list) {
    std::vector<const Resource*> sorted;
    for (const Resource& r : list)
        sorted.push_back(&r);
    std::sort(sorted.begin(), sorted.end(),
              [](const Resource* a, const Resource* b) { return KeyBefore(*a, *b); });
    return sorted;
}

Tree GroupTables(const ResourceList& list) {
    Tree t;
    t.sorted = SortedResources(list);
    // The root table exists even for an empty list, which thus becomes a section of one 16-byte
    // header without entries.
    t.types.resize(1);
    for (size_t i = 0; i < t.sorted.size(); ++i) {
        const Resource& r = *t.sorted[i];
        Table& root = t.types[0];
        // Because the resources are sorted, a new type shows by differing from the last one. Type
        // 3 with names 1 and 2 and type 16 with name 1, one language each, give a root of two
        // entries, two name tables and three language tables.
        if (root.names.empty() || !SameName(*root.names.back(), r.type)) {
            root.names.push_back(&r.type);
            root.children.push_back(t.names.size());
            t.names.emplace_back();
        }
        // Taken after the table may have been added, since growing the vector would invalidate an
        // earlier reference. The same holds for nameTable below.
        Table& typeTable = t.names.back();
        if (typeTable.names.empty() || !SameName(*typeTable.names.back(), r.name)) {
            typeTable.names.push_back(&r.name);
            typeTable.children.push_back(t.languages.size());
            t.languages.emplace_back();
        }
        Table& nameTable = t.languages.back();
        nameTable.names.push_back(nullptr); // the language id comes from the leaf
        nameTable.children.push_back(i);
    }
    return t;
}

// Name strings: length word and code units, each text written once per directory entry.
std::vector<uint32_t> PlaceStrings(const std::vector<Table>& level, uint32_t& at) {
    std::vector<uint32_t> where;
    for (const Table& t : level) {
        for (const ResName* n : t.names) {
            where.push_back(at);
            // Texts start at even offsets without any padding: the tables and data entries before
            // them have sizes divisible by 8, and each text adds an even number of bytes.
            if (n->isText) at += 2 + 2 * static_cast<uint32_t>(n->text.size());
        }
    }
    return where;
}

// Directory tables, data entries, name strings, then the data, each piece aligned to 8 bytes.
Layout LayOut(Tree& tree) {
    Layout l;
    uint32_t at = 0;
    // For a root of two entries, type tables of two and one, and three language tables of one, the
    // offsets are 0, then 32 and 64, then 88, 112 and 136, and the data entries begin at 160.
    // PutTables needs the offsets of the level below, so all are fixed before a byte is written.
    for (std::vector<Table>* level : {&tree.types, &tree.names, &tree.languages}) {
        for (Table& t : *level) {
            t.offset = at;
            at += ResDirHeaderSize + ResDirEntrySize * static_cast<uint32_t>(t.names.size());
        }
    }
    l.dataEntries = at;
    at += ResDataEntrySize * static_cast<uint32_t>(tree.sorted.size());
    // Types first, then names, both moving the same position on. Each list must later go to
    // PutTables with the level it was made from.
    l.typeStrings = PlaceStrings(tree.types, at);
    l.nameStrings = PlaceStrings(tree.names, at);
    for (const Resource* r : tree.sorted) {
        at = Align(at, ResDataAlignment);
        l.dataOffsets.push_back(at);
        at += static_cast<uint32_t>(r->data.size());
    }
    l.size = Align(at, ResDataAlignment);
    return l;
}

void PutString(std::vector<uint8_t>& out, uint32_t where, const ResName& n) {
    sfx::PutU16(&out[where], static_cast<uint16_t>(n.text.size()));
    for (size_t k = 0; k < n.text.size(); ++k)
        sfx::PutU16(&out[where + 2 + 2 * k], static_cast<uint16_t>(n.text[k]));
}

// The tables of one level above the languages: each entry names a type or a resource and points
// to its table on the level below.
void PutTables(std::vector<uint8_t>& out, const std::vector<Table>& level,
               const std::vector<Table>& below, const std::vector<uint32_t>& strings) {
    // Runs on across the tables of the level, in the order in which PlaceStrings filled the slots.
    size_t stringIndex = 0;
    for (const Table& t : level) {
        uint16_t named = 0;
        // Counting is enough to split the table: NameBefore has put the texts in front, so the
        // first entries are the named ones.
        for (const ResName* n : t.names)
            named = static_cast<uint16_t>(named + n->isText);
        PutDirHeader(out, t.offset, named, static_cast<uint16_t>(t.names.size() - named));
        for (size_t k = 0; k < t.names.size(); ++k) {
            uint32_t entry =
                t.offset + ResDirHeaderSize + ResDirEntrySize * static_cast<uint32_t>(k);
            const ResName& n = *t.names[k];
            uint32_t where = strings[stringIndex++];
            if (n.isText) {
                PutString(out, where, n);
                sfx::PutU32(&out[entry], ResHighBit | where);
            } else {
                sfx::PutU32(&out[entry], n.id);
            }
            // The high bit marks the target as a table. children holds an index into the level
            // below, which becomes an offset here.
            sfx::PutU32(&out[entry + sfx::PeResEntryOffsetToData],
                        ResHighBit | below[t.children[k]].offset);
        }
    }
}

// The language tables, whose entries point to the data entries, and the data itself.
void PutLeaves(std::vector<uint8_t>& out, const Tree& tree, const Layout& l, uint32_t sectionRva) {
    for (const Table& t : tree.languages) {
        // Languages are numbers, so there are no named entries.
        PutDirHeader(out, t.offset, 0, static_cast<uint16_t>(t.names.size()));
        for (size_t k = 0; k < t.children.size(); ++k) {
            size_t leaf = t.children[k];
            const Resource& r = *tree.sorted[leaf];
            uint32_t entry =
                t.offset + ResDirHeaderSize + ResDirEntrySize * static_cast<uint32_t>(k);
            uint32_t dataEntry = l.dataEntries + ResDataEntrySize * static_cast<uint32_t>(leaf);
            sfx::PutU32(&out[entry + sfx::PeResEntryName], r.language);
            sfx::PutU32(&out[entry + sfx::PeResEntryOffsetToData], dataEntry);
            // An address in the image, not an offset in the section, so the finished bytes are
            // valid only at the sectionRva they were built for.
            sfx::PutU32(&out[dataEntry + sfx::PeResDataOffsetToData],
                        sectionRva + l.dataOffsets[leaf]);
            sfx::PutU32(&out[dataEntry + sfx::PeResDataSize], static_cast<uint32_t>(r.data.size()));
            sfx::PutU32(&out[dataEntry + sfx::PeResDataCodePage], r.codePage);
            // Empty data placed last may have an offset equal to the size of the buffer, and
            // indexing there would be out of bounds.
            if (!r.data.empty()) memcpy(&out[l.dataOffsets[leaf]], r.data.data(), r.data.size());
        }
    }
}

} // namespace

// The layout comes first because tables refer to pieces that lie behind them; the zeroed buffer
// then supplies the padding and the unused fields.
std::vector<uint8_t> BuildResourceSection(const ResourceList& list, uint32_t sectionRva) {
    Tree tree = GroupTables(list);
    Layout layout = LayOut(tree);
    std::vector<uint8_t> out(layout.size, 0);
    PutTables(out, tree.types, tree.names, layout.typeStrings);
    PutTables(out, tree.names, tree.languages, layout.nameStrings);
    PutLeaves(out, tree, layout, sectionRva);
    return out;
}

uint32_t ComputePeChecksum(const uint8_t* data, size_t size, uint32_t checkSumOffset) {
    auto byteAt = [&](size_t i) -> uint32_t {
        // The checksum field counts as zero, since it cannot take part in its own sum. So does the
        // byte missing after the end of an odd-sized image.
        if (i >= size || (i >= checkSumOffset && i - checkSumOffset < 4)) return 0;
        return data[i];
    };
    uint64_t sum = 0;
    for (size_t i = 0; i < size; i += 2) {
        // Little-endian 16-bit words, with each carry added back in: 0xFFFF + 0x0002 = 0x10001
        // becomes 0x0002. The bytes 01 02 03 give 0x0201 + 0x0003 = 0x0204, and with the size 3
        // added below 0x0207.
        sum += byteAt(i) | (byteAt(i + 1) << 8);
        sum = (sum & 0xFFFF) + (sum >> 16);
    }
    sum = (sum & 0xFFFF) + (sum >> 16);
    return static_cast<uint32_t>(sum + size);
}

namespace {

// What the rewriter refuses: images it cannot put a section back into so that they still end at
// their last section's raw data.
bool CheckRewritable(const std::vector<uint8_t>& image, const PeImage& im, std::string* error) {
    if (im.peOffset > 0xFFFF) return Fail(error, "PE header beyond 64 KiB");
    if (im.sections.empty()) return Fail(error, "no sections");
    // Equality also refuses a file that ends before its last section does. Both placements put the
    // new tree at the end of the file and would lose or misplace other bytes there.
    if (im.rawEnd != image.size()) return Fail(error, "data after the last section");
    if (im.dirCount <= sfx::PeDirResource) return Fail(error, "no resource data directory");
    // The second word of the entry is the size of the signature. Changing the image would make the
    // signature invalid.
    if (im.dirCount > sfx::PeDirSecurity &&
        sfx::GetU32(&image[im.dirOffset + sfx::PeDirEntrySize * sfx::PeDirSecurity + 4]))
        return Fail(error, "signed image");
    return true;
}

// The section that holds the resource tree may be rewritten where it is when it is the last one,
// starts with the tree and holds nothing that another data directory points to.
bool CanRewriteInPlace(const std::vector<uint8_t>& image, const PeImage& im) {
    size_t last = im.sections.size() - 1;
    const PeSection& tail = im.sections[last];
    if (im.resourceRva == 0 || tail.virtualAddress != im.resourceRva || tail.rawSize == 0 ||
        tail.rawPointer + tail.rawSize != image.size())
        return false;
    for (size_t i = 0; i < last; ++i) {
        const PeSection& s = im.sections[i];
        // The section must also be the highest in memory, or a longer tree could grow into one
        // that follows. The next test asks the same of the file.
        if (s.virtualAddress >= tail.virtualAddress) return false;
        if (s.rawSize > 0 && s.rawPointer + s.rawSize > tail.rawPointer) return false;
    }
    for (uint32_t d = 0; d < im.dirCount; ++d) {
        // The resource entry points here by design, and the security entry holds a file offset
        // instead of an address, so comparing it would mean nothing.
        if (d == sfx::PeDirResource || d == sfx::PeDirSecurity) continue;
        uint32_t rva = sfx::GetU32(&image[im.dirOffset + sfx::PeDirEntrySize * d]);
        uint32_t length = sfx::GetU32(&image[im.dirOffset + sfx::PeDirEntrySize * d + 4]);
        if (rva == 0 && length == 0) continue;
        // Rewriting replaces the whole section, so another directory that starts in it would be
        // left pointing at bytes of the new tree.
        if (rva >= tail.virtualAddress && rva - tail.virtualAddress < ResolvedSpan(tail))
            return false;
    }
    return true;
}

// End of the last section in memory.
bool ImageTop(const PeImage& im, uint32_t* top, std::string* error) {
    *top = 0;
    // Takes the highest end over all sections, as their order in the table need not be that of
    // their addresses.
    for (const PeSection& s : im.sections) {
        uint32_t end = 0;
        if (!AlignUp(static_cast<uint64_t>(s.virtualAddress) + ResolvedSpan(s), im.sectionAlignment,
                     &end))
            return Fail(error, "section beyond 4 GiB");
        *top = std::max(*top, end);
    }
    return true;
}

// The section that will carry the new tree, and the image up to where its raw data starts.
struct Placement {
    PeSection section;
    uint32_t headerAt = 0;   // file offset of the section header that describes the tree
    uint32_t oldRawSize = 0; // raw size of the section replaced (0 for a new one)
    std::vector<uint8_t> result;
};

Placement PlaceInPlace(const std::vector<uint8_t>& image, const PeImage& im) {
    Placement p;
    size_t last = im.sections.size() - 1;
    p.section = im.sections[last];
    p.oldRawSize = p.section.rawSize;
    p.headerAt = im.sectionTable + sfx::PeSectionHeaderSize * static_cast<uint32_t>(last);
    // Copies everything before the old tree and drops the tree itself. Name and characteristics of
    // the section stay as they were; AppendTree sets its sizes anew.
    p.result.assign(image.begin(), image.begin() + p.section.rawPointer);
    return p;
}

// A new last section after the others, in memory and in the file; its header goes into the zero
// bytes after the section table.
bool PlaceAppended(const std::vector<uint8_t>& image, const PeImage& im, uint32_t top, Placement* p,
                   std::string* error) {
    uint32_t count = static_cast<uint32_t>(im.sections.size());
    if (count >= sfx::PeMaxSections) return Fail(error, "too many sections");
    p->headerAt = im.sectionTable + sfx::PeSectionHeaderSize * count;
    // Starts from the file's size and goes down to the earliest stored section, the point where
    // the header area has to end at the latest.
    uint32_t firstRaw = static_cast<uint32_t>(image.size());
    for (const PeSection& s : im.sections)
        if (s.rawSize > 0) firstRaw = std::min(firstRaw, s.rawPointer);
    uint64_t headerEnd = static_cast<uint64_t>(p->headerAt) + sfx::PeSectionHeaderSize;
    // The new header must fit both the announced header size and the gap before the first raw
    // data. Passing this also keeps the loop below inside the image.
    if (headerEnd > im.sizeOfHeaders || headerEnd > firstRaw)
        return Fail(error, "no room for another section header");
    // Bytes that are not zero may be in use by something that no section describes, so they are
    // not overwritten.
    for (uint32_t i = p->headerAt; i < headerEnd; ++i)
        if (image[i] != 0) return Fail(error, "no room for another section header");
    memset(&p->section, 0, sizeof p->section);
    memcpy(p->section.name, ".rsrc", 5);
    p->section.virtualAddress = top;
    p->section.characteristics = sfx::PeSectionInitializedData | sfx::PeSectionRead;
    // The old end of the file need not be aligned; the gap is filled with zeros below, so that the
    // result ends exactly where the section's raw data starts.
    if (!AlignUp(image.size(), im.fileAlignment, &p->section.rawPointer))
        return Fail(error, "image too large");
    p->result = image;
    p->result.resize(p->section.rawPointer, 0);
    // The count goes up here, while the header it speaks of is written later by PatchHeaders; the
    // result is not a consistent image in between.
    sfx::PutU16(&p->result[im.peOffset + sfx::PeSignatureSize + sfx::PeFileNumberOfSections],
                static_cast<uint16_t>(count + 1));
    return true;
}

// The serialised tree as the placed section's raw data; sizeOfImage receives the new image size.
bool AppendTree(const ResourceList& list, const PeImage& im, Placement* p, uint32_t* sizeOfImage,
                std::string* error) {
    PeSection& section = p->section;
    // Built only now because the data entries contain addresses and the section's place has to be
    // known.
    std::vector<uint8_t> tree = BuildResourceSection(list, section.virtualAddress);
    section.virtualSize = static_cast<uint32_t>(tree.size());
    // A tree of 0x1234 bytes at address 0x8000 with alignments 0x200 and 0x1000 gets a raw size of
    // 0x1400 and an image size of 0xA000. The virtual size stays at the exact 0x1234.
    if (!AlignUp(tree.size(), im.fileAlignment, &section.rawSize) ||
        !AlignUp(static_cast<uint64_t>(section.virtualAddress) + tree.size(), im.sectionAlignment,
                 sizeOfImage) ||
        static_cast<uint64_t>(section.rawPointer) + section.rawSize >
            static_cast<uint64_t>(sfx::MaxArchiveSize))
        return Fail(error, "image too large");
    // Both placements leave the result ending at rawPointer, so appending puts the tree in its
    // place; zeros then fill up the raw size.
    p->result.insert(p->result.end(), tree.begin(), tree.end());
    p->result.resize(static_cast<size_t>(section.rawPointer) + section.rawSize, 0);
    return true;
}

// Section header, SizeOfImage, SizeOfInitializedData, the resource directory and a non-zero
// checksum of the rewritten image.
void PatchHeaders(const PeImage& im, uint32_t sizeOfImage, Placement* p) {
    std::vector<uint8_t>& result = p->result;
    const PeSection& section = p->section;
    // Needs the sizes set by AppendTree. The relocation and line number fields are not written: an
    // existing header keeps its own, and a new one has the zeros that PlaceAppended insisted on.
    uint8_t* h = &result[p->headerAt];
    memcpy(h, section.name, sfx::PeSectionNameSize);
    sfx::PutU32(h + sfx::PeSectionVirtualSize, section.virtualSize);
    sfx::PutU32(h + sfx::PeSectionVirtualAddress, section.virtualAddress);
    sfx::PutU32(h + sfx::PeSectionSizeOfRawData, section.rawSize);
    sfx::PutU32(h + sfx::PeSectionPointerToRawData, section.rawPointer);
    sfx::PutU32(h + sfx::PeSectionCharacteristics, section.characteristics);

    uint8_t* opt = &result[im.optionalOffset];
    sfx::PutU32(opt + sfx::PeOptSizeOfImage, sizeOfImage);
    // The old raw size is taken out and the new one put in: 0x5000 - 0x600 + 0x1400 = 0x5E00. For
    // an appended section the old size is 0.
    uint32_t initialized = sfx::GetU32(opt + sfx::PeOptSizeOfInitializedData);
    sfx::PutU32(opt + sfx::PeOptSizeOfInitializedData,
                initialized - p->oldRawSize + section.rawSize);
    sfx::PutU32(&result[im.dirOffset + sfx::PeDirEntrySize * sfx::PeDirResource],
                section.virtualAddress);
    sfx::PutU32(&result[im.dirOffset + sfx::PeDirEntrySize * sfx::PeDirResource + 4],
                section.virtualSize);
    // Comes last because the sum covers all the fields written above. An image that carried no
    // checksum keeps its 0.
    if (im.checkSum != 0) {
        uint32_t at = im.optionalOffset + sfx::PeOptCheckSum;
        sfx::PutU32(&result[at], ComputePeChecksum(result.data(), result.size(), at));
    }
}

} // namespace

bool WriteResources(const std::vector<uint8_t>& image, const ResourceList& list,
                    std::vector<uint8_t>* out, SectionPlacement* placement, std::string* error) {
    PeImage im;
    if (!ParsePeImage(image.data(), image.size(), &im, error) || !CheckRewritable(image, im, error))
        return false;
    bool inPlace = CanRewriteInPlace(image, im);
    uint32_t top = 0;
    // Also run for a rewrite in place, which does not use top: an image whose sections reach
    // beyond 4 GiB is refused either way.
    if (!ImageTop(im, &top, error)) return false;
    Placement p;
    if (inPlace)
        p = PlaceInPlace(image, im);
    else if (!PlaceAppended(image, im, top, &p, error))
        return false;
    uint32_t sizeOfImage = 0;
    if (!AppendTree(list, im, &p, &sizeOfImage, error)) return false;
    PatchHeaders(im, sizeOfImage, &p);
    // The stub finds its payload where the section table says the image ends.
    if (static_cast<size_t>(sfx::FindPayloadOffsetInMemory(p.result.data(), p.result.size())) !=
        p.result.size())
        return Fail(error, "rewritten image does not end at its last section");
    // The caller may pass null when it does not care which way was taken.
    if (placement) *placement = inPlace ? PlacedInPlace : PlacedAppended;
    // The output is touched only after the last check, so on any failure the caller still has what
    // it held before.
    out->swap(p.result);
    return true;
}

} // namespace tv
