"""Writes the floor programs' manifest of a tree: its folders and files, as benchcorpus.py writes
the corpus's (code page 936, Windows separators).

    manifest.py TREE MANIFEST
"""
import os
import sys

sys.dont_write_bytecode = True  # no cache files in the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import benchcorpus  # noqa: E402

if __name__ == "__main__":
    benchcorpus.write_manifest(sys.argv[1], sys.argv[2])
