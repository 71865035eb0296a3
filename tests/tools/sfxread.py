#!/usr/bin/env python3
"""Reads a self-extracting archive: finds the payload behind the stub's PE image, parses the
settings header, walks the entries, inflates every block and checks checksums and block sizes.

    sfxread.py list ARCHIVE            JSON description of the header and every entry
    sfxread.py extract ARCHIVE DIR     recreates the folder tree under DIR

Exit status 0 when the archive is sound, 1 with a message on stderr otherwise.
"""

import argparse
import json
import os
import struct
import sys
import zlib

from pelayout import COFF, PE_POINTER, PE_SIGNATURE, SECTION, raw_data_end
from sfxlayout import (ARCHIVE_ID_CHARS, ATTR_FOLDER, BLOCK, ENTRY, HELPER_NAME,
                       MAX_PACKED_BLOCK, SETTINGS, SOURCE_BLOCK_SIZE)


class ArchiveError(Exception):
    pass


class Cursor:
    """Bounded reads over the archive bytes: never past the end."""

    def __init__(self, data, pos=0):
        self.data = data
        self.pos = pos

    def take(self, n, what):
        if n < 0 or self.pos + n > len(self.data):
            raise ArchiveError("%s at offset %d runs past the end of the file" % (what, self.pos))
        chunk = self.data[self.pos:self.pos + n]
        self.pos += n
        return chunk

    def u32(self, what):
        return struct.unpack("<I", self.take(4, what))[0]


def payload_offset(data):
    """End of the last section's raw data, as the image's own section table says."""
    if len(data) < PE_POINTER + 4 or data[:2] != b"MZ":
        raise ArchiveError("no MZ header")
    pe = struct.unpack_from("<I", data, PE_POINTER)[0]
    coff_at = pe + len(PE_SIGNATURE)
    if coff_at + COFF.size > len(data) or data[pe:coff_at] != PE_SIGNATURE:
        raise ArchiveError("no PE signature at %d" % pe)
    coff = COFF.unpack(data[coff_at:coff_at + COFF.size])
    table = coff_at + COFF.size + coff["SizeOfOptionalHeader"]
    count = coff["NumberOfSections"]
    if table + SECTION.size * count > len(data):
        raise ArchiveError("section table runs past the end of the file")
    end = raw_data_end([SECTION.unpack(data[at:at + SECTION.size])
                        for at in range(table, table + SECTION.size * count, SECTION.size)])
    if end <= 0:
        raise ArchiveError("no section with raw data")
    return end


def zstring(field):
    return field.split(b"\0", 1)[0]


def parse_header(raw):
    h = SETTINGS.unpack(raw)
    h["CmdParameters"] = zstring(h["CmdParameters"])
    h["CustomFolder"] = zstring(h["CustomFolder"])
    h["ArchiveId"] = h["ArchiveId"][:h["ArchiveIdLength"]]
    h["_raw"] = raw
    return h


def check_header(h):
    raw = h["_raw"]
    for text in ("CmdParameters", "CustomFolder"):
        if raw[SETTINGS.span(text)][-1] != 0:
            raise ArchiveError("%s field has no terminating zero" % text)
    if h["ArchiveIdLength"] != ARCHIVE_ID_CHARS:
        raise ArchiveError("ArchiveId length byte is %d, not %d" % (h["ArchiveIdLength"],
                                                                   ARCHIVE_ID_CHARS))
    ident = h["ArchiveId"].decode("ascii", "replace")
    if len(ident) != ARCHIVE_ID_CHARS or any(c not in "0123456789ABCDEF" for c in ident):
        raise ArchiveError("ArchiveId %r is not 10 upper-case hex digits" % ident)
    if int(ident, 16) > 2147483646:
        raise ArchiveError("ArchiveId %s is out of range" % ident)
    for name in ("OpenFolder", "Compressed", "SilentMode", "SelfDeleteMode"):
        if h[name] not in (0, 1):
            raise ArchiveError("%s flag is %d" % (name, h[name]))
    if h["ExtractionMode"] not in (0, 1) or h["ExtractionFolder"] > 4:
        raise ArchiveError("bad mode or folder code")


