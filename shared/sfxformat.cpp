// Encoding and decoding of the archive records, the entry-name rule and the payload-offset finder.
#include "sfxformat.h"

#include "bytereader.h"
#include "pelayout.h"
#include "sfxpath.h"

namespace sfx {

// Each field goes to its own Header offset instead of the struct being copied whole, so the stored
// layout does not depend on compiler padding. The fields cover all 406 bytes of out without a gap,
// so no old buffer content remains.
void EncodeSfxHeader(const SfxHeader& h, uint8_t out[SfxHeaderSize]) {
    out[HeaderExtractionMode] = h.ExtractionMode;
    out[HeaderExtractionFolder] = h.ExtractionFolder;
    memcpy(out + HeaderCmdParameters, h.CmdParameters, CmdParametersField);
    memcpy(out + HeaderCustomFolder, h.CustomFolder, CustomFolderField);
    out[HeaderArchiveIdLength] = h.ArchiveIdLength;
    memcpy(out + HeaderArchiveId, h.ArchiveId, ArchiveIdChars);
    out[HeaderOpenFolder] = h.OpenFolder;
    out[HeaderCompressed] = h.Compressed;
    out[HeaderSilentMode] = h.SilentMode;
    out[HeaderSelfDeleteMode] = h.SelfDeleteMode;
}

// Takes the bytes as they are and checks nothing: a text field may arrive without its terminating
// zero, and the length byte may exceed ArchiveIdChars.
void DecodeSfxHeader(const uint8_t in[SfxHeaderSize], SfxHeader* h) {
    h->ExtractionMode = in[HeaderExtractionMode];
    h->ExtractionFolder = in[HeaderExtractionFolder];
    memcpy(h->CmdParameters, in + HeaderCmdParameters, CmdParametersField);
    memcpy(h->CustomFolder, in + HeaderCustomFolder, CustomFolderField);
    h->ArchiveIdLength = in[HeaderArchiveIdLength];
    memcpy(h->ArchiveId, in + HeaderArchiveId, ArchiveIdChars);
    h->OpenFolder = in[HeaderOpenFolder];
    h->Compressed = in[HeaderCompressed];
    h->SilentMode = in[HeaderSilentMode];
    h->SelfDeleteMode = in[HeaderSelfDeleteMode];
}

void EncodeEntryHeader(const SfxEntryHeader& e, uint8_t out[EntryHeaderSize]) {
    out[EntryIsExecutableFile] = e.IsExecutableFile;
    out[EntryIsSelfDeleteHelper] = e.IsSelfDeleteHelper;
    // The 32-bit fields start at offsets 2, 6, 10 and 14, none a multiple of four, so they are
    // written through PutU32 and not through an int32_t pointer.
    PutU32(out + EntryNameLength, static_cast<uint32_t>(e.NameLength));
    PutU32(out + EntryFileSize, static_cast<uint32_t>(e.FileSize));
    PutU32(out + EntryFileTime, static_cast<uint32_t>(e.FileTime));
    PutU32(out + EntryAttributes, static_cast<uint32_t>(e.Attributes));
}

void DecodeEntryHeader(const uint8_t in[EntryHeaderSize], SfxEntryHeader* e) {
    e->IsExecutableFile = in[EntryIsExecutableFile];
    e->IsSelfDeleteHelper = in[EntryIsSelfDeleteHelper];
    // The cast brings the sign back: stored bytes FF FF FF FF give -1, so a damaged record can
    // yield a negative length or size.
    e->NameLength = static_cast<int32_t>(GetU32(in + EntryNameLength));
    e->FileSize = static_cast<int32_t>(GetU32(in + EntryFileSize));
    e->FileTime = static_cast<int32_t>(GetU32(in + EntryFileTime));
    e->Attributes = static_cast<int32_t>(GetU32(in + EntryAttributes));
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
    // A zero byte ends the text even when the length byte promises more: length 10 over "12AB" and
    // zeros gives "12AB". i stops at 10 at the latest, so the terminator still fits.
    for (; i < n && h.ArchiveId[i] != 0; ++i)
        out[i] = h.ArchiveId[i];
    out[i] = 0;
}

bool IsArchiveIdValid(const SfxHeader& h) {
    char id[ArchiveIdChars + 1];
    ArchiveIdText(h, id);
    uint32_t n = 0;
    for (; id[n] != 0; ++n) {
        char c = id[n];
        if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f')))
            return false;
    }
    // Digits alone are not enough: "12AB" passes the loop but ends with n = 4 and is refused.
    return n == ArchiveIdChars;
}

bool IsSafeEntryName(const char* name, uint32_t length, bool (*isLeadByte)(uint8_t)) {
    if (length == 0) return false;
    uint32_t componentStart = 0;
    // The loop also runs at i == length, where the end of the name closes the last component:
    // "a\b.txt" (7 bytes) is cut at 1 and at 7.
    for (uint32_t i = 0, step = 1; i <= length; i += step) {
        bool separator = i == length;
        if (i < length) {
            // A drive prefix ("C:") or a colon anywhere (alternate streams) would leave the folder.
            if (name[i] == 0 || name[i] == ':') return false;
            // Must precede the CharBytes step, which would take a lead byte and a following "/" as
            // one character and jump over the separator.
            if (IsLoneLeadByte(name, length, i, isLeadByte)) return false;
            step = static_cast<uint32_t>(CharBytes(name, length, i, isLeadByte));
            if (step == 1 && IsRefusedNameCharacter(name[i])) return false;
            separator = step == 1 && (name[i] == '\\' || name[i] == '/');
        }
        if (!separator) continue;
        uint32_t n = i - componentStart;
        if (n == 0) return false; // leading, doubled or trailing separator: absolute or UNC
        if (n == 1 && name[componentStart] == '.') return false;
        if (n == 2 && name[componentStart] == '.' && name[componentStart + 1] == '.') return false;
        // Also catches names of three or more dots, which pass the two tests above but end in a
        // dot.
        if (IsReservedComponent(name + componentStart, n, isLeadByte)) return false;
        componentStart = i + 1;
    }
    return true;
}

int32_t FindPayloadOffset(ReadAtFn read, void* context) {
    // One buffer serves every read, sized for the largest, a section header. Each read overwrites
    // the last, so values are taken out first.
    uint8_t b[PeSectionHeaderSize];
    int64_t pos = 2;
    if (!read(context, 0, b, 2)) return 0;
    if (b[0] == 'M' && b[1] == 'Z') {
        if (!read(context, PeDosLfanew, b, 2)) return 0;
        pos = GetU16(b); // only the low half of e_lfanew counts
    }
    if (!read(context, pos, b, PeSignatureSize) || GetU32(b) != PeSignature) return 0;
    pos += PeSignatureSize;
    if (!read(context, pos, b, PeFileHeaderSize)) return 0;
    uint32_t sections = GetU16(b + PeFileNumberOfSections);
    // With the signature at 128, pos is now 132; a 224-byte optional header puts the table at 132
    // + 20 + 224 = 376.
    int64_t table = pos + PeFileHeaderSize + GetU16(b + PeFileSizeOfOptionalHeader);
    int64_t end = 0;
    for (uint32_t i = 0; i < sections; ++i) {
        if (!read(context, table + PeSectionHeaderSize * int64_t(i), b, PeSectionHeaderSize))
            return 0;
        int32_t rawSize = static_cast<int32_t>(GetU32(b + PeSectionSizeOfRawData));
        int32_t rawPointer = static_cast<int32_t>(GetU32(b + PeSectionPointerToRawData));
        // Skips sections without bytes in the file, and sizes or pointers of 2 GiB and more, which
        // the casts made negative.
        if (rawSize <= 0 || rawPointer < 0) continue;
        // Added in 64 bits, because two values near 0x7FFFFFFF would overflow an int32_t.
        int64_t sectionEnd = static_cast<int64_t>(rawPointer) + rawSize;
        // The largest end counts, not the last one, so the order of the table does not matter.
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
    // The order matters: once offset is known to lie within 0 to size, the subtraction cannot
    // wrap. With size 100 and offset 98, a count of 4 exceeds the 2 bytes left and fails.
    if (offset < 0 || static_cast<uint64_t>(offset) > m->size ||
        count > m->size - static_cast<size_t>(offset))
        return false;
    memcpy(buffer, m->data + offset, count);
    return true;
}
} // namespace

// The image is not copied; m only has to live until FindPayloadOffset returns.
int32_t FindPayloadOffsetInMemory(const uint8_t* image, size_t size) {
    MemoryImage m = {image, size};
    return FindPayloadOffset(ReadMemory, &m);
}

} // namespace sfx
