// Resource lookups on an executable file, read piece by piece as the system's loader walks it.
#include "pelookup.h"

#include <string.h>

#include <algorithm>
#include <initializer_list>

#include "bytereader.h"

namespace tv {

namespace {

// Callers may pass a null pointer when they don't want the reason; returning false lets a failed
// check report and leave in one statement.
bool Fail(std::string* why, const char* text) {
    if (why) *why = text;
    return false;
}

// The system upper-cases a text name before it looks it up (the resource compiler stores names
// that way), so a name stored in lower case is listed but never found.
std::u16string LookupText(const std::u16string& text) {
    std::u16string upper = text;
    // Only a to z change. Any other code unit, accented letters included, is compared as it was
    // given.
    for (char16_t& c : upper)
        if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - u'a' + u'A');
    return upper;
}

// The system's comparison of an asked-for name with a stored one: code unit by code unit over
// the stored length, a shorter text before a longer one that starts with it.
int CompareText(const std::u16string& asked, const std::u16string& stored) {
    // Asked "AB" against stored "ABC" agrees over n = 2 units and then gives -1, so the search
    // goes on among the lower entries.
    size_t n = std::min(asked.size(), stored.size());
    for (size_t i = 0; i < n; ++i)
        if (asked[i] != stored[i]) return asked[i] < stored[i] ? -1 : 1;
    if (asked.size() == stored.size()) return 0;
    return asked.size() < stored.size() ? -1 : 1;
}

bool IsDirectory(uint32_t target) {
    return (target & ResHighBit) != 0;
}

} // namespace

ResourceFile::~ResourceFile() {
    if (file_) osfs::Close(file_);
}

bool ResourceFile::Open(const std::string& path, std::string* why) {
    // The handle stays in file_ when a later check fails, and the destructor closes it. A failed
    // first Open also leaves hasTree_ false, so lookups on such an object find nothing.
    if (path.empty() || !(file_ = osfs::OpenRead(path.c_str())))
        return Fail(why, "cannot read the source");
    fileSize_ = osfs::Size(file_);
    if (fileSize_ < 0 || fileSize_ > sfx::MaxArchiveSize)
        return Fail(why, "cannot read the source");
    // The headers in two steps: the DOS header names where the PE header is, and the file header
    // says how long the optional header and the section table are.
    uint8_t dos[sfx::PeDosLfanew + 4] = {};
    if (fileSize_ < static_cast<int64_t>(sizeof dos) || !osfs::Seek(file_, 0) ||
        !osfs::Read(file_, dos, sizeof dos))
        return Fail(why, "the source is not a usable executable: no MZ header");
    // Kept in 64 bits: a damaged offset near 4 GiB plus the header sizes would wrap in 32 bits and
    // look like a small span.
    uint64_t peOffset = sfx::GetU32(dos + sfx::PeDosLfanew);
    uint64_t fixed = peOffset + sfx::PeSignatureSize + sfx::PeFileHeaderSize;
    // Cut to the file's size, so a damaged offset doesn't ask for bytes past the end. The
    // shortened buffer still goes to ParsePeImage, which names what is wrong.
    uint64_t span = std::min<uint64_t>(fixed, static_cast<uint64_t>(fileSize_));
    std::vector<uint8_t> headers(static_cast<size_t>(span));
    if (!osfs::Seek(file_, 0) || !osfs::Read(file_, headers.data(), static_cast<uint32_t>(span)))
        return Fail(why, "cannot read the source");
    // The two counts can be read only when the whole file header is in the buffer. With an
    // optional header of 224 bytes and 5 sections of 40 bytes each, rest is 224 + 200 = 424.
    if (span == fixed) {
        const uint8_t* fh = &headers[static_cast<size_t>(peOffset + sfx::PeSignatureSize)];
        uint64_t rest = sfx::GetU16(fh + sfx::PeFileSizeOfOptionalHeader) +
                        static_cast<uint64_t>(sfx::GetU16(fh + sfx::PeFileNumberOfSections)) *
                            sfx::PeSectionHeaderSize;
        uint64_t whole = std::min<uint64_t>(fixed + rest, static_cast<uint64_t>(fileSize_));
        headers.resize(static_cast<size_t>(whole));
        // Goes on from where the first read stopped, so nothing may move the file position in
        // between.
        if (whole > span && !osfs::Read(file_, &headers[static_cast<size_t>(span)],
                                        static_cast<uint32_t>(whole - span)))
            return Fail(why, "cannot read the source");
    }
    std::string error;
    // The headers alone are enough for the parser: it checks the raw range of a section against 4
    // GiB only, not against the buffer it was given.
    if (!ParsePeImage(headers.data(), headers.size(), &image_, &error)) {
        if (why) *why = "the source is not a usable executable: " + error;
        return false;
    }
    if (image_.resourceRva == 0) return true; // no resources: every listing fails
    size_t storedEnd = 0;
    // Takes the real file size, not the buffer's, because a section's stored bytes are measured
    // against it. The end it reports becomes limit_, the bound that ReadAt keeps.
    if (!RvaToOffset(image_, static_cast<size_t>(fileSize_), image_.resourceRva, ResDirHeaderSize,
                     &root_, &storedEnd))
        return Fail(why, "the source is not a usable executable: resource directory outside "
                         "the image");
    limit_ = static_cast<uint32_t>(storedEnd);
    hasTree_ = true;
    return true;
}

