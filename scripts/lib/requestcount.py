"""Counts the requests a tracing wineserver (wineserver -d1) logged, by name, and gives the
requests per file and per folder of a program from three runs on three trees: BASE, MORE_FILES
(the same folders, FILES_ADDED more files) and MORE_FOLDERS (as many files as BASE, FOLDERS_ADDED
more folders). What the runs share (the process's start and end) falls out of the differences.

    requestcount.py FILES_ADDED FOLDERS_ADDED LABEL=LOG:FROM:TO,FROM:TO,FROM:TO ...

Each LABEL names a program (a column); FROM:TO are the log's line numbers around its three runs
(BASE, MORE_FILES, MORE_FOLDERS), as `wc -l` gave them before and after each run. Only the
requests of the run's own threads count: the first thread that starts in the span and the
threads it and they create (the prefix's services and desktop process ask the server too).
"""
import collections
import re
import sys

REQUEST = re.compile(r"^([0-9a-f]{4,8}): ([a-z_0-9]+)\( ")
NEW_THREAD = re.compile(r"^([0-9a-f]{4,8}): new_thread\(\) = 0 \{ tid=([0-9a-f]+)")


def count(lines, start, end):
    found = collections.Counter()
    threads = set()
    for line in lines[start:end]:
        m = REQUEST.match(line)
        if m and not threads and m.group(2) == "init_first_thread":
            threads.add(m.group(1))
        if m and m.group(1) in threads:
            found[m.group(2)] += 1
            continue
        m = NEW_THREAD.match(line)
        if m and m.group(1) in threads:
            threads.add(m.group(2))
    return found


def main():
    files_added, folders_added = int(sys.argv[1]), int(sys.argv[2])
    logs, columns = {}, []
    for arg in sys.argv[3:]:
        label, _, rest = arg.partition("=")
        log, _, spans = rest.partition(":")
        if log not in logs:
            logs[log] = open(log, errors="replace").read().splitlines()
        runs = [count(logs[log], *map(int, span.split(":"))) for span in spans.split(",")]
        base, more_files, more_folders = runs
        per_file = {n: (more_files[n] - base[n]) / files_added for n in more_files | base}
        per_folder = {n: (more_folders[n] - base[n]) / folders_added for n in more_folders | base}
        columns.append((label, per_file, per_folder))
    for title, index in (("per file", 1), ("per folder", 2)):
        names = sorted({n for c in columns for n, v in c[index].items() if abs(v) >= 0.05},
                       key=lambda n: -max(c[index].get(n, 0) for c in columns))
        print("\nwineserver requests %s:" % title)
        print("  %-28s" % "request" + "".join("%14s" % c[0] for c in columns))
        for n in names:
            print("  %-28s" % n + "".join("%14.2f" % c[index].get(n, 0) for c in columns))
        print("  %-28s" % "all" + "".join("%14.2f" % sum(c[index].values()) for c in columns))


main()
