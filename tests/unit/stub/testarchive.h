// The tests' own model of the archive format, a writer and a reader: a minimal PE image as the
// stub, then the settings header, the entries and the end record. The writer records the position
// of every part, so that a test can damage exactly the byte it means; the reader walks what a
// maker wrote. Both know the records by their byte positions, written out here, and use none of
// the product's encoders and decoders, which the tests check against them (the Python pair in
// tests/tools is the independent model of the test scripts).
#ifndef TESTARCHIVE_H
#define TESTARCHIVE_H

#include <stdint.h>
#include <string.h>

#include <string>
#include <vector>

#include <zlib.h>

// The product's records and readers, for the tests that set them beside the model's.
#include "bytereader.h"
#include "sfxformat.h"
#include "u_shared.h"

namespace testarchive {

// ---- the records, by position

const size_t HeaderSize = 406, EntryHeaderSize = 18, BlockHeaderSize = 8, ChecksumSize = 4;
// The settings header's fields.
const size_t AtMode = 0, AtFolder = 1, AtParameters = 2, AtCustom = 130, AtIdLength = 391,
             AtId = 392, AtOpenFolder = 402, AtCompressed = 403, AtSilent = 404, AtSelfDelete = 405;
const size_t ParametersBytes = 128, CustomBytes = 261, IdBytes = 10;
// An entry header's: two flag bytes, then four little-endian 32-bit numbers.
const size_t AtExecutable = 0, AtHelper = 1, AtNameLength = 2, AtFileSize = 6, AtFileTime = 10,
             AtAttributes = 14;
const uint32_t FolderBit = 0x10;

inline uint32_t Le32(const uint8_t* p) {
    return p[0] | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}
inline void PutLe32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<uint8_t>(v >> (8 * i));
}
inline void PutLe16(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}
inline uint32_t Sum(const void* data, size_t n) {
    uint32_t sum = 0;
    for (size_t i = 0; i < n; ++i)
        sum += static_cast<const uint8_t*>(data)[i];
    return sum;
}

// ---- writing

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

    void PutU32At(size_t at, uint32_t v) { PutLe32(&bytes[at], v); }
    uint32_t U32At(size_t at) const { return Le32(&bytes[at]); }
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
    PutLe16(&image[0x3C], 0x80);
    memcpy(&image[0x80], "PE\0\0", 4);
    PutLe16(&image[0x80 + 4], 0x14C); // i386
    PutLe16(&image[0x80 + 6], 1);     // one section
    PutLe16(&image[0x80 + 20], 0xE0); // optional header size
    size_t section = 0x80 + 24 + 0xE0;
    memcpy(&image[section], ".text\0\0\0", 8);
    PutLe32(&image[section + 16], size - 0x200); // SizeOfRawData
    PutLe32(&image[section + 20], 0x200);        // PointerToRawData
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

// The settings as the product's record, for the tests that hand them to the extractor directly.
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

inline void CopyCut(uint8_t* field, const std::string& text, size_t bytes) {
    memcpy(field, text.data(), text.size() < bytes ? text.size() : bytes);
}