// Bytes at an offset from the root, all within the resource section's stored bytes.
bool ResourceFile::ReadAt(uint32_t offset, void* out, uint32_t count) {
    // Summed in 64 bits, since root_, an offset taken from the file and count together could pass
    // 4 GiB and wrap to a value below limit_.
    uint64_t at = static_cast<uint64_t>(root_) + offset;
    if (at + count > limit_) return false;
    return osfs::Seek(file_, static_cast<int64_t>(at)) &&
           (count == 0 || osfs::Read(file_, out, count));
}

// Returned pointers stay valid while further tables are read, because a std::map doesn't move its
// elements; LanguagesOf holds one table while it loads the next. A table that can't be read isn't
// kept, so asking again reads it again.
const ResourceFile::Table* ResourceFile::TableAt(uint32_t offset) {
    auto known = tables_.find(offset);
    if (known != tables_.end()) return &known->second;
    uint8_t header[ResDirHeaderSize];
    if (!ReadAt(offset, header, sizeof header)) return nullptr;
    Table t;
    t.named = sfx::GetU16(header + sfx::PeResTableNumberOfNamedEntries);
    uint32_t count =
        t.named + static_cast<uint32_t>(sfx::GetU16(header + sfx::PeResTableNumberOfIdEntries));
    // Against trees whose tables overlap or repeat: the entries read stay bounded.
    tableEntries_ += count;
    // The total runs over the life of the object. Once it is past the limit, new tables fail,
    // while those already in tables_ can still be used.
    if (tableEntries_ > 4 * ResMaxLeaves) return nullptr;
    std::vector<uint8_t> raw(static_cast<size_t>(count) * ResDirEntrySize);
    if (!ReadAt(offset + ResDirHeaderSize, raw.data(), static_cast<uint32_t>(raw.size())))
        return nullptr;
    t.entries.resize(count);
    for (uint32_t i = 0; i < count; ++i) {
        const uint8_t* e = &raw[i * ResDirEntrySize];
        t.entries[i].name = sfx::GetU32(e + sfx::PeResEntryName);
        t.entries[i].target = sfx::GetU32(e + sfx::PeResEntryOffsetToData);
    }
    return &tables_.emplace(offset, std::move(t)).first->second;
}

// A stored name as the system hands it out: the string, or the low 16 bits of the number.
bool ResourceFile::NameOf(const Entry& e, ResName* name) {
    // The upper half of a number is dropped, so 0x00010005 is id 5. ReadName in peresource.cpp
    // refuses such a value instead.
    if (!(e.name & ResHighBit)) {
        *name = ResId(static_cast<uint16_t>(e.name));
        return true;
    }
    uint32_t at = e.name & ~ResHighBit;
    uint8_t length[2];
    // A string is a 16-bit count of code units and then the units, without a terminator: 3 units
    // take 2 + 6 bytes.
    if (!ReadAt(at, length, 2)) return false;
    uint32_t units = sfx::GetU16(length);
    std::vector<uint8_t> raw(2 * units);
    if (!ReadAt(at + 2, raw.data(), 2 * units)) return false;
    name->isText = true;
    name->id = 0;
    name->text.resize(units);
    for (uint32_t i = 0; i < units; ++i)
        name->text[i] = static_cast<char16_t>(sfx::GetU16(&raw[2 * i]));
    return true;
}

