"""Times commands side by side in alternation, for figures on a machine others load too: every
round runs each command once, in an order shuffled anew (a first round is untimed), so that a
change of the load falls on all of them alike. Prints each command's mean and spread, the
wineserver's processor time per run when the prefix of a running server is given, and for every
command after the first its difference from the first, taken round by round (mean and standard
error), and the median of the per-round ratios.

    pairedtime.py ROUNDS WINEPREFIX|- LABEL=COMMAND ...

A command runs through the shell; one that fails ends the script with its status.
"""
import os
import random
import statistics
import subprocess
import sys
import time


def server_of(prefix):
    # The wineserver whose environment names this prefix (other prefixes may have theirs).
    wanted = b"WINEPREFIX=" + prefix.encode() + b"\0"
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            if b"wineserver" in open("/proc/%s/cmdline" % pid, "rb").read() and \
                    wanted in open("/proc/%s/environ" % pid, "rb").read():
                return pid
        except OSError:
            pass
    return None


def server_seconds(pid):
    if pid is None:
        return 0.0
    fields = open("/proc/%s/stat" % pid).read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def main():
    rounds = int(sys.argv[1])
    server = server_of(sys.argv[2]) if sys.argv[2] != "-" else None
    commands = [arg.split("=", 1) for arg in sys.argv[3:]]
    wall = {label: [] for label, _ in commands}
    served = {label: [] for label, _ in commands}
    for r in range(rounds + 1):
        order = commands[:]
        random.shuffle(order)
        for label, command in order:
            s0, t0 = server_seconds(server), time.monotonic()
            status = subprocess.run(command, shell=True).returncode
            t, s = time.monotonic() - t0, server_seconds(server) - s0
            if status != 0:
                print("FAIL: %s ended with %d" % (label, status))
                sys.exit(status or 1)
            if r > 0:
                wall[label].append(t)
                served[label].append(s)
    first = commands[0][0]
    spread = lambda v: statistics.stdev(v) if len(v) > 1 else 0.0
    print("\n%d rounds, each command once a round in a shuffled order:" % rounds)
    for label, _ in commands:
        line = "  %-28s %6.3f s ± %.3f" % (label, statistics.mean(wall[label]), spread(wall[label]))
        if server is not None:
            line += "   wineserver %.3f s a run" % statistics.mean(served[label])
        print(line)
    for label, _ in commands[1:]:
        d = [a - b for a, b in zip(wall[label], wall[first])]
        q = [a / b for a, b in zip(wall[label], wall[first])]
        print("  %-28s - %s: %+.3f s (standard error %.3f), median ratio %.3f"
              % (label, first, statistics.mean(d), spread(d) / len(d) ** 0.5, statistics.median(q)))


main()