inline std::vector<uint8_t> EncodeHeader(const Settings& s) {
    std::vector<uint8_t> h(HeaderSize, 0);
    h[AtMode] = s.mode;
    h[AtFolder] = s.folder;
    CopyCut(&h[AtParameters], s.parameters, ParametersBytes);
    CopyCut(&h[AtCustom], s.custom, CustomBytes);
    h[AtIdLength] = s.idLength;
    CopyCut(&h[AtId], s.id, IdBytes);
    h[AtCompressed] = s.compressed;
    h[AtSilent] = s.silent;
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
    std::vector<uint8_t> header = EncodeHeader(s);
    Append(a.bytes, header.data(), header.size());
    for (const Entry& e : entries) {
        Positions p;
        p.header = a.bytes.size();
        uint8_t raw[EntryHeaderSize] = {e.executable, e.helper};
        PutLe32(raw + AtNameLength, static_cast<uint32_t>(e.name.size()));
        PutLe32(raw + AtFileSize, static_cast<uint32_t>(e.data.size()));
        PutLe32(raw + AtFileTime, static_cast<uint32_t>(e.time));
        PutLe32(raw + AtAttributes, static_cast<uint32_t>(e.attributes));
        Append(a.bytes, raw, sizeof raw);
        p.name = a.bytes.size();
        Append(a.bytes, e.name.data(), e.name.size());
        p.data = a.bytes.size();
        uint32_t sum = Sum(e.name.data(), e.name.size());
        if (!e.folder) {
            sum += Sum(e.data.data(), e.data.size());
            if (s.compressed) {
                for (size_t at = 0; at < e.data.size(); at += s.blockSize) {
                    std::string piece = e.data.substr(at, s.blockSize);
                    std::vector<uint8_t> packed = Deflate(piece);
                    p.blocks.push_back(a.bytes.size());
                    uint8_t bh[BlockHeaderSize];
                    PutLe32(bh, static_cast<uint32_t>(piece.size()));
                    PutLe32(bh + 4, static_cast<uint32_t>(packed.size()));
                    Append(a.bytes, bh, sizeof bh);
                    Append(a.bytes, packed.data(), packed.size());
                }
            } else {
                Append(a.bytes, e.data.data(), e.data.size());
            }
        }
        p.checksum = a.bytes.size();
        uint8_t c[ChecksumSize];
        PutLe32(c, sum);
        Append(a.bytes, c, sizeof c);
        a.entries.push_back(p);
    }
    a.end = a.bytes.size();
    if (s.endRecord) {
        uint8_t end[EntryHeaderSize] = {s.endFlags[0], s.endFlags[1]};
        Append(a.bytes, end, sizeof end);
    }
    Append(a.bytes, s.trailing.data(), s.trailing.size());
    return a;
}

// ---- reading

struct ReadBlock {
    int32_t rawLength = 0, packedLength = 0;
};
struct ReadEntry {
    uint8_t executable = 0, helper = 0;
    int32_t fileSize = 0, fileTime = 0, attributes = 0;
    std::string name;
    std::vector<ReadBlock> blocks;
    std::vector<uint8_t> data; // the content, inflated
    uint32_t storedChecksum = 0, computedChecksum = 0;
    bool inflatedOk = true; // every block one zlib stream of exactly its raw length
};
struct Reading {
    bool ok = false;    // walked to the end record without running past the end
    size_t payload = 0; // where the settings header starts; 0: no image found
    std::vector<uint8_t> header;
    std::vector<ReadEntry> entries;
    size_t end = 0; // the end record
};

// Reads forward through bytes; a read past the end takes nothing and clears ok for good.
struct Cursor {
    const std::vector<uint8_t>& bytes;
    size_t at = 0;
    bool ok = true;

    const uint8_t* Take(size_t n) {
        if (!ok || n > bytes.size() - at) return ok = false, nullptr;
        const uint8_t* p = bytes.data() + at;
        at += n;
        return p;
    }
    uint32_t U32() {
        const uint8_t* p = Take(4);
        return p ? Le32(p) : 0;
    }
};

// Where the stub image ends, which is where the payload starts: the end of the section whose raw
// data ends last. 0 when the bytes hold no PE image.
inline size_t PayloadOffset(const std::vector<uint8_t>& b) {
    auto u16 = [&](size_t at) { return at + 2 <= b.size() ? b[at] | b[at + 1] << 8 : -1; };
    int pe = u16(0) == ('M' | 'Z' << 8) ? u16(0x3C) : 2;
    if (pe < 0 || pe + 24 > static_cast<int>(b.size()) || memcmp(&b[pe], "PE\0\0", 4) != 0)
        return 0;
    size_t sections = static_cast<size_t>(u16(pe + 6)), table = pe + 24 + u16(pe + 20), end = 0;
    for (size_t i = 0; i < sections; ++i) {
        size_t s = table + 40 * i;
        if (s + 40 > b.size()) return 0;
        int32_t rawSize = static_cast<int32_t>(Le32(&b[s + 16]));
        int32_t rawPointer = static_cast<int32_t>(Le32(&b[s + 20]));
        if (rawSize > 0 && rawPointer >= 0 && size_t(rawPointer) + rawSize > end)
            end = size_t(rawPointer) + rawSize;
    }
    return end;
}

