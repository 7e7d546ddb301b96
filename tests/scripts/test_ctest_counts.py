"""scripts/ctest_counts.py, which scripts/test.sh counts every tier with, read against a real ctest
run of one test of each outcome and against ctest's own summary line."""

import os
import re
import shutil
import subprocess
import tempfile
import unittest

SOURCE = os.environ.get("VANTORO_SOURCE_DIR",
                        os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))))
COUNTS = os.path.join(SOURCE, "scripts", "ctest_counts.py")

# One test of each kind ctest reports; the counts must agree with ctest's own summary line.
CTEST_PROJECT = """cmake_minimum_required(VERSION 3.25)
project(counts NONE)
enable_testing()
add_test(NAME passes COMMAND true)
add_test(NAME "needs <escaping> & \\"quotes\\"" COMMAND true)
add_test(NAME fails COMMAND false)
add_test(NAME times_out COMMAND sleep 30)
set_tests_properties(times_out PROPERTIES TIMEOUT 1)
add_test(NAME has_no_program COMMAND /nonexistent/program)
add_test(NAME sets_up COMMAND false)
set_tests_properties(sets_up PROPERTIES FIXTURES_SETUP broken)
add_test(NAME needs_the_fixture COMMAND true)
set_tests_properties(needs_the_fixture PROPERTIES FIXTURES_REQUIRED broken)
add_test(NAME skips COMMAND sh -c "exit 77")
set_tests_properties(skips PROPERTIES SKIP_RETURN_CODE 77)
add_test(NAME skips_by_output COMMAND echo "not here: skipping")
set_tests_properties(skips_by_output PROPERTIES SKIP_REGULAR_EXPRESSION "skipping")
add_test(NAME is_disabled COMMAND true)
set_tests_properties(is_disabled PROPERTIES DISABLED TRUE)
"""


class CtestCountsTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="vantoro-counts-")
        self.addCleanup(shutil.rmtree, self.tmp, True)

    def counts(self, report):
        return subprocess.run(["python3", COUNTS, report], capture_output=True, text=True,
                              timeout=60)

    def test_counts_match_ctest_for_every_kind_of_outcome(self):
        with open(os.path.join(self.tmp, "CMakeLists.txt"), "w") as f:
            f.write(CTEST_PROJECT)
        build = os.path.join(self.tmp, "build")
        subprocess.run(["cmake", "-S", self.tmp, "-B", build], check=True, capture_output=True,
                       timeout=120)
        report = os.path.join(self.tmp, "report.xml")
        run = subprocess.run(["ctest", "--output-junit", report], cwd=build, capture_output=True,
                             text=True, timeout=120)
        self.assertNotEqual(run.returncode, 0)
        summary = re.search(r"(\d+) tests? failed out of (\d+)", run.stdout)
        self.assertIsNotNone(summary, run.stdout)
        ctest_failed, ctest_total = int(summary.group(1)), int(summary.group(2))

        result = self.counts(report)
        self.assertEqual(result.returncode, 0, result.stderr)
        passed, failed, skipped = map(int, result.stdout.split())
        self.assertEqual((passed, failed, skipped), (2, 5, 3))
        # ctest's line leaves disabled tests out of its total and counts skips as passed.
        self.assertEqual(failed, ctest_failed)
        self.assertEqual(passed + failed + skipped - 1, ctest_total)
        for name in ["fails", "times_out", "has_no_program", "sets_up", "needs_the_fixture"]:
            self.assertIn(f"failed: {name}\n", result.stderr)
        self.assertNotIn("passes", result.stderr)

    def test_a_missing_or_cut_report_is_an_error_not_zero_failures(self):
        cut = os.path.join(self.tmp, "cut.xml")
        with open(cut, "w") as f:
            f.write('<?xml version="1.0"?><testsuite tests="3"><testcase name="a" status="run">')
        empty = os.path.join(self.tmp, "empty.xml")
        open(empty, "w").close()
        for report in [cut, empty, os.path.join(self.tmp, "absent.xml")]:
            result = self.counts(report)
            self.assertEqual(result.returncode, 1, report)
            self.assertEqual(result.stdout, "")


if __name__ == "__main__":
    unittest.main()
