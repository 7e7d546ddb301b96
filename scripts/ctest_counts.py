#!/usr/bin/env python3
"""Counts one ctest run from its JUnit report (`ctest --output-junit FILE`).

    scripts/ctest_counts.py REPORT.xml

Prints "PASSED FAILED SKIPPED" on one line, and the name of every test that did not pass on
standard error. A test counts as
  passed   when ctest ran it and it passed (status "run");
  failed   when it failed or timed out (status "fail"), or when ctest could not run it at all
           (status "notrun" for any reason but a skip: a missing executable, a failed fixture);
  skipped  when it asked to be skipped (SKIP_RETURN_CODE, SKIP_REGULAR_EXPRESSION) or is disabled.
This is the split ctest's own summary makes. A report that is missing or cannot be read exits 1,
so a ctest that died before writing one is never read as "nothing failed".
"""

import sys
import xml.etree.ElementTree as ElementTree


def classify(case):
    status = case.get("status", "")
    if status == "run":
        return "passed"
    if status == "disabled":
        return "skipped"
    if status == "notrun":
        skipped = case.find("skipped")
        message = skipped.get("message", "") if skipped is not None else ""
        return "skipped" if message.startswith("SKIP_") else "failed"
    return "failed"


def main(argv):
    if len(argv) != 2:
        print("usage: ctest_counts.py REPORT.xml", file=sys.stderr)
        return 2
    try:
        root = ElementTree.parse(argv[1]).getroot()
    except (OSError, ElementTree.ParseError) as error:
        print(f"ctest_counts: cannot read {argv[1]}: {error}", file=sys.stderr)
        return 1
    counts = {"passed": 0, "failed": 0, "skipped": 0}
    for case in root.iter("testcase"):
        kind = classify(case)
        counts[kind] += 1
        if kind != "passed":
            print(f"  {kind}: {case.get('name', '?')}", file=sys.stderr)
    print(counts["passed"], counts["failed"], counts["skipped"])
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
