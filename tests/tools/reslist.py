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


def parse_headers(b):
    if b[:2] != b"MZ":
        raise Bad("no MZ header")
    pe = u32(b, 0x3C)
    if b[pe:pe + 4] != b"PE\0\0":
        raise Bad("no PE signature")
    nsect = u16(b, pe + 6)
    optsize = u16(b, pe + 20)
    opt = pe + 24
    magic = u16(b, opt)
    if magic not in (0x10B, 0x20B):
        raise Bad("unknown optional header")
    dirs = opt + (112 if magic == 0x20B else 96)
    ndirs = u32(b, dirs - 4)
    res_rva, res_size = (u32(b, dirs + 16), u32(b, dirs + 20)) if ndirs > 2 else (0, 0)
    sections = []
    table = opt + optsize
    for i in range(nsect):
        s = table + 40 * i
        if s + 40 > len(b):
            raise Bad("truncated section table")
        name = b[s:s + 8].rstrip(b"\0").decode("latin-1")
        vsize, va, rawsize, rawptr = struct.unpack_from("<IIII", b, s + 8)
        sections.append({"name": name, "virtual_address": va, "virtual_size": vsize,
                         "raw_pointer": rawptr, "raw_size": rawsize,
                         "characteristics": u32(b, s + 36)})
    return {
        "pe_offset": pe,
        "pe32plus": magic == 0x20B,
        "section_alignment": u32(b, opt + 32),
        "file_alignment": u32(b, opt + 36),
        "size_of_image": u32(b, opt + 56),
        "size_of_headers": u32(b, opt + 60),
        "checksum": u32(b, opt + 64),
        "checksum_offset": opt + 64,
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
    if field & 0x80000000:
        o = root + (field & 0x7FFFFFFF)
        n = u16(b, o)
        if o + 2 + 2 * n > len(b):
            raise Bad("name past the end")
        return b[o + 2:o + 2 + 2 * n].decode("utf-16-le", "surrogatepass")
    return field & 0xFFFF


def entries(b, root, off):
    o = root + off
    count = u16(b, o + 12) + u16(b, o + 14)
    for i in range(count):
        e = o + 16 + 8 * i
        yield u32(b, e), u32(b, e + 4)


def list_resources(b, h):
    out = []
    if not h["resource_rva"]:
        return out
    root = rva_to_offset(h, h["resource_rva"], 16, len(b))
    for tname, toff in entries(b, root, 0):
        if not toff & 0x80000000:
            raise Bad("data entry at type level")
        rtype = read_name(b, root, tname)
        for nname, noff in entries(b, root, toff & 0x7FFFFFFF):
            if not noff & 0x80000000:
                raise Bad("data entry at name level")
            name = read_name(b, root, nname)
            for lname, loff in entries(b, root, noff & 0x7FFFFFFF):
                if loff & 0x80000000 or lname & 0x80000000:
                    raise Bad("tree deeper than three levels")
                rva, size, codepage = u32(b, root + loff), u32(b, root + loff + 4), u32(b, root + loff + 8)
                at = rva_to_offset(h, rva, size, len(b))
                data = b[at:at + size]
                out.append({"type": rtype, "name": name, "language": lname & 0xFFFF,
                            "size": size, "codepage": codepage, "rva": rva,
                            "crc32": "%08x" % (zlib.crc32(data) & 0xFFFFFFFF)})
    return out


def payload_offset(b, h):
    end = 0
    for s in h["sections"]:
        if s["raw_size"] > 0:
            end = max(end, s["raw_pointer"] + s["raw_size"])
    return end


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
    info["payload_offset"] = payload_offset(b, h)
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
