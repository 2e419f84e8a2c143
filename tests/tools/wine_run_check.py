#!/usr/bin/env python3
"""Checks tools/wine-run.py, through which the Windows build runs its
programs under Wine, with stand-ins for Wine: the program's output and status
come through, and the run ends with the program even when a process it left
behind (as Wine leaves its server) holds the output it was given, or when the
run is stopped as ctest stops a test past its time limit."""
import os
import signal
import subprocess
import sys
import time
import unittest

WRAPPER = None
# Far longer than a run may take, and far shorter than the leftovers live.
RUN_LIMIT_SECONDS = 10
LEFTOVER_SECONDS = 60


def run(script, stdin=b""):
    """Runs sh -c script through the wrapper as ctest does, reading its output
    to the end; returns (status, stdout, stderr, seconds)."""
    started = time.monotonic()
    done = subprocess.run([sys.executable, WRAPPER, "sh", "-c", script], input=stdin,
                          capture_output=True, timeout=RUN_LIMIT_SECONDS)
    return done.returncode, done.stdout, done.stderr, time.monotonic() - started


class WineRun(unittest.TestCase):
    def test_output_status_and_input_come_through(self):
        cases = [
            # (script, standard input, status, stdout, stderr)
            ("echo out; echo err >&2; exit 3", b"", 3, b"out\n", b"err\n"),
            ("cat", b"from the input\n", 0, b"from the input\n", b""),
            ("kill -9 $$", b"", 128 + signal.SIGKILL, b"", b""),
        ]
        for script, stdin, status, out, err in cases:
            with self.subTest(script=script):
                self.assertEqual(run(script, stdin)[:3], (status, out, err))

    def test_a_process_left_behind_holding_the_output_does_not_hold_the_run(self):
        status, out, _, seconds = run(f"echo before; (sleep {LEFTOVER_SECONDS} &); exit 1")
        self.assertEqual((status, out), (1, b"before\n"))
        self.assertLess(seconds, RUN_LIMIT_SECONDS)

    def test_a_stopped_run_ends_its_program_and_releases_the_output(self):
        runner = subprocess.Popen([sys.executable, WRAPPER, "sh", "-c", f"echo started; exec sleep {LEFTOVER_SECONDS}"],
                                  stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        self.assertEqual(runner.stdout.readline(), b"started\n")
        runner.send_signal(signal.SIGTERM)
        out, _ = runner.communicate(timeout=RUN_LIMIT_SECONDS)
        self.assertEqual((runner.returncode, out), (128 + signal.SIGTERM, b""))


if __name__ == "__main__":
    WRAPPER = sys.argv.pop(1)
    unittest.main(verbosity=2)