def read_entries(data, start, compressed):
    """Yields (header dict, name bytes, content bytes) for every entry up to the end record."""
    cur = Cursor(data, start)
    index = 0
    while True:
        at = cur.pos
        head = ENTRY.unpack(cur.take(ENTRY.size, "entry header"))
        is_exe, is_helper = head["IsExecutableFile"], head["IsSelfDeleteHelper"]
        name_len, size = head["NameLength"], head["FileSize"]
        ftime, attrs = head["FileTime"], head["Attributes"]
        if name_len == 0 and size == 0 and ftime == 0 and attrs == 0:
            return cur.pos
        if name_len < 1:
            raise ArchiveError("entry at %d has name length %d" % (at, name_len))
        if size < 0:
            raise ArchiveError("entry at %d has size %d" % (at, size))
        name = cur.take(name_len, "entry name")
        folder = (attrs & ATTR_FOLDER) != 0
        content = bytearray()
        blocks = []
        if folder:
            if size != 0:
                raise ArchiveError("folder %r has size %d" % (name, size))
        elif compressed:
            while len(content) < size:
                block = BLOCK.unpack(cur.take(BLOCK.size, "block header"))
                raw_len, packed_len = block["RawLength"], block["PackedLength"]
                if raw_len <= 0 or packed_len <= 0:
                    raise ArchiveError("%r: block with lengths %d/%d" % (name, raw_len, packed_len))
                if packed_len > MAX_PACKED_BLOCK:
                    raise ArchiveError("%r: packed block of %d bytes" % (name, packed_len))
                packed = cur.take(packed_len, "packed block")
                z = zlib.decompressobj(15)  # zlib format: header and Adler-32 trailer
                try:
                    out = z.decompress(packed)
                except zlib.error as e:
                    raise ArchiveError("%r: block does not inflate: %s" % (name, e))
                if not z.eof or z.unused_data:
                    raise ArchiveError("%r: block is not exactly one complete zlib stream" % name)
                if len(out) != raw_len:
                    raise ArchiveError("%r: block inflates to %d bytes, not %d"
                                       % (name, len(out), raw_len))
                blocks.append((raw_len, packed_len))
                content += out
            if len(content) != size:
                raise ArchiveError("%r: blocks hold %d bytes, not %d" % (name, len(content), size))
            for raw_len, _ in blocks[:-1]:
                if raw_len != SOURCE_BLOCK_SIZE:
                    raise ArchiveError("%r: inner block of %d bytes" % (name, raw_len))
            if blocks and blocks[-1][0] > SOURCE_BLOCK_SIZE:
                raise ArchiveError("%r: last block of %d bytes" % (name, blocks[-1][0]))
        else:
            content += cur.take(size, "stored content")
        checksum = cur.u32("entry checksum")
        expected = (sum(name) + sum(content)) & 0xFFFFFFFF
        if checksum != expected:
            raise ArchiveError("%r: checksum %08X, content sums to %08X" % (name, checksum, expected))
        if is_helper:
            if index != 0 or name != HELPER_NAME or ftime != 0 or attrs != 0 or is_exe:
                raise ArchiveError("malformed self-delete helper entry %r" % name)
        yield {
            "offset": at,
            "IsExecutableFile": is_exe,
            "IsSelfDeleteHelper": is_helper,
            "FileSize": size,
            "FileTime": ftime,
            "Attributes": attrs,
            "folder": folder,
            "blocks": [r for r, _ in blocks],
        }, bytes(name), bytes(content)
        index += 1


class Archive:
    def __init__(self, data, encoding="cp936"):
        # Names are text in the system's ANSI code page: in a double-byte code page the second
        # byte of a character may be 0x5C without being a separator.
        self.encoding = encoding
        self.payload = payload_offset(data)
        if len(data) <= self.payload + SETTINGS.size:
            raise ArchiveError("file ends before the settings header")
        self.header = parse_header(data[self.payload:self.payload + SETTINGS.size])
        check_header(self.header)
        self.entries = []
        gen = read_entries(data, self.payload + SETTINGS.size, self.header["Compressed"] == 1)
        while True:
            try:
                self.entries.append(next(gen))
            except StopIteration as stop:
                self.end = stop.value
                break
        self.check_order()

    def check_order(self):
        """Every entry's folder must come from an earlier folder entry."""
        folders = set()
        for info, name, _ in self.entries:
            if info["IsSelfDeleteHelper"]:
                continue
            text = name.decode(self.encoding, "surrogateescape")
            parts = text.split("\\")
            if any(p in ("", ".", "..") for p in parts) or ":" in text or "/" in text:
                raise ArchiveError("unsafe entry name %r" % name)
            parent = "\\".join(parts[:-1])
            if parent and parent not in folders:
                raise ArchiveError("%r comes before its folder" % name)
            if info["folder"]:
                folders.add(text)


def decode_dos_time(value):
    date, time = value >> 16, value & 0xFFFF
    return "%04d-%02d-%02d %02d:%02d:%02d" % (1980 + (date >> 9), (date >> 5) & 15, date & 31,
                                              time >> 11, (time >> 5) & 63, (time & 31) * 2)


def cmd_list(archive, encoding):
    h = archive.header
    out = {
        "payload_offset": archive.payload,
        "end_offset": archive.end,
        "header": {k: (v.decode(encoding, "replace") if isinstance(v, bytes) else v)
                   for k, v in h.items() if not k.startswith("_")},
        "entries": [],
    }
    for info, name, _ in archive.entries:
        e = dict(info)
        e["name"] = name.decode(encoding, "replace")
        e["name_hex"] = name.hex()
        e["time"] = decode_dos_time(info["FileTime"] & 0xFFFFFFFF)
        out["entries"].append(e)
    json.dump(out, sys.stdout, indent=1, sort_keys=True)
    sys.stdout.write("\n")


def cmd_extract(archive, folder, encoding):
    os.makedirs(folder, exist_ok=True)
    for info, name, content in archive.entries:
        if info["IsSelfDeleteHelper"]:
            continue
        path = os.path.join(folder, *name.decode(encoding, "surrogateescape").split("\\"))
        if info["folder"]:
            os.makedirs(path, exist_ok=True)
        else:
            with open(path, "wb") as f:
                f.write(content)


def main(argv):
    p = argparse.ArgumentParser(description="Reads and checks a self-extracting archive.")
    p.add_argument("command", choices=["list", "extract"])
    p.add_argument("archive")
    p.add_argument("folder", nargs="?")
    p.add_argument("--encoding", default="cp936",
                   help="code page of the entry names (default cp936)")
    a = p.parse_args(argv)
    if a.command == "extract" and not a.folder:
        p.error("extract needs a target folder")
    try:
        with open(a.archive, "rb") as f:
            archive = Archive(f.read(), a.encoding)
    except (OSError, ArchiveError) as e:
        sys.stderr.write("sfxread: %s\n" % e)
        return 1
    if a.command == "list":
        cmd_list(archive, a.encoding)
    else:
        cmd_extract(archive, a.folder, a.encoding)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
