"""The parts of a PE image that the test tools read: the DOS header's pointer to the PE header,
the COFF file header, the optional header up to its data directories, the section table and the
resource directory, each field by name (the PE/COFF layout, written down once for both readers:
sfxread.py and reslist.py; tests/unit/tools/check_layouts.py compares it with shared/pelayout.h).

    COFF.offset["NumberOfSections"]   2, from the end of the "PE\\0\\0" signature
    SECTION.unpack(raw)["PointerToRawData"]
"""

from sfxlayout import Record

PE_POINTER = 0x3C  # in the DOS header: the file offset of the "PE\0\0" signature
PE_SIGNATURE = b"PE\0\0"

COFF = Record([
    ("Machine", "H"),
    ("NumberOfSections", "H"),
    ("TimeDateStamp", "I"),
    ("PointerToSymbolTable", "I"),
    ("NumberOfSymbols", "I"),
    ("SizeOfOptionalHeader", "H"),
    ("Characteristics", "H"),
])

# The optional header of a PE32 image up to its data directories. A PE32+ image has the same
# fields from SectionAlignment to CheckSum at the same offsets; its data directories start later.
OPTIONAL = Record([
    ("Magic", "H"),
    ("MajorLinkerVersion", "B"),
    ("MinorLinkerVersion", "B"),
    ("SizeOfCode", "I"),
    ("SizeOfInitializedData", "I"),
    ("SizeOfUninitializedData", "I"),
    ("AddressOfEntryPoint", "I"),
    ("BaseOfCode", "I"),
    ("BaseOfData", "I"),
    ("ImageBase", "I"),
    ("SectionAlignment", "I"),
    ("FileAlignment", "I"),
    ("MajorOperatingSystemVersion", "H"),
    ("MinorOperatingSystemVersion", "H"),
    ("MajorImageVersion", "H"),
    ("MinorImageVersion", "H"),
    ("MajorSubsystemVersion", "H"),
    ("MinorSubsystemVersion", "H"),
    ("Win32VersionValue", "I"),
    ("SizeOfImage", "I"),
    ("SizeOfHeaders", "I"),
    ("CheckSum", "I"),
    ("Subsystem", "H"),
    ("DllCharacteristics", "H"),
    ("SizeOfStackReserve", "I"),
    ("SizeOfStackCommit", "I"),
    ("SizeOfHeapReserve", "I"),
    ("SizeOfHeapCommit", "I"),
    ("LoaderFlags", "I"),
    ("NumberOfRvaAndSizes", "I"),
])
MAGIC_PE32, MAGIC_PE32_PLUS = 0x10B, 0x20B
# Where the data directories start: PE32+ has 8-byte ImageBase and stack and heap sizes, and no
# BaseOfData.
DIRECTORIES_AT = {MAGIC_PE32: OPTIONAL.size, MAGIC_PE32_PLUS: OPTIONAL.size + 16}
DIRECTORY_SIZE = 8  # VirtualAddress, Size
RESOURCE_DIRECTORY = 2
SECURITY_DIRECTORY = 4  # the certificate table: a file offset, not an RVA

SECTION = Record([
    ("Name", "8s"),
    ("VirtualSize", "I"),
    ("VirtualAddress", "I"),
    ("SizeOfRawData", "I"),
    ("PointerToRawData", "I"),
    ("PointerToRelocations", "I"),
    ("PointerToLinenumbers", "I"),
    ("NumberOfRelocations", "H"),
    ("NumberOfLinenumbers", "H"),
    ("Characteristics", "I"),
])

# The resource tree: a directory table of named and numbered entries, each entry an id (or name
# offset) and the offset of a subdirectory (high bit set) or of a data entry.
RESOURCE_TABLE = Record([
    ("Characteristics", "I"),
    ("TimeDateStamp", "I"),
    ("MajorVersion", "H"),
    ("MinorVersion", "H"),
    ("NumberOfNamedEntries", "H"),
    ("NumberOfIdEntries", "H"),
])
RESOURCE_ENTRY = Record([("Name", "I"), ("OffsetToData", "I")])
RESOURCE_DATA = Record([("OffsetToData", "I"), ("Size", "I"), ("CodePage", "I"),
                        ("Reserved", "I")])
HIGH_BIT = 0x80000000     # in an entry's Name: a name string; in its OffsetToData: a subdirectory
OFFSET_MASK = 0x7FFFFFFF  # the offset (from the resource section's start) under that bit


def raw_data_end(sections):
    """Where the image's raw data ends, as its section table says: the largest PointerToRawData +
    SizeOfRawData over the sections that have raw data (the archive's payload starts there)."""
    return max([s["PointerToRawData"] + s["SizeOfRawData"] for s in sections
                if s["SizeOfRawData"] > 0], default=0)
