// Byte layout of an archive: stub image, settings header, entries, end record.
// One header for every record and constant that the maker and the stub share.
#ifndef SFXFORMAT_H
#define SFXFORMAT_H

#include <stddef.h>
#include <stdint.h>

namespace sfx {

// Content bytes packed into one zlib block (every block of a file but the last is this size).
const uint32_t SourceBlockSize = 9437184; // 0x900000
// Largest packed block a reader accepts; also the size of the stub's read buffer.
const uint32_t MaxPackedBlock = 10485760; // 0xA00000

const uint32_t SfxHeaderSize = 406;
const uint32_t EntryHeaderSize = 18;
const uint32_t BlockHeaderSize = 8;
const uint32_t ChecksumSize = 4;
const uint32_t ArchiveIdChars = 10;
const uint32_t CmdParametersField = 128; // at most 127 text bytes + terminating zero
const uint32_t CustomFolderField = 261;  // at most 260 text bytes

// Archives use signed 32-bit file positions: nothing may reach 2 GiB.
const int64_t MaxArchiveSize = 0x7FFFFFFF;

// The longest path, in characters and with its terminator, that the extractor's ANSI file calls
// take (MAX_PATH); a folder's path takes 12 less, the room CreateDirectoryA keeps for a file name
// of 8.3 characters. An entry whose path below the extraction folder is longer cannot be created.
const int32_t MaxPath = 260;
const int32_t MaxFolderPath = MaxPath - 12;

const uint32_t AttrReadOnly = 0x01;
const uint32_t AttrHidden = 0x02;
const uint32_t AttrSystem = 0x04;
const uint32_t AttrVolumeLabel = 0x08;
const uint32_t AttrFolder = 0x10;
const uint32_t AttrArchive = 0x20;
// A link as Windows lists it: a link to a folder carries this besides AttrFolder.
const uint32_t AttrReparsePoint = 0x400;

const char SelfDeleteEntryName[] = "xsfxdel~.exe"; // 12 bytes
// When another helper still runs from that name, the copy is written as "xsfxdel~1.exe" and so on
// up to this number, in the same folder.
const uint32_t SelfDeleteCopyNumbers = 99;

// The archive a self-delete helper is started for (its osfs::FileIdentity) goes to the helper in
// this environment variable, as text of 25 upper-case hex digits: 8 of the volume's serial
// number, "-", 16 of the file's index (fileidentity.h writes and reads it). The helper deletes
// the file at its path only while it is still that file.
const char SelfDeleteIdentityVariable[] = "XSFXDEL_ARCHIVE";
const uint32_t FileIdentityTextLength = 25;

// The locks on output folders that a run holds while its program runs are named in this
// environment variable, which that program's processes inherit: an archive started again from
// below never waits for a lock its own starter holds. Names are separated by ";".
const char HeldFolderLocksVariable[] = "XSFX_HELDLOCKS";
// A run in the temp folder whose "~sfx" subfolder is in use by a run above it, or may be in use
// by a program whose run was ended, takes the first free of "~sfx<ArchiveId>~1" up to this
// number instead.
const uint32_t TempFolderVariants = 99;

enum ExtractionModeCode { ModeExtractOnly = 0, ModeExtractAndRun = 1 };
enum ExtractionFolderCode {
    FolderTemp = 0,
    FolderDesktop = 1,
    FolderDocuments = 2,
    FolderCurrent = 3,
    FolderCustom = 4
};

// Byte offsets of the settings header's fields.
const uint32_t HeaderExtractionMode = 0;
const uint32_t HeaderExtractionFolder = 1;
const uint32_t HeaderCmdParameters = 2;
const uint32_t HeaderCustomFolder = HeaderCmdParameters + CmdParametersField;  // 130
const uint32_t HeaderArchiveIdLength = HeaderCustomFolder + CustomFolderField; // 391
const uint32_t HeaderArchiveId = HeaderArchiveIdLength + 1;                    // 392
const uint32_t HeaderOpenFolder = HeaderArchiveId + ArchiveIdChars;            // 402
const uint32_t HeaderCompressed = HeaderOpenFolder + 1;                        // 403
const uint32_t HeaderSilentMode = HeaderCompressed + 1;                        // 404
const uint32_t HeaderSelfDeleteMode = HeaderSilentMode + 1;                    // 405
static_assert(HeaderSelfDeleteMode + 1 == SfxHeaderSize, "the settings header is 406 bytes");

// Byte offsets of the entry header's fields.
const uint32_t EntryIsExecutableFile = 0;
const uint32_t EntryIsSelfDeleteHelper = 1;
const uint32_t EntryNameLength = 2;
const uint32_t EntryFileSize = 6;
const uint32_t EntryFileTime = 10;
const uint32_t EntryAttributes = 14;
static_assert(EntryAttributes + 4 == EntryHeaderSize, "the entry header is 18 bytes");

// The settings header at the payload offset, field by field (texts are zero-padded ANSI bytes).
struct SfxHeader {
    uint8_t ExtractionMode;
    uint8_t ExtractionFolder;
    char CmdParameters[CmdParametersField];
    char CustomFolder[CustomFolderField];
    uint8_t ArchiveIdLength;
    char ArchiveId[ArchiveIdChars];
    uint8_t OpenFolder;
    uint8_t Compressed;
    uint8_t SilentMode;
    uint8_t SelfDeleteMode;
};

// The 18-byte header in front of every entry.
struct SfxEntryHeader {
    uint8_t IsExecutableFile;
    uint8_t IsSelfDeleteHelper;
    int32_t NameLength;
    int32_t FileSize;
    int32_t FileTime;   // local time, DOS form: date in the high 16 bits, time in the low 16
    int32_t Attributes; // Windows attribute bits; 0x10 marks a folder entry
};

void EncodeSfxHeader(const SfxHeader& h, uint8_t out[SfxHeaderSize]);
void DecodeSfxHeader(const uint8_t in[SfxHeaderSize], SfxHeader* h);
void EncodeEntryHeader(const SfxEntryHeader& e, uint8_t out[EntryHeaderSize]);
void DecodeEntryHeader(const uint8_t in[EntryHeaderSize], SfxEntryHeader* e);
void EncodeBlockHeader(int32_t rawLength, int32_t packedLength, uint8_t out[BlockHeaderSize]);
void DecodeBlockHeader(const uint8_t in[BlockHeaderSize], int32_t* rawLength,
                       int32_t* packedLength);

// The end record is any header whose four 32-bit fields are zero; its flag bytes do not matter.
inline bool IsEndRecord(const SfxEntryHeader& e) {
    return e.NameLength == 0 && e.FileSize == 0 && e.FileTime == 0 && e.Attributes == 0;
}
inline bool IsFolderEntry(const SfxEntryHeader& e) {
    return (static_cast<uint32_t>(e.Attributes) & AttrFolder) != 0;
}

// The ArchiveId text as a reader may use it: the length byte, but never more than the field holds.
// Copies at most ArchiveIdChars bytes into out (which must hold ArchiveIdChars + 1) and terminates
// it.
void ArchiveIdText(const SfxHeader& h, char out[ArchiveIdChars + 1]);

// Whether the ArchiveId as a reader takes it (ArchiveIdText) is what every maker writes: ten
// hexadecimal digits. It names the archive's own subfolder of the temp folder, so anything else
// ("\\..\\..\\x") is damage.
bool IsArchiveIdValid(const SfxHeader& h);

// A stored entry name must stay inside the extraction folder and name what it says: relative,
// no drive or UNC prefix, no empty, "." or ".." component, no zero byte, no lead byte without its
// trail byte, no character Windows refuses in names (IsRefusedNameCharacter), and no component
// that Windows takes for a device or cuts short (IsReservedComponent). Backslash and slash both
// count as separators here, and a 0x5C byte that trails a lead byte of the code page (isLeadByte)
// is part of a character, not a separator.
bool IsSafeEntryName(const char* name, uint32_t length, bool (*isLeadByte)(uint8_t));

// Reads `count` bytes at `offset`; returns false when they are not all there.
typedef bool (*ReadAtFn)(void* context, int64_t offset, void* buffer, uint32_t count);

// The payload starts where the stub image's own section table says its raw data ends: the largest
// PointerToRawData + SizeOfRawData over the sections with raw data. 0 when there is no PE image.
int32_t FindPayloadOffset(ReadAtFn read, void* context);
// The same over an image held in memory.
int32_t FindPayloadOffsetInMemory(const uint8_t* image, size_t size);

} // namespace sfx

#endif
