#!/usr/bin/env python3
"""Test-side archive writer: appends a payload (settings header, entries, end record) to a stub
image, including the archives the maker never writes: raw-stored entries, damaged blocks and
checksums, cut-off files, hostile names, flag bytes in the end record, bytes after it.

As a module:

    entries = [Entry("docs", folder=True), Entry("docs\\\\a.txt", b"text"), ...]
    data, layout = build(stub_bytes, entries, mode=1, silent=1)
    layout.entries[1].blocks[0]   # offset of that entry's first block header, for damaging it

As a program:

    sfxwrite.py STUB OUT --tree DIR [--exe NAME] [--mode 1] [--folder 4 --custom TEXT] ...
                [--raw] [--cut N] [--bad-zlib I] [--checksum-off-by-one I] [--hostile-name NAME]

Only the standard library is used (zlib, struct).
"""

import argparse
import os
import struct
import sys
import time
import zlib

from sfxlayout import (ATTR_ARCHIVE, ATTR_FOLDER, BLOCK, CHECKSUM_SIZE, END_RECORD_SIZE, ENTRY,
                       HELPER_NAME, SETTINGS, SOURCE_BLOCK_SIZE)


def dos_time(ts):
    """Local DOS date and time (date high, time low) of a POSIX time stamp."""
    t = time.localtime(ts)
    if t.tm_year < 1980:
        return (1 << 21) | (1 << 16)
    date = ((t.tm_year - 1980) << 9) | (t.tm_mon << 5) | t.tm_mday
    return (date << 16) | (t.tm_hour << 11) | (t.tm_min << 5) | (t.tm_sec // 2)


class Entry:
    """One item: a folder (data None) or a file. Names are bytes in the archive's code page, or
    texts encoded with `encoding` when given as str."""

    def __init__(self, name, data=None, folder=False, executable=False, helper=False,
                 time=0, attributes=None, encoding="gbk"):
        self.name = name.encode(encoding) if isinstance(name, str) else bytes(name)
        self.folder = folder or data is None
        self.data = b"" if self.folder else bytes(data)
        self.executable = executable
        self.helper = helper
        self.time = time
        if attributes is None:
            attributes = ATTR_FOLDER if self.folder else ATTR_ARCHIVE
        self.attributes = attributes


class EntryLayout:
    def __init__(self):
        self.header = 0    # the entry header
        self.name = 0      # first name byte
        self.data = 0      # first data byte (raw) or first block header
        self.blocks = []   # offsets of the block headers (compressed entries)
        self.checksum = 0  # the EntryChecksum


class Layout:
    def __init__(self):
        self.payload = 0  # the settings header
        self.entries = []
        self.end = 0      # the end record


def settings_header(mode=0, folder=0, params=b"", custom=b"", archive_id=b"001A2B3C4D",
                    id_length=None, open_folder=0, compressed=1, silent=0, self_delete=0):
    if isinstance(params, str):
        params = params.encode("gbk")
    if isinstance(custom, str):
        custom = custom.encode("gbk")
    if isinstance(archive_id, str):
        archive_id = archive_id.encode("ascii")
    if id_length is None:
        id_length = len(archive_id)
    return SETTINGS.pack(
        ExtractionMode=mode, ExtractionFolder=folder,
        CmdParameters=params[:SETTINGS.length["CmdParameters"] - 1], CustomFolder=custom,
        ArchiveIdLength=id_length, ArchiveId=archive_id, OpenFolder=open_folder,
        Compressed=compressed, SilentMode=silent, SelfDeleteMode=self_delete)


def build(stub, entries, block_size=SOURCE_BLOCK_SIZE, end_flags=(0, 0), trailing=b"",
          end_record=True, level=9, **settings):
    """The archive's bytes and the offsets of its parts; blocks are zlib streams of the given
    compression level. `settings` are those of settings_header."""
    out = bytearray(stub)
    layout = Layout()
    layout.payload = len(out)
    compressed = settings.get("compressed", 1)
    out += settings_header(**settings)
    for e in entries:
        pos = EntryLayout()
        pos.header = len(out)
        out += ENTRY.pack(IsExecutableFile=1 if e.executable else 0,
                          IsSelfDeleteHelper=1 if e.helper else 0, NameLength=len(e.name),
                          FileSize=len(e.data), FileTime=e.time, Attributes=e.attributes)
        pos.name = len(out)
        out += e.name
        pos.data = len(out)
        total = sum(e.name)
        if not e.folder:
            total += sum(e.data)
            if compressed:
                for at in range(0, len(e.data), block_size):
                    piece = e.data[at:at + block_size]
                    packed = zlib.compress(piece, level)
                    pos.blocks.append(len(out))
                    out += BLOCK.pack(RawLength=len(piece), PackedLength=len(packed)) + packed
            else:
                out += e.data
        pos.checksum = len(out)
        out += (total & 0xFFFFFFFF).to_bytes(CHECKSUM_SIZE, "little")
        layout.entries.append(pos)
    layout.end = len(out)
    if end_record:
        out += bytes(end_flags) + bytes(END_RECORD_SIZE - len(end_flags))
    out += trailing
    return bytes(out), layout


def tree_entries(root, executable=None, encoding="gbk"):
    """Entries for a folder tree, each folder before what it holds; `executable` is the relative
    name ("\\" or "/" separated) of the file to flag."""
    entries = []
    exe = executable.replace("/", "\\") if executable else None

    def walk(folder, prefix):
        for name in sorted(os.listdir(folder)):
            path = os.path.join(folder, name)
            rel = prefix + name
            st = os.stat(path)
            if os.path.isdir(path):
                entries.append(Entry(rel, folder=True, time=dos_time(st.st_mtime),
                                     encoding=encoding))
                walk(path, rel + "\\")
            else:
                with open(path, "rb") as f:
                    data = f.read()
                entries.append(Entry(rel, data, executable=(rel == exe),
                                     time=dos_time(st.st_mtime), encoding=encoding))

    walk(root, "")
    return entries


# ---------------------------------------------------------------- damage

def set_packed_length(data, layout, index, value, block=0):
    """Sets the PackedLength of a block, leaving its bytes as they are."""
    BLOCK.put(data, layout.entries[index].blocks[block], "PackedLength", value)


def damage_zlib(data, layout, index, block=0):
    """Breaks the zlib stream of a block (its deflate data, past the two-byte header)."""
    at = layout.entries[index].blocks[block] + BLOCK.size + 2
    for i in range(3):
        data[at + i] ^= 0xFF


def checksum_off_by_one(data, layout, index):
    at = layout.entries[index].checksum
    value = int.from_bytes(data[at:at + CHECKSUM_SIZE], "little")
    data[at:at + CHECKSUM_SIZE] = ((value + 1) & 0xFFFFFFFF).to_bytes(CHECKSUM_SIZE, "little")


def padded_zlib_stream(data, total):
    """A complete zlib stream of `data` in stored blocks, padded with empty stored blocks to
    exactly `total` bytes: a packed block of any length at least that of `data` stored."""
    pieces = [data[i:i + 65535] for i in range(0, len(data), 65535)]
    empty = (total - 6 - len(data)) // 5 - len(pieces)
    assert 6 + len(data) + 5 * (len(pieces) + empty) == total and empty >= 0
    out = bytearray(b"\x78\x01")
    out += b"\x00\x00\x00\xff\xff" * empty
    for i, p in enumerate(pieces):
        final = 1 if i == len(pieces) - 1 else 0
        out += bytes([final]) + struct.pack("<HH", len(p), len(p) ^ 0xFFFF) + p
    out += struct.pack(">I", zlib.adler32(data))
    assert len(out) == total
    return bytes(out)


def replace_block(data, layout, index, raw, packed):
    """Puts a block of the given raw length and packed bytes in place of an entry's first block
    (the offsets in `layout` after it no longer hold)."""
    at = layout.entries[index].blocks[0]
    old = BLOCK.unpack(data[at:at + BLOCK.size])["PackedLength"]
    data[at:at + BLOCK.size + old] = BLOCK.pack(RawLength=raw, PackedLength=len(packed)) + packed


def insert_empty_block(data, layout, index):
    """Puts a block of RawLength 0 (an empty zlib stream) in front of an entry's first block
    (the offsets in `layout` after it no longer hold)."""
    at = layout.entries[index].blocks[0]
    packed = zlib.compress(b"", 9)
    data[at:at] = BLOCK.pack(RawLength=0, PackedLength=len(packed)) + packed


def main(argv=None):
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("stub", help="stub image (sfxhead.exe)")
    ap.add_argument("out", help="archive to write")
    ap.add_argument("--tree", help="folder whose tree becomes the entries")
    ap.add_argument("--file", action="append", default=[], metavar="NAME=PATH",
                    help="one more file entry")
    ap.add_argument("--folder-entry", action="append", default=[], metavar="NAME")
    ap.add_argument("--exe", help="relative name of the file to launch in run mode")
    ap.add_argument("--helper", help="self-delete helper image: stored first as xsfxdel~.exe")
    ap.add_argument("--encoding", default="gbk", help="code page of the names (default gbk)")
    ap.add_argument("--mode", type=int, default=0)
    ap.add_argument("--folder", type=int, default=0, help="extraction folder code")
    ap.add_argument("--custom", default="", help="custom folder (code 4)")
    ap.add_argument("--params", default="", help="command-line parameters of the program")
    ap.add_argument("--id", default="001A2B3C4D", help="ArchiveId text")
    ap.add_argument("--id-length", type=int, help="ArchiveId length byte (default: the text's)")
    ap.add_argument("--open-folder", action="store_true")
    ap.add_argument("--silent", action="store_true")
    ap.add_argument("--raw", action="store_true", help="store data raw (Compressed 0)")
    ap.add_argument("--block-size", type=int, default=SOURCE_BLOCK_SIZE)
    ap.add_argument("--hostile-name", action="append", default=[],
                    help="one more file entry under this (unsafe) name")
    ap.add_argument("--end-flags", default="0,0", help="the end record's two flag bytes")
    ap.add_argument("--no-end", action="store_true", help="leave out the end record")
    ap.add_argument("--trailing", type=int, default=0, help="bytes of junk after the end record")
    ap.add_argument("--cut", type=int, help="keep only this many bytes (negative: drop from end)")
    ap.add_argument("--bad-zlib", type=int, metavar="I", help="break entry I's first block")
    ap.add_argument("--checksum-off-by-one", type=int, metavar="I")
    ap.add_argument("--packed-length", nargs=2, type=int, metavar=("I", "N"),
                    help="set entry I's first PackedLength to N")
    args = ap.parse_args(argv)

    entries = []
    if args.helper:
        with open(args.helper, "rb") as f:
            entries.append(Entry(HELPER_NAME, f.read(), helper=True, attributes=0))
    if args.tree:
        entries += tree_entries(args.tree, args.exe, args.encoding)
    for name in args.folder_entry:
        entries.append(Entry(name, folder=True, encoding=args.encoding))
    for spec in args.file:
        name, path = spec.split("=", 1)
        with open(path, "rb") as f:
            entries.append(Entry(name, f.read(), executable=(name == args.exe),
                                 encoding=args.encoding))
    for name in args.hostile_name:
        entries.append(Entry(name, b"hostile", encoding=args.encoding))

    with open(args.stub, "rb") as f:
        stub = f.read()
    data, layout = build(
        stub, entries, block_size=args.block_size,
        end_flags=tuple(int(x) for x in args.end_flags.split(",")),
        trailing=bytes((i * 37 + 11) & 0xFF for i in range(args.trailing)),
        end_record=not args.no_end, mode=args.mode, folder=args.folder, params=args.params,
        custom=args.custom, archive_id=args.id, id_length=args.id_length,
        open_folder=int(args.open_folder), compressed=0 if args.raw else 1,
        silent=int(args.silent), self_delete=1 if args.helper else 0)
    data = bytearray(data)
    if args.bad_zlib is not None:
        damage_zlib(data, layout, args.bad_zlib)
    if args.checksum_off_by_one is not None:
        checksum_off_by_one(data, layout, args.checksum_off_by_one)
    if args.packed_length:
        set_packed_length(data, layout, *args.packed_length)
    if args.cut is not None:
        data = data[:args.cut]
    with open(args.out, "wb") as f:
        f.write(data)
    return 0


if __name__ == "__main__":
    sys.exit(main())
