#!/usr/bin/env python3
"""Prints the end of a ctest run's log in 80 columns.

Usage: ctest_summary.py LOG

The tests that failed, did not run or were skipped, each named whole on a
line of its own (ctest lists them padded), then ctest's total time and its
summary line, last.
"""

import re
import sys

WIDTH = 80


def main(path):
    with open(path, errors="replace") as f:
        lines = f.read().splitlines()
    listed = {"FAILED": [], "did not run": []}
    current = None
    summary = []
    passed = None
    for line in lines:
        if line.startswith("The following tests FAILED:"):
            current = "FAILED"
        elif line.startswith("The following tests did not run:"):
            current = "did not run"
        elif current and re.match(r"^\s+\d+ - ", line):
            listed[current].append(re.sub(r"^\s+\d+ - ", "", line).strip())
        else:
            current = None
        if line.startswith("Total Test time"):
            summary.append(line.strip())
        if re.match(r"^\d+% tests passed", line):
            passed = line.strip()
        if line.startswith(("No tests were found", "CMake Error", "Errors while running CTest")):
            summary.append(line.strip())
    for title, names in (("did not run or skipped", listed["did not run"]), ("FAILED", listed["FAILED"])):
        if names:
            print("%s (%d):" % (title, len(names)))
            for name in names:
                print("  " + name)
    if not summary:
        print("no ctest summary in %s: its last lines:" % path)
        summary = [line[:WIDTH] for line in lines[-20:]]
    # ctest's summary line closes the output, as ctest itself closes with it.
    for line in summary + ([passed] if passed else []):
        print(line)


if __name__ == "__main__":
    main(sys.argv[1])
