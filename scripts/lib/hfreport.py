"""Prints a hyperfine JSON export as rows (mean, spread, user+sys) and the ratios asked for.

    hfreport.py RESULTS.json TITLE [A/B ...]

Each A/B names two commands of the run (by their -n names); pairs naming a command the run did
not hold are left out.
"""
import json
import sys


def main():
    results = {r["command"]: r for r in json.load(open(sys.argv[1]))["results"]}
    print("\n%s:" % sys.argv[2])
    for name, r in results.items():
        print("  %-32s %7.2f s ± %.2f   user+sys %6.2f s"
              % (name, r["mean"], r["stddev"] or 0, r["user"] + r["system"]))
    for pair in sys.argv[3:]:
        a, b = pair.split("/")
        if a in results and b in results:
            print("  %-32s / %-32s %5.2f" % (a, b, results[a]["mean"] / results[b]["mean"]))


if __name__ == "__main__":
    sys.exit(main())
