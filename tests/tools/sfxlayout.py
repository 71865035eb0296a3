"""The archive's records and constants as the test tools know them: the settings header at the
payload offset, the entry header, the block header, and the sizes that bound them.

The tools read and write archives from this layout alone, written down once here and apart from
the programs' own format header (shared/sfxformat.h), so that a mistake in the programs' layout
shows up as a difference instead of being shared by the tests; tests/unit/tools/check_layouts.py
keeps the two in agreement.

    SETTINGS.offset["CustomFolder"]     130
    SETTINGS.span("CustomFolder")      slice(130, 391)
    SETTINGS.unpack(raw)["Compressed"]
    ENTRY.offset["FileSize"]           6
"""

import struct


class Record:
    """A fixed-size little-endian record: field names in order with their struct codes."""

    def __init__(self, fields):
        self.names = [name for name, _ in fields]
        self.format = "<" + "".join(code for _, code in fields)
        self.size = struct.calcsize(self.format)
        self.code = dict(fields)
        self.offset = {}
        self.length = {}
        at = 0
        for name, code in fields:
            self.offset[name] = at
            self.length[name] = struct.calcsize("<" + code)
            at += self.length[name]

    def span(self, name):
        """The slice of a record's bytes that holds the field."""
        return slice(self.offset[name], self.offset[name] + self.length[name])

    def pack(self, **values):
        """The record's bytes; text fields are cut to their size and padded with zero bytes."""
        return struct.pack(self.format, *(values[name] for name in self.names))

    def unpack(self, raw):
        """Field name -> value of a record's bytes (text fields with their padding)."""
        return dict(zip(self.names, struct.unpack(self.format, raw[:self.size])))

    def put(self, data, at, name, value):
        """Writes one field of the record that starts at `at` in `data` (a bytearray); a text is
        padded with zero bytes to the field's size."""
        if isinstance(value, (bytes, bytearray)) and len(value) > self.length[name]:
            raise ValueError("%s holds %d bytes, not %d" % (name, self.length[name], len(value)))
        struct.pack_into("<" + self.code[name], data, at + self.offset[name], value)


SETTINGS = Record([
    ("ExtractionMode", "B"),
    ("ExtractionFolder", "B"),
    ("CmdParameters", "128s"),  # at most 127 text bytes and a terminating zero
    ("CustomFolder", "261s"),   # at most 260 text bytes and a terminating zero
    ("ArchiveIdLength", "B"),
    ("ArchiveId", "10s"),
    ("OpenFolder", "B"),
    ("Compressed", "B"),
    ("SilentMode", "B"),
    ("SelfDeleteMode", "B"),
])

ENTRY = Record([
    ("IsExecutableFile", "B"),
    ("IsSelfDeleteHelper", "B"),
    ("NameLength", "i"),
    ("FileSize", "i"),
    ("FileTime", "i"),  # local time, DOS form: date in the high 16 bits, time in the low 16
    ("Attributes", "i"),
])

BLOCK = Record([
    ("RawLength", "i"),
    ("PackedLength", "i"),
])

CHECKSUM_SIZE = 4
END_RECORD_SIZE = ENTRY.size  # an entry header whose four 32-bit fields are zero
ARCHIVE_ID_CHARS = SETTINGS.length["ArchiveId"]

SOURCE_BLOCK_SIZE = 9437184  # content bytes in every block of a file but its last
MAX_PACKED_BLOCK = 10485760  # the largest packed block a reader accepts

ATTR_READONLY, ATTR_HIDDEN, ATTR_FOLDER, ATTR_ARCHIVE = 0x01, 0x02, 0x10, 0x20
HELPER_NAME = b"xsfxdel~.exe"
# The environment variable in which the stub names the archive to the helper it starts: the
# archive's volume serial and file index, as "%08X-%08X%08X".
HELPER_IDENTITY_VARIABLE = b"XSFXDEL_ARCHIVE"
