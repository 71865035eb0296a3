// Resource lookups on an executable file, read piece by piece as the system's loader walks it.
#include "pelookup.h"

#include <string.h>

#include <algorithm>
#include <initializer_list>

#include "bytereader.h"
#include "sfxformat.h"

namespace tv {

namespace {

bool Fail(std::string* why, const char* text) {
    if (why) *why = text;
    return false;
}

// The system upper-cases a text name before it looks it up (the resource compiler stores names
// that way), so a name stored in lower case ("main", "жICON") is listed but never found.
std::u16string LookupText(const std::u16string& text) {
    std::u16string upper = text;
    for (char16_t& c : upper)
        c = static_cast<char16_t>(osfs::UpperCaseUnit(c));
    return upper;
}

// "#" and a number as the system reads it: blanks, a sign, decimal digits up to the first other
// character ("#X" is 0); false for a value that is no 16-bit number.
bool NumberName(const std::string& text, uint16_t* id) {
    size_t i = 1;
    while (i < text.size() && static_cast<uint8_t>(text[i]) <= ' ')
        ++i;
    bool minus = i < text.size() && text[i] == '-';
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    uint32_t value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i)
        value = value * 10 + static_cast<uint32_t>(text[i] - '0');
    if (minus) value = 0u - value;
    *id = static_cast<uint16_t>(value);
    return value <= 0xFFFF;
}

// A text name through the system's ANSI listing, and back as the lookup takes it.
void ListAsTheSystem(const std::u16string& stored, ListedName* name) {
    const uint16_t* units = reinterpret_cast<const uint16_t*>(stored.data());
    uint32_t n = static_cast<uint32_t>(stored.size());
    std::string ansi(osfs::WideToAnsi(units, n, nullptr, 0), '\0');
    osfs::WideToAnsi(units, n, &ansi[0], static_cast<uint32_t>(ansi.size()));
    std::vector<uint16_t> wide(
        osfs::AnsiToWide(ansi.data(), static_cast<uint32_t>(ansi.size()), nullptr, 0));
    osfs::AnsiToWide(ansi.data(), static_cast<uint32_t>(ansi.size()), wide.data(),
                     static_cast<uint32_t>(wide.size()));
    name->written.isText = true;
    name->written.text.assign(wide.begin(), wide.end());
    if (!ansi.empty() && ansi[0] == '#') {
        uint16_t id = 0;
        name->askable = NumberName(ansi, &id);
        name->asked = ResId(id);
        return;
    }
    name->asked = name->written;
    name->askable = wide.size() < ResMaxLookupName;
}

// The system's comparison of an asked-for name with a stored one: code unit by code unit over
// the stored length, a shorter text before a longer one that starts with it.
int CompareText(const std::u16string& asked, const std::u16string& stored) {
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
    uint64_t peOffset = sfx::GetU32(dos + sfx::PeDosLfanew);
    uint64_t fixed = peOffset + sfx::PeSignatureSize + sfx::PeFileHeaderSize;
    uint64_t span = std::min<uint64_t>(fixed, static_cast<uint64_t>(fileSize_));
    std::vector<uint8_t> headers(static_cast<size_t>(span));
    if (!osfs::Seek(file_, 0) || !osfs::Read(file_, headers.data(), static_cast<uint32_t>(span)))
        return Fail(why, "cannot read the source");
    if (span == fixed) {
        const uint8_t* fh = &headers[static_cast<size_t>(peOffset + sfx::PeSignatureSize)];
        uint64_t rest = sfx::GetU16(fh + sfx::PeFileSizeOfOptionalHeader) +
                        static_cast<uint64_t>(sfx::GetU16(fh + sfx::PeFileNumberOfSections)) *
                            sfx::PeSectionHeaderSize;
        uint64_t whole = std::min<uint64_t>(fixed + rest, static_cast<uint64_t>(fileSize_));
        headers.resize(static_cast<size_t>(whole));
        if (whole > span && !osfs::Read(file_, &headers[static_cast<size_t>(span)],
                                        static_cast<uint32_t>(whole - span)))
            return Fail(why, "cannot read the source");
    }
    std::string error;
    if (!ParsePeImage(headers.data(), headers.size(), &image_, &error)) {
        if (why) *why = "the source is not a usable executable: " + error;
        return false;
    }
    if (image_.resourceRva == 0) return true; // no resources: every listing fails
    size_t storedEnd = 0;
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
    uint64_t at = static_cast<uint64_t>(root_) + offset;
    if (at + count > limit_) return false;
    return osfs::Seek(file_, static_cast<int64_t>(at)) &&
           (count == 0 || osfs::Read(file_, out, count));
}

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

// Reading a name costs its units against the budget, so that a directory of many names that
// share one long text is not read whole again for each.
bool ResourceFile::TextAt(uint32_t at, uint32_t most, std::u16string* text, uint32_t* length) {
    uint8_t count[2];
    if (!ReadAt(at, count, 2)) return false;
    *length = sfx::GetU16(count);
    uint32_t units = std::min(*length, most);
    nameUnits_ += units;
    if (nameUnits_ > ResMaxNameUnits) return false;
    std::vector<uint8_t> raw(2 * units);
    if (!ReadAt(at + 2, raw.data(), 2 * units)) return false;
    text->resize(units);
    for (uint32_t i = 0; i < units; ++i)
        (*text)[i] = static_cast<char16_t>(sfx::GetU16(&raw[2 * i]));
    return true;
}

const ResourceFile::Entry* ResourceFile::Search(const Table& table, const ResName& name,
                                                bool wantDirectory) {
    int low = name.isText ? 0 : table.named;
    int high = (name.isText ? table.named : static_cast<int>(table.entries.size())) - 1;
    std::u16string asked = name.isText ? LookupText(name.text) : std::u16string();
    while (low <= high) {
        int middle = (low + high) / 2;
        const Entry& e = table.entries[static_cast<size_t>(middle)];
        int order = 0;
        if (name.isText) {
            // The stored text only as far as the comparison can go.
            std::u16string stored;
            uint32_t length = 0;
            if (!(e.name & ResHighBit) ||
                !TextAt(e.name & ~ResHighBit, static_cast<uint32_t>(asked.size()) + 1, &stored,
                        &length))
                return nullptr;
            order = CompareText(asked, stored);
        } else {
            uint16_t id = static_cast<uint16_t>(e.name);
            order = name.id == id ? 0 : (name.id < id ? -1 : 1);
        }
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

const ResourceFile::Table* ResourceFile::NamesOf(const ResName& type) {
    const Table* root = hasTree_ ? TableAt(0) : nullptr;
    return root ? Subdirectory(*root, type) : nullptr;
}

const ResourceFile::Table* ResourceFile::LanguagesOf(const ResName& type, const ResName& name) {
    const Table* names = NamesOf(type);
    return names ? Subdirectory(*names, name) : nullptr;
}

bool ResourceFile::DataOf(const Entry& leaf, std::vector<uint8_t>* data) {
    uint8_t entry[ResDataEntrySize];
    if (!ReadAt(leaf.target, entry, sizeof entry)) return false;
    uint32_t rva = sfx::GetU32(entry + sfx::PeResDataOffsetToData);
    uint32_t length = sfx::GetU32(entry + sfx::PeResDataSize);
    uint32_t offset = 0;
    if (!RvaToOffset(image_, static_cast<size_t>(fileSize_), rva, length, &offset)) return false;
    dataTaken_ += length;
    if (dataTaken_ > ResMaxTotalData) return false;
    data->resize(length);
    return osfs::Seek(file_, offset) && (length == 0 || osfs::Read(file_, data->data(), length));
}

bool ResourceFile::CountNames(const ResName& type, uint32_t* count) {
    const Table* table = NamesOf(type);
    *count = table ? static_cast<uint32_t>(table->entries.size()) : 0;
    return table != nullptr;
}

bool ResourceFile::NameAt(const ResName& type, uint32_t index, ListedName* name) {
    const Table* table = NamesOf(type);
    if (!table || index >= table->entries.size()) return false;
    const Entry& e = table->entries[index];
    *name = ListedName();
    name->stored = e.name;
    if (!(e.name & ResHighBit)) {
        name->written = name->asked = ResId(static_cast<uint16_t>(e.name));
        name->askable = true;
        return true;
    }
    // A text the lookups cannot take is not read beyond that: the system's own listing of it
    // leads nowhere.
    std::u16string text;
    uint32_t length = 0;
    if (!TextAt(e.name & ~ResHighBit, ResMaxLookupName, &text, &length)) return false;
    ListAsTheSystem(text, name);
    if (length >= ResMaxLookupName) name->askable = false;
    return true;
}

bool ResourceFile::ListLanguages(const ResName& type, const ResName& name,
                                 std::vector<uint16_t>* languages) {
    languages->clear();
    const Table* table = LanguagesOf(type, name);
    if (!table) return false;
    for (const Entry& e : table->entries)
        languages->push_back(static_cast<uint16_t>(e.name));
    return !languages->empty();
}

bool ResourceFile::Find(const ResName& type, const ResName& name, uint16_t language,
                        std::vector<uint8_t>* data) {
    const Table* table = LanguagesOf(type, name);
    if (!table) return false;
    const uint16_t primaryOnly = 0x03FF;
    for (uint16_t tried : {language, static_cast<uint16_t>(language & primaryOnly), LangNeutral}) {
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
    for (const Entry& e : table->entries)
        if (!IsDirectory(e.target)) return DataOf(e, data);
    return false;
}

} // namespace tv
