#!/usr/bin/env python3
"""Checks an installed prefix as a host would take it over.

Usage: installed_prefix_check.py PREFIX [--framework-lib DIR --ds LIBRARY]

The prefix is copied to a folder of its own (with the framework's libraries
from DIR, when given, in its lib/, as in a host's installation that holds the
framework and kestrel side by side) and judged there, the original out of
reach of any run path:
- the three bundles are in lib/kestrel/bundles;
- every ELF file has no run path, or one of $ORIGIN-relative folders only
  (readelf), and none names the tests' call log;
- ldd finds every library each one needs, with no library path set;
- nothing of the call log is installed;
- with --ds, the installed example host starts the framework with DS (its
  library named by its file name in DIR) and every installed bundle, and
  each one's service answers.
"""

import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

ARGS = None
BUNDLES = [
    "cvlibcvkorvix_comparisons_tsdesktop_builtinimpl.so",
    "cvtessal_integration_startup_plugin.so",
    "cvtessalsystemblock_builtinimpl.so",
]
SERVICES = {
    "com_corvane_korvix_comparisons_tsdesktop_builtinimpl": "Corvane::builtin::IBuiltinModule",
    "com_corvane_tessal_integration_startup_plugin": "startup_plugins::StartupPlugin",
    "com_corvane_tessalsystemblock_builtinimpl": "Corvane::builtin::IBuiltinModule",
}
CALL_LOG = "hostprobe"
ELF_MAGIC = b"\x7fELF"


def environment():
    env = dict(os.environ)
    env.pop("LD_LIBRARY_PATH", None)
    return env


def elf_files(top):
    found = []
    for folder, _, names in os.walk(top):
        for name in names:
            path = os.path.join(folder, name)
            if os.path.islink(path) or not os.path.isfile(path):
                continue
            with open(path, "rb") as f:
                if f.read(4) == ELF_MAGIC:
                    found.append(path)
    return sorted(found)


def dynamic_entries(path):
    """The (tag, value) pairs of path's dynamic section, as readelf -d shows them."""
    out = subprocess.run(["readelf", "-d", "-W", path], check=True, capture_output=True, text=True).stdout
    return re.findall(r"\((NEEDED|RUNPATH|RPATH)\)\s+[^\[]*\[([^\]]*)\]", out)


def copy_prefix(prefix, framework_lib, into):
    shutil.copytree(prefix, into, symlinks=True)
    if framework_lib:
        lib = os.path.join(into, "lib")
        for name in os.listdir(framework_lib):
            path = os.path.join(framework_lib, name)
            if ".so" in name and not os.path.isdir(path):
                shutil.copy2(path, lib, follow_symlinks=False)


class InstalledPrefix(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.TemporaryDirectory()
        cls.prefix = os.path.join(cls.dir.name, "moved", "prefix")
        copy_prefix(ARGS.prefix, ARGS.framework_lib, cls.prefix)
        cls.ours = [os.path.join(cls.prefix, os.path.relpath(p, ARGS.prefix)) for p in elf_files(ARGS.prefix)]

    @classmethod
    def tearDownClass(cls):
        cls.dir.cleanup()

    def test_the_bundles_are_installed_in_their_folder(self):
        folder = os.path.join(self.prefix, "lib", "kestrel", "bundles")
        self.assertEqual(sorted(os.listdir(folder)), BUNDLES)

    def test_run_paths_are_relative_to_each_file_and_the_call_log_is_not_needed(self):
        self.assertTrue(self.ours)
        for path in self.ours:
            for tag, value in dynamic_entries(path):
                if tag == "NEEDED":
                    self.assertNotIn(CALL_LOG, value, path)
                    continue
                for folder in value.split(":"):
                    self.assertRegex(folder, r"^\$ORIGIN(/|$)", "%s has %s %s" % (path, tag, value))

    def test_the_call_log_is_not_installed(self):
        for folder, subfolders, names in os.walk(ARGS.prefix):
            for name in names + subfolders:
                self.assertNotIn(CALL_LOG, name, os.path.join(folder, name))

    def test_ldd_finds_every_library_without_a_library_path(self):
        for path in self.ours:
            out = subprocess.run(["ldd", path], capture_output=True, text=True, env=environment())
            self.assertEqual(out.returncode, 0, path + "\n" + out.stdout + out.stderr)
            self.assertNotIn("not found", out.stdout, path + "\n" + out.stdout)
            for line in out.stdout.splitlines():
                match = re.search(r"=> (/\S+)", line)
                if match and not match.group(1).startswith(("/lib", "/usr/lib")):
                    self.assertTrue(match.group(1).startswith(self.prefix), path + ": " + line)

    def test_the_example_host_starts_every_installed_bundle_in_the_framework(self):
        if not ARGS.ds:
            self.skipTest("built on the stand-in framework: no example host is installed")
        host = os.path.join(self.prefix, "libexec", "kestrel", "framework-host")
        ds = os.path.join(self.prefix, "lib", os.path.basename(ARGS.ds))
        bundles = os.path.join(self.prefix, "lib", "kestrel", "bundles")
        out = subprocess.run([host, ds, bundles, self.dir.name], capture_output=True, text=True,
                             env=environment(), timeout=120)
        self.assertEqual(out.returncode, 0, out.stdout + out.stderr)
        started = re.findall(r"^bundle (\S+)\n  location [^\n]*\n  service (\S+)$", out.stdout, re.M)
        self.assertEqual(dict(started), SERVICES, out.stdout)
        self.assertNotIn("failed", out.stdout)
        self.assertTrue(out.stdout.endswith("framework stopped\n"), out.stdout)


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("prefix")
    parser.add_argument("--framework-lib")
    parser.add_argument("--ds")
    ARGS = parser.parse_args()
    ARGS.prefix = os.path.abspath(ARGS.prefix)
    unittest.main(argv=sys.argv[:1], verbosity=2)
