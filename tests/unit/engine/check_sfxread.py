#!/usr/bin/env python3
"""Builds an archive of a generated tree with the engine and checks that the independent reader
accepts it, lists exactly that tree and extracts it byte for byte; a damaged copy is refused."""

import json
import os
import subprocess
import sys
import tempfile

MKARCHIVE, SFXREAD = sys.argv[1], sys.argv[2]
BLOCK = 9437184
sys.path.insert(0, os.path.dirname(os.path.abspath(SFXREAD)))
import sfxwrite  # noqa: E402

# Entry names (code page 936 bytes) and whether the reader takes them, as the extractor does.
NAMES = [
    (b"docs\\fine.txt", True),
    (b"docs\\\xB1\x5C.txt", True),  # 0x5C is the trail byte of a character here
    (b"docs\\null.txt", True),
    (b"docs\\COM10", True),
    (b"..\\up.txt", False),
    (b"docs\\nul.txt", False),
    (b"docs\\NUL ", False),
    (b"CON\\x.txt", False),
    (b"docs\\lpt3.log", False),
    (b"docs\\conout$", False),
    (b"docs\\fine.txt.", False),
    (b"docs\\fine.txt ", False),
    (b"docs\\..\x81", False),  # a lead byte without its trail byte
    (b"docs\\a\x81.txt", False),
    (b"docs\\a\x00b", False),
]


def make_tree(root):
    files = {
        "readme.txt": b"hello\r\n",
        "empty.bin": b"",
        ".hidden": b"h" * 10,
        os.path.join("docs", "guide.txt"): b"guide " * 1000,
        os.path.join("docs", "deep", "two-blocks.bin"): bytes((i // 4096) % 251 for i in range(BLOCK + 1)),
        os.path.join("docs", "deep", "\u5173\u4e8e.txt"): "\u4e2d\u6587".encode("utf-8"),
    }
    folders = ["docs", os.path.join("docs", "deep"), "emptydir"]
    for f in folders:
        os.makedirs(os.path.join(root, f), exist_ok=True)
    for name, data in files.items():
        with open(os.path.join(root, name), "wb") as f:
            f.write(data)
    return files, folders


def run(*args):
    return subprocess.run(list(args), capture_output=True)


def hostile_names(tmp, stub):
    """Each name of NAMES in an otherwise sound archive, and a block of more content than any
    maker packs into one: the reader refuses exactly what the extractor refuses."""
    failures = []
    path = os.path.join(tmp, "names.exe")

    def refused(entries, **build):
        with open(path, "wb") as f:
            f.write(sfxwrite.build(stub, entries, **build)[0])
        r = run(sys.executable, SFXREAD, "list", path)
        return r.returncode != 0, r.stderr.decode()

    for name, accepted in NAMES:
        entries = [sfxwrite.Entry(b"docs", folder=True), sfxwrite.Entry(name, b"payload")]
        no, why = refused(entries)
        if no == accepted:
            failures.append("%r: %s" % (name, why or "accepted"))
    no, why = refused([sfxwrite.Entry(b"big.bin", b"z" * (BLOCK + 1))], block_size=BLOCK + 1)
    if not no or "content bytes" not in why:
        failures.append("a block of %d content bytes: %s" % (BLOCK + 1, why or "accepted"))
    return failures


def main():
    failures = []
    with tempfile.TemporaryDirectory() as tmp:
        src = os.path.join(tmp, "src") + os.sep
        files, folders = make_tree(src)
        archive = os.path.join(tmp, "out", "a.exe")
        r = run(MKARCHIVE, src, archive, "--self-delete")
        if r.returncode != 0:
            print("mkarchive failed:", r.stderr.decode())
            return 1

        r = run(sys.executable, SFXREAD, "list", archive, "--encoding", "utf-8")
        if r.returncode != 0:
            print("sfxread refused the archive:", r.stderr.decode())
            return 1
        listing = json.loads(r.stdout)
        entries = listing["entries"]
        if not entries or entries[0]["name"] != "xsfxdel~.exe" or not entries[0]["IsSelfDeleteHelper"]:
            failures.append("helper entry is not first")
        items = {e["name"]: e for e in entries[1:]}
        expected = {n.replace(os.sep, "\\") for n in list(files) + folders}
        if set(items) != expected or len(items) != len(entries) - 1:
            failures.append("listed %s, tree has %s" % (sorted(items), sorted(expected)))
        for name, data in files.items():
            e = items.get(name.replace(os.sep, "\\"))
            if e and e["FileSize"] != len(data):
                failures.append("%s: size %d, not %d" % (name, e["FileSize"], len(data)))
        big = items.get("docs\\deep\\two-blocks.bin")
        if big and big["blocks"] != [BLOCK, 1]:
            failures.append("two-blocks.bin has blocks %s" % big["blocks"])
        if listing["header"]["CmdParameters"] != "--from-test" or listing["header"]["SelfDeleteMode"] != 1:
            failures.append("header fields: %s" % listing["header"])

        out = os.path.join(tmp, "x")
        r = run(sys.executable, SFXREAD, "extract", archive, out, "--encoding", "utf-8")
        if r.returncode != 0:
            failures.append("extract failed: " + r.stderr.decode())
        else:
            for name, data in files.items():
                with open(os.path.join(out, name), "rb") as f:
                    if f.read() != data:
                        failures.append("extracted %s differs" % name)
            for folder in folders:
                if not os.path.isdir(os.path.join(out, folder)):
                    failures.append("folder %s not extracted" % folder)

        # The reader must refuse a damaged archive: one content byte changed inside the stored
        # checksum of the last entry.
        with open(archive, "rb") as f:
            data = bytearray(f.read())
        data[-18 - 1] ^= 0x01
        bad = os.path.join(tmp, "bad.exe")
        with open(bad, "wb") as f:
            f.write(data)
        r = run(sys.executable, SFXREAD, "list", bad, "--encoding", "utf-8")
        if r.returncode == 0 or b"checksum" not in r.stderr:
            failures.append("damaged archive accepted: %s" % r.stderr.decode())
        failures += hostile_names(tmp, data[:listing["payload_offset"]])
    for f in failures:
        print("FAIL:", f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
