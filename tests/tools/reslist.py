#!/usr/bin/env python3
"""Lists the resources of a Windows executable: types, names, languages, sizes and checksums.

A reader of its own, written from the PE/COFF layout alone (stdlib only), so that tests can check
what an executable or an archive carries without trusting the maker's code.

    reslist.py FILE            JSON: image facts and every resource in directory order
    reslist.py --tsv FILE      one line per resource: type, name, language, size, crc32 (hex)

Directory order is the order in which the system enumerates resources. Ids are printed as
numbers, names as text. Exit status 2 when the file is not a PE image or its tree is damaged.
"""
import json
import struct
import sys
import zlib

from pelayout import (COFF, DIRECTORIES_AT, DIRECTORY_SIZE, HIGH_BIT, MAGIC_PE32_PLUS,
                      OFFSET_MASK, OPTIONAL, PE_POINTER, PE_SIGNATURE, RESOURCE_DATA,
                      RESOURCE_DIRECTORY, RESOURCE_ENTRY, RESOURCE_TABLE, SECTION, raw_data_end)


class Bad(Exception):
    pass


def u16(b, o):
    if o < 0 or o + 2 > len(b):
        raise Bad("read past the end at %d" % o)
    return struct.unpack_from("<H", b, o)[0]


def u32(b, o):
    if o < 0 or o + 4 > len(b):
        raise Bad("read past the end at %d" % o)
    return struct.unpack_from("<I", b, o)[0]


def record(b, o, layout, what):
    if o < 0 or o + layout.size > len(b):
        raise Bad("%s past the end at %d" % (what, o))
    return layout.unpack(b[o:o + layout.size])


def parse_headers(b):
    if b[:2] != b"MZ":
        raise Bad("no MZ header")
    pe = u32(b, PE_POINTER)
    if b[pe:pe + len(PE_SIGNATURE)] != PE_SIGNATURE:
        raise Bad("no PE signature")
    coff = record(b, pe + len(PE_SIGNATURE), COFF, "file header")
    opt = pe + len(PE_SIGNATURE) + COFF.size
    magic = u16(b, opt)
    if magic not in DIRECTORIES_AT:
        raise Bad("unknown optional header")
    # The fields read from it below lie at the same offsets in PE32 and PE32+.
    o = record(b, opt, OPTIONAL, "optional header")
    dirs = opt + DIRECTORIES_AT[magic]
    ndirs = u32(b, dirs - 4)  # NumberOfRvaAndSizes, the field before the directories
    res = dirs + RESOURCE_DIRECTORY * DIRECTORY_SIZE
    res_rva, res_size = (u32(b, res), u32(b, res + 4)) if ndirs > RESOURCE_DIRECTORY else (0, 0)
    sections = []
    table = opt + coff["SizeOfOptionalHeader"]
    for i in range(coff["NumberOfSections"]):
        s = table + SECTION.size * i
        if s + SECTION.size > len(b):
            raise Bad("truncated section table")
        f = SECTION.unpack(b[s:s + SECTION.size])
        sections.append({"name": f["Name"].rstrip(b"\0").decode("latin-1"),
                         "virtual_address": f["VirtualAddress"], "virtual_size": f["VirtualSize"],
                         "raw_pointer": f["PointerToRawData"], "raw_size": f["SizeOfRawData"],
                         "characteristics": f["Characteristics"]})
    return {
        "pe_offset": pe,
        "pe32plus": magic == MAGIC_PE32_PLUS,
        "section_alignment": o["SectionAlignment"],
        "file_alignment": o["FileAlignment"],
        "size_of_image": o["SizeOfImage"],
        "size_of_headers": o["SizeOfHeaders"],
        "checksum": o["CheckSum"],
        "checksum_offset": opt + OPTIONAL.offset["CheckSum"],
        "resource_rva": res_rva,
        "resource_size": res_size,
        "sections": sections,
    }


