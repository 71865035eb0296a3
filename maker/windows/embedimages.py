#!/usr/bin/env python3
"""Checks the two programs the maker embeds and writes the header that names them for tolvane.rc.

Every archive starts with the stub image, and the stub finds its payload at the end of its own
last section's raw data. So the stub file must end exactly there: anything appended to it (an
overlay, a signature) would be taken for the payload. The helper is stored as a plain entry and
only needs to be a non-empty executable.

Usage: embedimages.py HEADER SFXHEAD.EXE SELFDELETE.EXE ICON MANIFEST
"""
import struct
import sys


def image_end(data):
    """End of the last section's raw data, or an error text for a file that is not a PE image."""
    if len(data) < 0x40 or data[:2] != b"MZ":
        return None, "not an executable (no MZ header)"
    pe = struct.unpack_from("<I", data, 0x3C)[0]
    if pe + 24 > len(data) or data[pe:pe + 4] != b"PE\0\0":
        return None, "no PE header"
    sections, = struct.unpack_from("<H", data, pe + 6)
    optional_size, = struct.unpack_from("<H", data, pe + 20)
    table = pe + 24 + optional_size
    if sections == 0 or table + 40 * sections > len(data):
        return None, "section table missing or cut off"
    end = 0
    for i in range(sections):
        raw_size, raw_pointer = struct.unpack_from("<II", data, table + 40 * i + 16)
        if raw_size:
            end = max(end, raw_pointer + raw_size)
    return end, None


def rc_string(path):
    return '"' + path.replace("\\", "\\\\").replace('"', '\\"') + '"'


def main(argv):
    if len(argv) != 6:
        sys.exit(__doc__.strip().splitlines()[-1])
    header, stub, helper, icon, manifest = argv[1:]
    for path in (stub, helper):
        with open(path, "rb") as f:
            data = f.read()
        end, error = image_end(data)
        if error:
            sys.exit(f"{path}: {error}")
        if path == stub and end != len(data):
            sys.exit(f"{path}: the file is {len(data)} bytes but its last section's raw data ends "
                     f"at {end}; the stub must end exactly there, or archives would not find "
                     f"their payload")
    with open(header, "w") as f:
        f.write("// Written by embedimages.py: the files tolvane.rc embeds.\n")
        f.write(f"#define SFXHEAD_FILE {rc_string(stub)}\n")
        f.write(f"#define SELFDELETE_FILE {rc_string(helper)}\n")
        f.write(f"#define MAINICON_FILE {rc_string(icon)}\n")
        f.write(f"#define MANIFEST_FILE {rc_string(manifest)}\n")


if __name__ == "__main__":
    main(sys.argv)
