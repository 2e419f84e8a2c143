#!/usr/bin/env python3
"""tools/ctest_summary.py on the log of a real ctest run.

A scratch project with one passing, two failing and one skipped test, their
names far wider than 80 columns, is run by ctest; the summary must name each
failed and skipped test whole, fit 80 columns but for those names, and close
with ctest's own summary line.
"""

import os
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
SUMMARY = os.path.join(HERE, "..", "..", "tools", "ctest_summary.py")
LONG = "Suite/Fixture.ACaseWhoseNameIsLongEnoughToPadEveryResultLineOfCtestFarPastEightyColumns"
TESTS = {  # name: the command's exit status (77 means skipped)
    LONG + "/passes": 0,
    LONG + "/fails": 1,
    "Short.Fails": 1,
    LONG + "/skips": 77,
}
PROJECT = """cmake_minimum_required(VERSION 3.25)
project(summary NONE)
enable_testing()
"""


class CtestSummary(unittest.TestCase):
    def test_failures_and_skips_are_named_whole_and_the_summary_comes_last(self):
        with tempfile.TemporaryDirectory() as work:
            source, build = os.path.join(work, "src"), os.path.join(work, "build")
            os.mkdir(source)
            with open(os.path.join(source, "CMakeLists.txt"), "w") as f:
                f.write(PROJECT)
                for name, status in TESTS.items():
                    f.write('add_test(NAME "%s" COMMAND "%s" -c "import sys; sys.exit(%d)")\n'
                            % (name, sys.executable, status))
                    f.write('set_tests_properties("%s" PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 60)\n' % name)
            subprocess.run(["cmake", "-S", source, "-B", build], check=True, capture_output=True)
            log = os.path.join(work, "test.log")
            with open(log, "w") as f:
                ran = subprocess.run(["ctest", "--test-dir", build], stdout=f, stderr=subprocess.STDOUT)
            self.assertNotEqual(ran.returncode, 0)
            with open(log) as f:
                self.assertTrue(any(len(line) > 100 for line in f), "ctest's lines were not padded")
            out = subprocess.run([sys.executable, SUMMARY, log], check=True, capture_output=True,
                                 text=True).stdout
        lines = out.splitlines()
        for name in (LONG + "/fails", "Short.Fails"):
            self.assertIn("  %s (Failed)" % name, lines)
        self.assertIn("  %s (Skipped)" % (LONG + "/skips"), lines)
        self.assertNotIn(LONG + "/passes", out)
        self.assertEqual(lines[-1], "50% tests passed, 2 tests failed out of 4")
        for line in lines:
            if LONG not in line:
                self.assertLessEqual(len(line), 80, line)


if __name__ == "__main__":
    unittest.main(verbosity=2)