def rva_to_offset(h, rva, length, size):
    for s in h["sections"]:
        span = max(s["virtual_size"] or s["raw_size"], s["raw_size"])
        end = s["virtual_address"] + span
        # empty data may sit right at the end of a section
        if s["virtual_address"] <= rva < end or (rva == end and length == 0):
            delta = rva - s["virtual_address"]
            stored = min(s["raw_size"], max(0, size - s["raw_pointer"]))
            if delta + length > stored:
                raise Bad("rva %#x not stored in the file" % rva)
            return s["raw_pointer"] + delta
    raise Bad("rva %#x outside every section" % rva)


def read_name(b, root, field):
    if field & HIGH_BIT:
        o = root + (field & OFFSET_MASK)
        n = u16(b, o)
        if o + 2 + 2 * n > len(b):
            raise Bad("name past the end")
        return b[o + 2:o + 2 + 2 * n].decode("utf-16-le", "surrogatepass")
    return field & 0xFFFF


def entries(b, root, off):
    o = root + off
    table = record(b, o, RESOURCE_TABLE, "resource directory")
    for i in range(table["NumberOfNamedEntries"] + table["NumberOfIdEntries"]):
        e = record(b, o + RESOURCE_TABLE.size + RESOURCE_ENTRY.size * i, RESOURCE_ENTRY,
                   "resource entry")
        yield e["Name"], e["OffsetToData"]


def list_resources(b, h):
    out = []
    if not h["resource_rva"]:
        return out
    root = rva_to_offset(h, h["resource_rva"], RESOURCE_TABLE.size, len(b))
    for tname, toff in entries(b, root, 0):
        if not toff & HIGH_BIT:
            raise Bad("data entry at type level")
        rtype = read_name(b, root, tname)
        for nname, noff in entries(b, root, toff & OFFSET_MASK):
            if not noff & HIGH_BIT:
                raise Bad("data entry at name level")
            name = read_name(b, root, nname)
            for lname, loff in entries(b, root, noff & OFFSET_MASK):
                if loff & HIGH_BIT or lname & HIGH_BIT:
                    raise Bad("tree deeper than three levels")
                d = record(b, root + loff, RESOURCE_DATA, "resource data entry")
                rva, size = d["OffsetToData"], d["Size"]
                at = rva_to_offset(h, rva, size, len(b))
                data = b[at:at + size]
                out.append({"type": rtype, "name": name, "language": lname & 0xFFFF,
                            "size": size, "codepage": d["CodePage"], "rva": rva,
                            "crc32": "%08x" % (zlib.crc32(data) & 0xFFFFFFFF)})
    return out


def payload_offset(h):
    return raw_data_end([{"PointerToRawData": s["raw_pointer"], "SizeOfRawData": s["raw_size"]}
                         for s in h["sections"]])


def pe_checksum(b, at):
    data = bytearray(b)
    data[at:at + 4] = b"\0\0\0\0"
    if len(data) % 2:
        data.append(0)
    total = 0
    for (w,) in struct.iter_unpack("<H", data):
        total += w
        total = (total & 0xFFFF) + (total >> 16)
    total = (total & 0xFFFF) + (total >> 16)
    return (total + len(b)) & 0xFFFFFFFF


def describe(path):
    with open(path, "rb") as f:
        b = f.read()
    h = parse_headers(b)
    resources = list_resources(b, h)
    info = dict(h)
    info["file"] = path
    info["file_size"] = len(b)
    info["payload_offset"] = payload_offset(h)
    info["computed_checksum"] = pe_checksum(b, h["checksum_offset"])
    info["resources"] = resources
    return info


def main(argv):
    tsv = "--tsv" in argv
    args = [a for a in argv if a != "--tsv"]
    if len(args) != 1:
        sys.stderr.write(__doc__)
        return 1
    try:
        info = describe(args[0])
    except (Bad, OSError) as e:
        sys.stderr.write("%s: %s\n" % (args[0], e))
        return 2
    if tsv:
        for r in info["resources"]:
            sys.stdout.write("%s\t%s\t%d\t%d\t%s\n" % (r["type"], r["name"], r["language"],
                                                      r["size"], r["crc32"]))
    else:
        json.dump(info, sys.stdout, indent=1, ensure_ascii=False)
        sys.stdout.write("\n")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
