// PE/COFF layout of a Windows image: the offsets and sizes that both PE readers use (the stub's
// payload-offset finder and the maker's resource rewriter). Offsets are within their own header.
#ifndef PELAYOUT_H
#define PELAYOUT_H

#include <stdint.h>

namespace sfx {

// DOS header: "MZ", and the low half of e_lfanew, the position of the PE signature.
const uint32_t PeDosLfanew = 0x3C;
const uint32_t PeSignature = 0x00004550u; // "PE\0\0", read as a little-endian 32-bit value
const uint32_t PeSignatureSize = 4;

// COFF file header, right behind the signature.
const uint32_t PeFileHeaderSize = 20;
const uint32_t PeFileNumberOfSections = 2;
const uint32_t PeFileSizeOfOptionalHeader = 16;

// Optional header, behind the file header; the section table follows it.
const uint16_t PeMagic32 = 0x10B;
const uint16_t PeMagic64 = 0x20B;
const uint32_t PeOptSizeOfInitializedData = 8;
const uint32_t PeOptSectionAlignment = 32;
const uint32_t PeOptFileAlignment = 36;
const uint32_t PeOptSizeOfImage = 56;
const uint32_t PeOptSizeOfHeaders = 60;
const uint32_t PeOptCheckSum = 64;
const uint32_t PeOptDirCount32 = 92; // NumberOfRvaAndSizes; the directories follow it
const uint32_t PeOptDirCount64 = 108;
const uint32_t PeDirEntrySize = 8; // RVA and size
const uint32_t PeDirResource = 2;
const uint32_t PeDirSecurity = 4; // certificate table: a file offset, data after the sections

// Section table entries.
const uint32_t PeSectionHeaderSize = 40;
const uint32_t PeSectionNameSize = 8;
const uint32_t PeSectionVirtualSize = 8;
const uint32_t PeSectionVirtualAddress = 12;
const uint32_t PeSectionSizeOfRawData = 16;
const uint32_t PeSectionPointerToRawData = 20;
const uint32_t PeSectionCharacteristics = 36;
const uint32_t PeMaxSections = 96;
const uint32_t PeSectionInitializedData = 0x00000040;
const uint32_t PeSectionRead = 0x40000000;

// Resource tree: directory tables of named, then numbered entries; each entry a name (a number,
// or the high bit and a string's offset) and the offset of a subdirectory (high bit) or of a data
// entry, offsets counted from the root table.
const uint32_t PeResTableSize = 16;
const uint32_t PeResTableNumberOfNamedEntries = 12;
const uint32_t PeResTableNumberOfIdEntries = 14;
const uint32_t PeResEntrySize = 8;
const uint32_t PeResEntryName = 0;
const uint32_t PeResEntryOffsetToData = 4;
const uint32_t PeResDataEntrySize = 16;
const uint32_t PeResDataOffsetToData = 0; // an RVA
const uint32_t PeResDataSize = 4;
const uint32_t PeResDataCodePage = 8;

} // namespace sfx

#endif
