"""Writes a tree of tiny files for scripts/bench: FOLDERS folders of FILES files each, every file
a short text of 0 to 300 bytes (seeded, so that the same arguments give the same tree).

    tinytree.py DIR FOLDERS FILES

does nothing when DIR.done says the tree is already there with these arguments.
"""
import os
import random
import shutil
import sys


def main():
    root, folders, files = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
    mark = root + ".done"
    shape = "%d %d\n" % (folders, files)
    if os.path.exists(mark) and open(mark).read() == shape:
        return
    shutil.rmtree(root, ignore_errors=True)
    rng = random.Random(folders * 1000003 + files)
    words = b"alpha beta gamma delta epsilon zeta eta theta iota kappa lambda mu".split()
    for d in range(folders):
        folder = os.path.join(root, "d%03d" % d)
        os.makedirs(folder)
        for f in range(files):
            size = rng.randint(0, 300)
            text = b" ".join(rng.choice(words) for _ in range(size // 4 + 1))[:size]
            with open(os.path.join(folder, "f%05d.txt" % f), "wb") as out:
                out.write(text)
    with open(mark, "w") as out:
        out.write(shape)


main()