// The content of one entry behind its name: raw, or block after block until FileSize is reached.
inline bool ReadContent(Cursor& c, bool compressed, ReadEntry& e) {
    if (!compressed) {
        const uint8_t* p = c.Take(static_cast<size_t>(e.fileSize));
        if (p) e.data.assign(p, p + e.fileSize);
        return p != nullptr;
    }
    while (static_cast<int64_t>(e.data.size()) < e.fileSize) {
        ReadBlock b;
        b.rawLength = static_cast<int32_t>(c.U32());
        b.packedLength = static_cast<int32_t>(c.U32());
        if (!c.ok || b.rawLength <= 0 || b.packedLength <= 0) return false;
        const uint8_t* packed = c.Take(static_cast<size_t>(b.packedLength));
        if (!packed) return false;
        e.blocks.push_back(b);
        std::vector<uint8_t> out(static_cast<size_t>(b.rawLength) + 1);
        uLongf outLen = static_cast<uLongf>(out.size());
        uLong inLen = static_cast<uLong>(b.packedLength);
        int rc = uncompress2(out.data(), &outLen, packed, &inLen);
        if (rc != Z_OK || outLen != static_cast<uLongf>(b.rawLength) ||
            inLen != static_cast<uLong>(b.packedLength))
            e.inflatedOk = false;
        e.data.insert(e.data.end(), out.begin(), out.begin() + outLen);
    }
    return true;
}

inline Reading Read(const std::vector<uint8_t>& bytes) {
    Reading r;
    Cursor c = {bytes};
    c.at = PayloadOffset(bytes);
    const uint8_t* header = c.at ? c.Take(HeaderSize) : nullptr;
    if (!header) return r;
    r.payload = c.at - HeaderSize;
    r.header.assign(header, header + HeaderSize);
    bool compressed = header[AtCompressed] != 0;
    for (;;) {
        size_t at = c.at;
        const uint8_t* h = c.Take(EntryHeaderSize);
        if (!h) return r;
        ReadEntry e;
        e.executable = h[AtExecutable];
        e.helper = h[AtHelper];
        int32_t nameLength = static_cast<int32_t>(Le32(h + AtNameLength));
        e.fileSize = static_cast<int32_t>(Le32(h + AtFileSize));
        e.fileTime = static_cast<int32_t>(Le32(h + AtFileTime));
        e.attributes = static_cast<int32_t>(Le32(h + AtAttributes));
        if (nameLength == 0 && e.fileSize == 0 && e.fileTime == 0 && e.attributes == 0) {
            r.end = at;
            r.ok = true;
            return r;
        }
        const uint8_t* name = nameLength > 0 ? c.Take(static_cast<size_t>(nameLength)) : nullptr;
        if (!name) return r;
        e.name.assign(reinterpret_cast<const char*>(name), static_cast<size_t>(nameLength));
        e.computedChecksum = Sum(e.name.data(), e.name.size());
        if (!(static_cast<uint32_t>(e.attributes) & FolderBit)) {
            if (e.fileSize < 0 || !ReadContent(c, compressed, e)) return r;
            e.computedChecksum += Sum(e.data.data(), e.data.size());
        }
        e.storedChecksum = c.U32();
        if (!c.ok) return r;
        r.entries.push_back(e);
    }
}

} // namespace testarchive

#endif
