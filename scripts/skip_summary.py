#!/usr/bin/env python3
"""Counts the tests that a ctest run skipped, by reason: one line per reason, most first.

Usage: skip_summary.py JUNIT_XML (the file of ctest --output-junit, with the output of each
test kept whole). A skip inside a test program that passed (a Qt Test function's QSKIP) is
counted as well as a ctest test that was skipped (a gtest GTEST_SKIP, a script's exit code).
"""
import collections
import re
import sys
import xml.etree.ElementTree as ElementTree

GTEST_SKIPPED = re.compile(r"^.*: Skipped$")
GTEST_END = re.compile(r"^(\[  SKIPPED \] |Google Test trace:)")
QT_SKIP = re.compile(r"^SKIP   : \S+ (.*)$")
SCRIPT_SKIP = re.compile(r"^SKIP: (.*)$")


def reasons(output):
    """The reason of every skip that a test's output tells, in order."""
    found = []
    lines = output.splitlines()
    i = 0
    while i < len(lines):
        line = lines[i]
        if GTEST_SKIPPED.match(line):
            message = []
            i += 1
            while i < len(lines) and not GTEST_END.match(lines[i]) and not GTEST_SKIPPED.match(lines[i]):
                message.append(lines[i].strip())
                i += 1
            found.append(" ".join(m for m in message if m) or "no reason given")
            continue
        for pattern in (QT_SKIP, SCRIPT_SKIP):
            match = pattern.match(line)
            if match:
                found.append(match.group(1).strip() or "no reason given")
        i += 1
    return found


def main():
    counts = collections.Counter()
    for case in ElementTree.parse(sys.argv[1]).getroot().iter("testcase"):
        output = case.findtext("system-out") or ""
        said = reasons(output)
        skipped = case.find("skipped")
        if case.get("status") == "notrun" and skipped is not None:
            # A skipped ctest test counts once, by what it said (or by how ctest knew it).
            counts[said[0] if said else skipped.get("message") or "no reason given"] += 1
        else:
            counts.update(said)
    for reason, count in sorted(counts.items(), key=lambda item: (-item[1], item[0])):
        print(f"{count} test{'s' if count != 1 else ''} skipped: {reason}")


if __name__ == "__main__":
    main()
