#!/usr/bin/env python3
"""Runs one Windows program under Wine for the Windows build (its tests, test
discovery and build steps): wine-run.py WINE PROGRAM [ARGUMENTS...].

Wine starts processes of its own beside the program: the Wine server and the
prefix's services, and a new server when the one before died. Each inherits
the output the program was given, and would keep ctest reading a test's
output long after the test ended or was stopped, until they exit. So the
program writes into pipes of this script, which copies what comes through to
its own output, and this script ends when the program does: a process Wine
left behind holds only those pipes. Its exit status is the program's (128 +
N when a signal N ended it).
"""
import os
import selectors
import signal
import subprocess
import sys
import time

# How often the script looks whether the program ended while no output comes.
POLL_SECONDS = 0.05
CHUNK = 65536


def copy_available(selector):
    """Copies what the program's pipes hold to this script's outputs until
    they hold nothing more for now, or for POLL_SECONDS at most (something may
    write without end); a pipe that ended is dropped."""
    deadline = time.monotonic() + POLL_SECONDS
    while time.monotonic() < deadline:
        ready = selector.select(timeout=0)
        if not ready:
            return
        for key, _ in ready:
            data = os.read(key.fileobj.fileno(), CHUNK)
            if not data:
                selector.unregister(key.fileobj)
                continue
            try:
                key.data.write(data)
                key.data.flush()
            except (BrokenPipeError, OSError):
                pass
        if not selector.get_map():
            return


def main(argv):
    if len(argv) < 3:
        sys.stderr.write("usage: wine-run.py WINE PROGRAM [ARGUMENTS...]\n")
        return 2
    running = []
    # ctest ends a test past its time limit with a signal: the program ends
    # with this script, not after it.
    def stop(number, frame):
        for program in running:
            program.kill()
        os._exit(128 + number)
    for number in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
        signal.signal(number, stop)
    program = subprocess.Popen(argv[1:], stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    running.append(program)
    selector = selectors.DefaultSelector()
    selector.register(program.stdout, selectors.EVENT_READ, sys.stdout.buffer)
    selector.register(program.stderr, selectors.EVENT_READ, sys.stderr.buffer)
    # Until the program ends, and then what it wrote before: that is in the
    # pipes already, so whatever comes later is written by processes it left.
    while program.poll() is None:
        if selector.get_map():
            selector.select(timeout=POLL_SECONDS)
            copy_available(selector)
        else:
            program.wait()
    copy_available(selector)
    return 128 - program.returncode if program.returncode < 0 else program.returncode


if __name__ == "__main__":
    # os._exit: nothing may wait for the pipes a leftover holds.
    os._exit(main(sys.argv))
