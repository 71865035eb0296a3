#!/usr/bin/env python3
"""Fails when a Windows program's import directory names a DLL it is not allowed to.

    check_imports.py EXE ALLOWED_DLL...

The programs load system DLLs from the system folder at run time (cmake/sysimports.py); a DLL in
the import directory is loaded before the program's first line runs, searched for in the
program's own folder first. A default library of the toolchain can bring one in unnoticed, so
every build checks. Names compare without regard to case.
"""
import struct
import sys


def imported_dlls(b):
    pe = struct.unpack_from("<I", b, 0x3C)[0]
    if b[:2] != b"MZ" or b[pe:pe + 4] != b"PE\0\0":
        raise ValueError("not a PE image")
    sections = struct.unpack_from("<H", b, pe + 6)[0]
    optional_size = struct.unpack_from("<H", b, pe + 20)[0]
    opt = pe + 24
    if struct.unpack_from("<H", b, opt)[0] != 0x10B:
        raise ValueError("not a 32-bit image")
    import_rva = struct.unpack_from("<I", b, opt + 96 + 8)[0]
    table = [struct.unpack_from("<IIII", b, opt + optional_size + 40 * i + 8)
             for i in range(sections)]

    def offset(rva):
        for vsize, va, rawsize, raw in table:
            if va <= rva < va + max(vsize, rawsize):
                return raw + rva - va
        raise ValueError("address %#x lies in no section" % rva)

    names = []
    if import_rva == 0:
        return names
    at = offset(import_rva)
    while True:
        descriptor = struct.unpack_from("<IIIII", b, at)
        if descriptor == (0, 0, 0, 0, 0):
            return names
        start = offset(descriptor[3])
        names.append(b[start:b.index(b"\0", start)].decode("ascii"))
        at += 20


def main(argv):
    if len(argv) < 2:
        sys.stderr.write(__doc__)
        return 1
    path, allowed = argv[0], {name.lower() for name in argv[1:]}
    with open(path, "rb") as f:
        names = imported_dlls(f.read())
    extra = [n for n in names if n.lower() not in allowed]
    if extra:
        sys.stderr.write("%s imports %s at start-up; only %s may be imported, the others are "
                         "loaded from the system folder at run time\n"
                         % (path, ", ".join(extra), ", ".join(sorted(allowed))))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
