"""Builds the benchmark corpus of scripts/bench from files already on the machine.

The tree holds what the installed packages list through `dpkg -L`: the documentation under
/usr/share/doc, the C headers under /usr/include and the fifty largest of Wine's i386 DLLs below
5 MiB. Names a Windows folder cannot hold are left out: names that differ only in case within one
folder (they would collide), names with characters Windows forbids, trailing dots or blanks,
device names, names the ANSI code page of the Wine runs (936) cannot express, and paths too long
to sit below an output folder within MAX_PATH.

    benchcorpus.py [--small] WORKDIR

writes WORKDIR/corpus (the tree) and WORKDIR/manifest.txt (its folders and files for the floor
program, in code page 936 with Windows separators) and prints what it holds.
"""
import argparse
import collections
import os
import re
import shutil
import subprocess
import sys

# The extractor's own rule for names (no device, no trailing dot or blank), from the tests' reader.
sys.dont_write_bytecode = True  # no cache files in the source tree
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests",
                                "tools"))
import sfxread  # noqa: E402

GROUPS = [  # (where the packages put it, its folder in the corpus)
    ("/usr/share/doc/", "doc"),
    ("/usr/include/", "include"),
]
DLL_FOLDER = "/usr/lib/i386-linux-gnu/wine/i386-windows/"
DLL_COUNT, DLL_BELOW = 50, 5 * 1024 * 1024
ANSI_CODE_PAGE = "cp936"
MAX_RELATIVE_PATH = 180  # leaves room for the output folder's own path within MAX_PATH (260)

FORBIDDEN = re.compile(r'[<>:"|?*\\\x00-\x1f]')
FILETIME_1970 = 116444736000000000  # 100 ns intervals from 1601 to 1970


def packaged_files():
    """Regular files listed by the installed packages, reached without a symbolic link."""
    names = subprocess.run(["dpkg-query", "-W", "-f", "${binary:Package}\n"], check=True,
                           capture_output=True, text=True).stdout.split()
    listed = subprocess.run(["dpkg", "-L", *names], capture_output=True, text=True).stdout
    for path in sorted(set(listed.splitlines())):
        if os.path.isfile(path) and os.path.realpath(path) == path:
            yield path


def windows_name_problem(name):
    if FORBIDDEN.search(name):
        return "forbidden character"
    try:
        encoded = name.encode(ANSI_CODE_PAGE)
    except UnicodeEncodeError:
        return "not in code page 936"
    return sfxread.name_problem(encoded, ANSI_CODE_PAGE)


def select(small):
    """(source path, corpus path) pairs before the Windows checks."""
    docs, dlls = [], []
    for path in packaged_files():
        for prefix, folder in GROUPS:
            if path.startswith(prefix):
                docs.append((path, folder + "/" + path[len(prefix):]))
        if path.startswith(DLL_FOLDER) and path.endswith(".dll") and "/" not in path[len(DLL_FOLDER):]:
            dlls.append(path)
    dlls = [p for p in dlls if os.path.getsize(p) < DLL_BELOW]
    dlls.sort(key=lambda p: (-os.path.getsize(p), p))
    count = DLL_COUNT
    if small:  # a tenth of the documents and headers, five DLLs
        docs, count = docs[::10], 5
    return docs + [(p, "wine/" + os.path.basename(p)) for p in dlls[:count]]


def drop_windows_misfits(pairs, left_out):
    kept = []
    for source, rel in pairs:
        problem = next(filter(None, map(windows_name_problem, rel.split("/"))), None)
        if problem is None and len(rel) > MAX_RELATIVE_PATH:
            problem = "path too long"
        if problem:
            left_out[problem] += 1
        else:
            kept.append((source, rel))
    # Names that fold to the same name within one folder: leave every one of them out.
    children = collections.defaultdict(set)
    for _, rel in kept:
        parts = rel.split("/")
        for i in range(len(parts)):
            children["/".join(parts[:i])].add(parts[i])
    clashing = set()
    for parent, names in children.items():
        folded = collections.Counter(n.casefold() for n in names)
        clashing |= {(parent + "/" + n).lstrip("/") for n in names if folded[n.casefold()] > 1}
    result = []
    for source, rel in kept:
        parts = rel.split("/")
        if any("/".join(parts[:i + 1]) in clashing for i in range(len(parts))):
            left_out["names differing only in case"] += 1
        else:
            result.append((source, rel))
    return result


def copy_tree(pairs, corpus):
    tmp = corpus + ".tmp"
    shutil.rmtree(tmp, ignore_errors=True)
    for source, rel in pairs:
        target = os.path.join(tmp, rel)
        os.makedirs(os.path.dirname(target), exist_ok=True)
        shutil.copy2(source, target)
    os.rename(tmp, corpus)


def write_manifest(corpus, manifest):
    folders = files = size = 0
    with open(manifest, "w", encoding=ANSI_CODE_PAGE, newline="\n") as out:
        for here, dirs, names in os.walk(corpus):
            dirs.sort()
            rel = os.path.relpath(here, corpus)
            if rel != ".":
                out.write("D %s\n" % rel.replace("/", "\\"))
                folders += 1
            for name in sorted(names):
                st = os.stat(os.path.join(here, name))
                path = name if rel == "." else rel + "/" + name
                filetime = st.st_mtime_ns // 100 + FILETIME_1970
                out.write("F %d %d %s\n" % (st.st_size, filetime, path.replace("/", "\\")))
                files += 1
                size += st.st_size
    return folders, files, size


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--small", action="store_true")
    parser.add_argument("workdir")
    args = parser.parse_args()
    corpus = os.path.join(args.workdir, "corpus")
    left_out_note = os.path.join(args.workdir, "left-out.txt")
    if not os.path.isdir(corpus):
        os.makedirs(args.workdir, exist_ok=True)
        left_out = collections.Counter()
        copy_tree(drop_windows_misfits(select(args.small), left_out), corpus)
        with open(left_out_note, "w") as note:
            for why, n in sorted(left_out.items()):
                note.write("  left out: %d (%s)\n" % (n, why))
    folders, files, size = write_manifest(corpus, os.path.join(args.workdir, "manifest.txt"))
    print("corpus: %d files, %d folders, %.1f MB in %s" % (files, folders, size / 1e6, corpus))
    if os.path.exists(left_out_note):
        print(open(left_out_note).read(), end="")


if __name__ == "__main__":
    sys.exit(main())
