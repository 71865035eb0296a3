#!/usr/bin/env python3
"""Refuses a stub image that cannot head an archive: the payload is appended where the image's
section table says its raw data ends, so the file must end exactly there; and the maker carries
the image inside itself, which is kept to 64 KB.

Usage: check_image.py sfxhead.exe
"""
import struct
import sys

LIMIT = 65536


def sections(data):
    pe = struct.unpack_from("<H", data, 0x3C)[0] if data[:2] == b"MZ" else 2
    if data[pe:pe + 4] != b"PE\0\0":
        raise SystemExit("no PE signature")
    count, = struct.unpack_from("<H", data, pe + 6)
    optional, = struct.unpack_from("<H", data, pe + 20)
    table = pe + 24 + optional
    for i in range(count):
        s = table + 40 * i
        name = data[s:s + 8].rstrip(b"\0").decode("ascii", "replace")
        raw_size, raw_pointer = struct.unpack_from("<ii", data, s + 16)
        yield name, raw_pointer, raw_size


def main():
    path = sys.argv[1]
    data = open(path, "rb").read()
    found = list(sections(data))
    with_data = [s for s in found if s[2] > 0]
    end = max((p + n for _, p, n in with_data), default=0)
    last = max(with_data, key=lambda s: s[1] + s[2])[0] if with_data else "-"
    print("%s: %d bytes, sections %s, raw data ends at %d, last section %s"
          % (path, len(data), " ".join(s[0] for s in found), end, last))
    if end != len(data):
        raise SystemExit("%s: %d bytes follow the last section" % (path, len(data) - end))
    if len(data) > LIMIT:
        raise SystemExit("%s: %d bytes, more than %d" % (path, len(data), LIMIT))


if __name__ == "__main__":
    main()
