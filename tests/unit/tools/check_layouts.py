#!/usr/bin/env python3
"""Compares the test tools' layouts (tests/tools/sfxlayout.py, pelayout.py) with the constants of
the programs' headers (shared/sfxformat.h, pelayout.h): every constant that names a field or a
size the tools know must have the tools' value. Prints each difference; exit status 1 if any.

    check_layouts.py TOOLS_FOLDER SHARED_FOLDER
"""

import re
import sys
from pathlib import Path


def header_constants(path):
    """Name -> value of every `const <integer type> Name = expression;` of a header, in order."""
    text = re.sub(r"//[^\n]*", "", Path(path).read_text())
    values = {}
    for name, expr in re.findall(r"const\s+u?int\d+_t\s+(\w+)\s*=\s*([^;]+);", text):
        expr = re.sub(r"\b(0[xX][0-9a-fA-F]+|\d+)[uUlL]+\b", r"\1", expr)
        values[name] = eval(expr, {"__builtins__": {}}, dict(values))
    return values


def record_pairs(prefix, record):
    """(header constant name, tools' offset) for every field of a record."""
    return [(prefix + name, record.offset[name]) for name in record.names]


def expected_pairs(sfx, pe):
    """(constant, value) that the headers must name, and those they may leave out (the PE fields
    the programs do not read)."""
    required = record_pairs("Header", sfx.SETTINGS) + record_pairs("Entry", sfx.ENTRY)
    required += [
        ("SfxHeaderSize", sfx.SETTINGS.size),
        ("EntryHeaderSize", sfx.ENTRY.size),
        ("BlockHeaderSize", sfx.BLOCK.size),
        ("ChecksumSize", sfx.CHECKSUM_SIZE),
        ("ArchiveIdChars", sfx.ARCHIVE_ID_CHARS),
        ("CmdParametersField", sfx.SETTINGS.length["CmdParameters"]),
        ("CustomFolderField", sfx.SETTINGS.length["CustomFolder"]),
        ("SourceBlockSize", sfx.SOURCE_BLOCK_SIZE),
        ("MaxPackedBlock", sfx.MAX_PACKED_BLOCK),
        ("AttrReadOnly", sfx.ATTR_READONLY),
        ("AttrHidden", sfx.ATTR_HIDDEN),
        ("AttrFolder", sfx.ATTR_FOLDER),
        ("AttrArchive", sfx.ATTR_ARCHIVE),
        ("PeDosLfanew", pe.PE_POINTER),
        ("PeSignatureSize", len(pe.PE_SIGNATURE)),
        ("PeFileHeaderSize", pe.COFF.size),
        ("PeMagic32", pe.MAGIC_PE32),
        ("PeMagic64", pe.MAGIC_PE32_PLUS),
        ("PeOptDirCount32", pe.DIRECTORIES_AT[pe.MAGIC_PE32] - 4),
        ("PeOptDirCount64", pe.DIRECTORIES_AT[pe.MAGIC_PE32_PLUS] - 4),
        ("PeDirEntrySize", pe.DIRECTORY_SIZE),
        ("PeDirResource", pe.RESOURCE_DIRECTORY),
        ("PeDirSecurity", pe.SECURITY_DIRECTORY),
        ("PeSectionHeaderSize", pe.SECTION.size),
        ("PeSectionNameSize", pe.SECTION.length["Name"]),
        ("PeResTableSize", pe.RESOURCE_TABLE.size),
        ("PeResEntrySize", pe.RESOURCE_ENTRY.size),
        ("PeResDataEntrySize", pe.RESOURCE_DATA.size),
    ]
    optional = record_pairs("PeFile", pe.COFF) + record_pairs("PeOpt", pe.OPTIONAL)
    optional += record_pairs("PeSection", pe.SECTION)
    optional += record_pairs("PeResTable", pe.RESOURCE_TABLE)
    optional += record_pairs("PeResEntry", pe.RESOURCE_ENTRY)
    optional += record_pairs("PeResData", pe.RESOURCE_DATA)
    return required, optional


def main(argv):
    tools, shared = Path(argv[1]), Path(argv[2])
    sys.path.insert(0, str(tools))
    import pelayout
    import sfxlayout

    constants = {}
    for header in ("sfxformat.h", "pelayout.h"):
        constants.update(header_constants(shared / header))
    failures = []
    compared = 0
    required, optional = expected_pairs(sfxlayout, pelayout)
    for name, value in required + optional:
        if name not in constants:
            if (name, value) in required:
                failures.append("%s is not in the headers" % name)
            continue
        compared += 1
        if constants[name] != value:
            failures.append("%s is %d in the headers, %d in the tools" % (name, constants[name],
                                                                         value))
    name = re.search(r'SelfDeleteEntryName\[\]\s*=\s*"([^"]*)"',
                     (shared / "sfxformat.h").read_text()).group(1).encode()
    if name != sfxlayout.HELPER_NAME:
        failures.append("SelfDeleteEntryName is %r in the headers, %r in the tools"
                        % (name, sfxlayout.HELPER_NAME))
    for f in failures:
        print(f)
    print("%d constants compared, %d differ" % (compared, len(failures)))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