const ResourceFile::Entry* ResourceFile::Search(const Table& table, const ResName& name,
                                                bool wantDirectory) {
    // With 2 named entries out of 7, a text is searched in 0 to 1 and an id in 2 to 6. An empty
    // range starts with high below low, and the loop is skipped.
    int low = name.isText ? 0 : table.named;
    int high = (name.isText ? table.named : static_cast<int>(table.entries.size())) - 1;
    std::u16string asked = name.isText ? LookupText(name.text) : std::u16string();
    while (low <= high) {
        int middle = (low + high) / 2;
        const Entry& e = table.entries[static_cast<size_t>(middle)];
        int order = 0;
        if (name.isText) {
            ResName stored;
            // A numbered entry among the named ones, or an unreadable string, ends the search; it
            // doesn't look for a way round the damage.
            if (!(e.name & ResHighBit) || !NameOf(e, &stored)) return nullptr;
            order = CompareText(asked, stored.text);
        } else {
            uint16_t id = static_cast<uint16_t>(e.name);
            order = name.id == id ? 0 : (name.id < id ? -1 : 1);
        }
        // The first match decides even when it is of the wrong kind; a neighbour with the same
        // name isn't tried.
        if (order == 0) return IsDirectory(e.target) == wantDirectory ? &e : nullptr;
        if (order < 0)
            high = middle - 1;
        else
            low = middle + 1;
    }
    return nullptr;
}

const ResourceFile::Table* ResourceFile::Subdirectory(const Table& table, const ResName& name) {
    const Entry* e = Search(table, name, true);
    return e ? TableAt(e->target & ~ResHighBit) : nullptr;
}

const ResourceFile::Table* ResourceFile::LanguagesOf(const ResName& type, const ResName& name) {
    const Table* root = hasTree_ ? TableAt(0) : nullptr;
    const Table* names = root ? Subdirectory(*root, type) : nullptr;
    return names ? Subdirectory(*names, name) : nullptr;
}

bool ResourceFile::DataOf(const Entry& leaf, std::vector<uint8_t>* data) {
    uint8_t entry[ResDataEntrySize];
    // The leaf must not be a subdirectory, since its target is used as a plain offset from the
    // root. The address inside the data entry is relative to the image instead, hence RvaToOffset
    // below.
    if (!ReadAt(leaf.target, entry, sizeof entry)) return false;
    uint32_t rva = sfx::GetU32(entry + sfx::PeResDataOffsetToData);
    uint32_t length = sfx::GetU32(entry + sfx::PeResDataSize);
    uint32_t offset = 0;
    if (!RvaToOffset(image_, static_cast<size_t>(fileSize_), rva, length, &offset)) return false;
    // Adds up over the life of the object, so taking the same resource twice counts twice. The
    // check comes before the buffer grows.
    dataTaken_ += length;
    if (dataTaken_ > ResMaxTotalData) return false;
    data->resize(length);
    return osfs::Seek(file_, offset) && (length == 0 || osfs::Read(file_, data->data(), length));
}

bool ResourceFile::ListNames(const ResName& type, std::vector<ResName>* names) {
    names->clear();
    const Table* root = hasTree_ ? TableAt(0) : nullptr;
    const Table* table = root ? Subdirectory(*root, type) : nullptr;
    if (!table) return false;
    for (const Entry& e : table->entries) {
        ResName name;
        // The names read so far stay in the list, so the caller must go by the result.
        if (!NameOf(e, &name)) return false;
        names->push_back(name);
    }
    return true;
}

bool ResourceFile::ListLanguages(const ResName& type, const ResName& name,
                                 std::vector<uint16_t>* languages) {
    languages->clear();
    const Table* table = LanguagesOf(type, name);
    if (!table) return false;
    for (const Entry& e : table->entries)
        languages->push_back(static_cast<uint16_t>(e.name));
    return true;
}

bool ResourceFile::Find(const ResName& type, const ResName& name, uint16_t language,
                        std::vector<uint8_t>* data) {
    const Table* table = LanguagesOf(type, name);
    if (!table) return false;
    // The low 10 bits are the primary language: 0x0409 gives 0x0009, so the order tried is 0x0409,
    // 0x0009, LangNeutral.
    const uint16_t primaryOnly = 0x03FF;
    for (uint16_t tried : {language, static_cast<uint16_t>(language & primaryOnly), LangNeutral}) {
        // The first language found decides. If its data can't be read the lookup fails and doesn't
        // go on to the next one.
        if (const Entry* e = Search(*table, ResId(tried), false)) return DataOf(*e, data);
    }
    // A neutral language asks for the machine's defaults as well.
    if ((language & primaryOnly) == 0) return FindDefault(type, name, data);
    return false;
}

bool ResourceFile::FindDefault(const ResName& type, const ResName& name,
                               std::vector<uint8_t>* data) {
    const Table* table = LanguagesOf(type, name);
    if (!table) return false;
    for (uint16_t tried : DefaultLookupOrder(machine_)) {
        if (const Entry* e = Search(*table, ResId(tried), false)) return DataOf(*e, data);
    }
    // Takes the first data entry in file order, not the lowest language number as FindDefault in
    // peresource.cpp does.
    for (const Entry& e : table->entries)
        if (!IsDirectory(e.target)) return DataOf(e, data);
    return false;
}

} // namespace tv
