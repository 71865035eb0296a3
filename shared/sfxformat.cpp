// Encoding and decoding of the archive records, the entry-name rule and the payload-offset finder.
#include "sfxformat.h"

#include "bytereader.h"
#include "sfxpath.h"

namespace sfx {

void EncodeSfxHeader(const SfxHeader& h, uint8_t out[SfxHeaderSize]) {
    out[0] = h.ExtractionMode;
    out[1] = h.ExtractionFolder;
    memcpy(out + 2, h.CmdParameters, CmdParametersField);
    memcpy(out + 130, h.CustomFolder, CustomFolderField);
    out[391] = h.ArchiveIdLength;
    memcpy(out + 392, h.ArchiveId, ArchiveIdChars);
    out[402] = h.OpenFolder;
    out[403] = h.Compressed;
    out[404] = h.SilentMode;
    out[405] = h.SelfDeleteMode;
}

void DecodeSfxHeader(const uint8_t in[SfxHeaderSize], SfxHeader* h) {
    h->ExtractionMode = in[0];
    h->ExtractionFolder = in[1];
    memcpy(h->CmdParameters, in + 2, CmdParametersField);
    memcpy(h->CustomFolder, in + 130, CustomFolderField);
    h->ArchiveIdLength = in[391];
    memcpy(h->ArchiveId, in + 392, ArchiveIdChars);
    h->OpenFolder = in[402];
    h->Compressed = in[403];
    h->SilentMode = in[404];
    h->SelfDeleteMode = in[405];
}

void EncodeEntryHeader(const SfxEntryHeader& e, uint8_t out[EntryHeaderSize]) {
    out[0] = e.IsExecutableFile;
    out[1] = e.IsSelfDeleteHelper;
    PutU32(out + 2, static_cast<uint32_t>(e.NameLength));
    PutU32(out + 6, static_cast<uint32_t>(e.FileSize));
    PutU32(out + 10, static_cast<uint32_t>(e.FileTime));
    PutU32(out + 14, static_cast<uint32_t>(e.Attributes));
}

void DecodeEntryHeader(const uint8_t in[EntryHeaderSize], SfxEntryHeader* e) {
    e->IsExecutableFile = in[0];
    e->IsSelfDeleteHelper = in[1];
    e->NameLength = static_cast<int32_t>(GetU32(in + 2));
    e->FileSize = static_cast<int32_t>(GetU32(in + 6));
    e->FileTime = static_cast<int32_t>(GetU32(in + 10));
    e->Attributes = static_cast<int32_t>(GetU32(in + 14));
}

void EncodeBlockHeader(int32_t rawLength, int32_t packedLength, uint8_t out[BlockHeaderSize]) {
    PutU32(out, static_cast<uint32_t>(rawLength));
    PutU32(out + 4, static_cast<uint32_t>(packedLength));
}

void DecodeBlockHeader(const uint8_t in[BlockHeaderSize], int32_t* rawLength,
                       int32_t* packedLength) {
    *rawLength = static_cast<int32_t>(GetU32(in));
    *packedLength = static_cast<int32_t>(GetU32(in + 4));
}

void ArchiveIdText(const SfxHeader& h, char out[ArchiveIdChars + 1]) {
    uint32_t n = h.ArchiveIdLength;
    if (n > ArchiveIdChars) n = ArchiveIdChars; // a damaged length byte never reads past the field
    uint32_t i = 0;
    for (; i < n && h.ArchiveId[i] != 0; ++i)
        out[i] = h.ArchiveId[i];
    out[i] = 0;
}

bool IsSafeEntryName(const char* name, uint32_t length, bool (*isLeadByte)(uint8_t)) {
    if (length == 0) return false;
    uint32_t componentStart = 0;
    for (uint32_t i = 0, step = 1; i <= length; i += step) {
        bool separator = i == length;
        if (i < length) {
            // A drive prefix ("C:") or a colon anywhere (alternate streams) would leave the folder.
            if (name[i] == 0 || name[i] == ':') return false;
            step = static_cast<uint32_t>(CharBytes(name, length, i, isLeadByte));
            separator = step == 1 && (name[i] == '\\' || name[i] == '/');
        }
        if (!separator) continue;
        uint32_t n = i - componentStart;
        if (n == 0) return false; // leading, doubled or trailing separator: absolute or UNC
        if (n == 1 && name[componentStart] == '.') return false;
        if (n == 2 && name[componentStart] == '.' && name[componentStart + 1] == '.') return false;
        componentStart = i + 1;
    }
    return true;
}

int32_t FindPayloadOffset(ReadAtFn read, void* context) {
    uint8_t b[40];
    int64_t pos = 0;
    if (!read(context, 0, b, 2)) return 0;
    pos = 2;
    if (b[0] == 'M' && b[1] == 'Z') {
        if (!read(context, 0x3C, b, 2)) return 0;
        pos = GetU16(b); // only the low half of e_lfanew counts
    }
    if (!read(context, pos, b, 4)) return 0;
    if (b[0] != 'P' || b[1] != 'E' || b[2] != 0 || b[3] != 0) return 0;
    if (!read(context, pos + 4, b, 20)) return 0;
    uint32_t sections = GetU16(b + 2);
    uint32_t optionalSize = GetU16(b + 16);
    int64_t table = pos + 24 + optionalSize;
    int64_t end = 0;
    for (uint32_t i = 0; i < sections; ++i) {
        if (!read(context, table + 40 * static_cast<int64_t>(i), b, 40)) return 0;
        int32_t rawSize = static_cast<int32_t>(GetU32(b + 16));
        int32_t rawPointer = static_cast<int32_t>(GetU32(b + 20));
        if (rawSize <= 0 || rawPointer < 0) continue;
        int64_t sectionEnd = static_cast<int64_t>(rawPointer) + rawSize;
        if (sectionEnd > end) end = sectionEnd;
    }
    if (end > MaxArchiveSize) return 0;
    return static_cast<int32_t>(end);
}

namespace {
struct MemoryImage {
    const uint8_t* data;
    size_t size;
};
bool ReadMemory(void* context, int64_t offset, void* buffer, uint32_t count) {
    const MemoryImage* m = static_cast<const MemoryImage*>(context);
    if (offset < 0 || static_cast<uint64_t>(offset) > m->size ||
        count > m->size - static_cast<size_t>(offset))
        return false;
    memcpy(buffer, m->data + offset, count);
    return true;
}
} // namespace

int32_t FindPayloadOffsetInMemory(const uint8_t* image, size_t size) {
    MemoryImage m = {image, size};
    return FindPayloadOffset(ReadMemory, &m);
}

} // namespace sfx
