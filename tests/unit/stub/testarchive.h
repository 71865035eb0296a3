// Test-side archive writer for the extractor's tests: a minimal PE image as the stub, then the
// settings header, the entries and the end record, with the position of every part recorded so
// that a test can damage exactly the byte it means.
#ifndef TESTARCHIVE_H
#define TESTARCHIVE_H

#include <stdint.h>
#include <string.h>

#include <string>
#include <vector>

#include <zlib.h>

#include "bytereader.h"
#include "sfxformat.h"
#include "u_shared.h"

namespace testarchive {

struct Entry {
    std::string name;
    std::string data;
    bool folder = false;
    uint8_t executable = 0;
    uint8_t helper = 0;
    int32_t time = 0;
    int32_t attributes = sfx::AttrArchive;
};

inline Entry File(const std::string& name, const std::string& data) {
    Entry e;
    e.name = name;
    e.data = data;
    return e;
}
inline Entry Folder(const std::string& name) {
    Entry e;
    e.name = name;
    e.folder = true;
    e.attributes = sfx::AttrFolder;
    return e;
}

struct Positions {
    size_t header = 0;          // the entry's 18-byte header
    size_t name = 0;            // its name bytes
    std::vector<size_t> blocks; // each block header (compressed entries)
    size_t data = 0;            // first data byte (raw entries) or first block header
    size_t checksum = 0;        // its EntryChecksum
};

struct Archive {
    std::vector<uint8_t> bytes;
    size_t payload = 0; // the settings header
    std::vector<Positions> entries;
    size_t end = 0; // the end record

    void PutU32At(size_t at, uint32_t v) { sfx::PutU32(&bytes[at], v); }
    uint32_t U32At(size_t at) const { return sfx::GetU32(&bytes[at]); }
    void CutAt(size_t at) { bytes.resize(at); }
};

// Bytes that differ from file to file (seed): noise, or letters that compress well.
inline std::string Pattern(size_t n, unsigned seed, bool letters = false) {
    std::string s(n, '\0');
    uint32_t x = seed * 2654435761u + 1;
    for (size_t i = 0; i < n; ++i) {
        x = x * 1103515245u + 12345u;
        s[i] = letters ? static_cast<char>('a' + (x >> 28)) : static_cast<char>(x >> 24);
    }
    return s;
}

// A PE image that ends exactly where its one section's raw data ends, as the real stub does.
inline std::vector<uint8_t> StubImage(uint32_t size = 0x400) {
    std::vector<uint8_t> image(size, 0);
    image[0] = 'M';
    image[1] = 'Z';
    sfx::PutU16(&image[0x3C], 0x80);
    memcpy(&image[0x80], "PE\0\0", 4);
    sfx::PutU16(&image[0x80 + 4], 0x14C); // i386
    sfx::PutU16(&image[0x80 + 6], 1);     // one section
    sfx::PutU16(&image[0x80 + 20], 0xE0); // optional header size
    size_t section = 0x80 + 24 + 0xE0;
    memcpy(&image[section], ".text\0\0\0", 8);
    sfx::PutU32(&image[section + 16], size - 0x200); // SizeOfRawData
    sfx::PutU32(&image[section + 20], 0x200);        // PointerToRawData
    return image;
}

struct Settings {
    uint8_t mode = sfx::ModeExtractOnly;
    uint8_t folder = sfx::FolderTemp;
    std::string parameters;
    std::string custom;
    std::string id = "00A1B2C3D4";
    uint8_t idLength = 10;
    uint8_t compressed = 1;
    uint8_t silent = 1;
    uint32_t blockSize = sfx::SourceBlockSize;
    uint8_t endFlags[2] = {0, 0};
    std::string trailing; // bytes after the end record
    bool endRecord = true;
};

inline sfx::SfxHeader HeaderFor(const Settings& s) {
    sfx::SfxHeader h;
    memset(&h, 0, sizeof h);
    h.ExtractionMode = s.mode;
    h.ExtractionFolder = s.folder;
    memcpy(h.CmdParameters, s.parameters.data(), s.parameters.size());
    memcpy(h.CustomFolder, s.custom.data(),
           s.custom.size() < sfx::CustomFolderField ? s.custom.size() : sfx::CustomFolderField);
    h.ArchiveIdLength = s.idLength;
    memcpy(h.ArchiveId, s.id.data(), s.id.size() < 10 ? s.id.size() : 10);
    h.Compressed = s.compressed;
    h.SilentMode = s.silent;
    return h;
}

inline void Append(std::vector<uint8_t>& out, const void* data, size_t n) {
    const uint8_t* p = static_cast<const uint8_t*>(data);
    out.insert(out.end(), p, p + n);
}

inline std::vector<uint8_t> Deflate(const std::string& data) {
    uLongf n = compressBound(static_cast<uLong>(data.size()));
    std::vector<uint8_t> packed(n);
    compress2(packed.data(), &n, reinterpret_cast<const Bytef*>(data.data()),
              static_cast<uLong>(data.size()), 9);
    packed.resize(n);
    return packed;
}

inline Archive Build(const Settings& s, const std::vector<Entry>& entries) {
    Archive a;
    a.bytes = StubImage();
    a.payload = a.bytes.size();
    uint8_t header[sfx::SfxHeaderSize];
    sfx::EncodeSfxHeader(HeaderFor(s), header);
    Append(a.bytes, header, sizeof header);
    for (const Entry& e : entries) {
        Positions p;
        p.header = a.bytes.size();
        sfx::SfxEntryHeader h;
        h.IsExecutableFile = e.executable;
        h.IsSelfDeleteHelper = e.helper;
        h.NameLength = static_cast<int32_t>(e.name.size());
        h.FileSize = static_cast<int32_t>(e.data.size());
        h.FileTime = e.time;
        h.Attributes = e.attributes;
        uint8_t raw[sfx::EntryHeaderSize];
        sfx::EncodeEntryHeader(h, raw);
        Append(a.bytes, raw, sizeof raw);
        p.name = a.bytes.size();
        Append(a.bytes, e.name.data(), e.name.size());
        p.data = a.bytes.size();
        uint32_t sum = sfx::ByteSum(e.name.data(), static_cast<uint32_t>(e.name.size()));
        if (!e.folder) {
            sum += sfx::ByteSum(e.data.data(), static_cast<uint32_t>(e.data.size()));
            if (s.compressed) {
                for (size_t at = 0; at < e.data.size(); at += s.blockSize) {
                    std::string piece = e.data.substr(at, s.blockSize);
                    std::vector<uint8_t> packed = Deflate(piece);
                    p.blocks.push_back(a.bytes.size());
                    uint8_t bh[sfx::BlockHeaderSize];
                    sfx::EncodeBlockHeader(static_cast<int32_t>(piece.size()),
                                           static_cast<int32_t>(packed.size()), bh);
                    Append(a.bytes, bh, sizeof bh);
                    Append(a.bytes, packed.data(), packed.size());
                }
            } else {
                Append(a.bytes, e.data.data(), e.data.size());
            }
        }
        p.checksum = a.bytes.size();
        uint8_t c[4];
        sfx::PutU32(c, sum);
        Append(a.bytes, c, 4);
        a.entries.push_back(p);
    }
    a.end = a.bytes.size();
    if (s.endRecord) {
        uint8_t end[sfx::EntryHeaderSize] = {s.endFlags[0], s.endFlags[1]};
        Append(a.bytes, end, sizeof end);
    }
    Append(a.bytes, s.trailing.data(), s.trailing.size());
    return a;
}

} // namespace testarchive

#endif
