#!/usr/bin/env python3
"""Writes the header that names the files tolvane.rc embeds: the stub, the self-delete helper,
the maker's icon and its manifest.

The build runs this again whenever the stub or the helper is rebuilt, so the new header makes the
resource script compile again and the maker always carries the programs just built. (That the
stub ends exactly at its last section's raw data is checked where the stub is built.)

Usage: embedimages.py HEADER SFXHEAD.EXE SELFDELETE.EXE ICON MANIFEST
"""
import os
import sys


def rc_string(path):
    return '"' + path.replace("\\", "\\\\").replace('"', '\\"') + '"'


def main(argv):
    if len(argv) != 6:
        sys.exit(__doc__.strip().splitlines()[-1])
    header, stub, helper, icon, manifest = argv[1:]
    for path in (stub, helper):
        if os.path.getsize(path) == 0:
            sys.exit(f"{path}: empty file; the maker cannot carry it")
    with open(header, "w") as f:
        f.write("// Written by embedimages.py: the files tolvane.rc embeds.\n")
        f.write(f"#define SFXHEAD_FILE {rc_string(stub)}\n")
        f.write(f"#define SELFDELETE_FILE {rc_string(helper)}\n")
        f.write(f"#define MAINICON_FILE {rc_string(icon)}\n")
        f.write(f"#define MANIFEST_FILE {rc_string(manifest)}\n")


if __name__ == "__main__":
    main(sys.argv)
