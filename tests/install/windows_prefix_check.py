#!/usr/bin/env python3
"""Checks that the tests' call log stays out of a Windows install: installs
the build into a scratch prefix and finds there the library, the tool and
the three bundles, no file of the call log (libhostprobe.dll), and no DLL or
program that imports it (objdump -p lists each one's imported DLLs).

Usage: windows_prefix_check.py CMAKE OBJDUMP BUILD_DIR
"""
import os
import subprocess
import sys
import tempfile
import unittest

CMAKE = OBJDUMP = BUILD_DIR = None
CALL_LOG = "libhostprobe"
PE_MAGIC = b"MZ"
PE_IMPORT_LINE = "DLL Name:"
# A Windows install keeps its DLLs in bin/, beside the programs.
EXPECTED = [
    "bin/kestrel.dll",
    "bin/kestrel.exe",
    "bin/cvlibcvkorvix_comparisons_tsdesktop_builtinimpl.dll",
    "bin/cvtessal_integration_startup_plugin.dll",
    "bin/cvtessalsystemblock_builtinimpl.dll",
]


def pe_files(top):
    found = []
    for folder, _, names in os.walk(top):
        for name in names:
            path = os.path.join(folder, name)
            with open(path, "rb") as f:
                if f.read(len(PE_MAGIC)) == PE_MAGIC:
                    found.append(path)
    return sorted(found)


def imports(path):
    out = subprocess.run([OBJDUMP, "-p", path], check=True, capture_output=True, text=True).stdout
    return [line.split(PE_IMPORT_LINE, 1)[1].strip() for line in out.splitlines() if PE_IMPORT_LINE in line]


class WindowsPrefix(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.scratch = tempfile.TemporaryDirectory()
        cls.prefix = cls.scratch.name
        subprocess.run([CMAKE, "--install", BUILD_DIR, "--prefix", cls.prefix], check=True,
                       stdout=subprocess.DEVNULL)

    @classmethod
    def tearDownClass(cls):
        cls.scratch.cleanup()

    def installed(self):
        return sorted(os.path.relpath(os.path.join(folder, name), self.prefix).replace(os.sep, "/")
                      for folder, _, names in os.walk(self.prefix) for name in names)

    def test_the_library_the_tool_and_the_bundles_are_installed(self):
        missing = [path for path in EXPECTED if path not in self.installed()]
        self.assertEqual(missing, [])

    def test_nothing_of_the_call_log_is_installed(self):
        self.assertEqual([path for path in self.installed() if CALL_LOG in os.path.basename(path).lower()], [])

    def test_no_installed_file_imports_the_call_log(self):
        files = pe_files(self.prefix)
        self.assertTrue(files)
        importing = {os.path.relpath(path, self.prefix): names for path in files
                     for names in [imports(path)] if any(name.lower().startswith(CALL_LOG) for name in names)}
        self.assertEqual(importing, {})


if __name__ == "__main__":
    CMAKE, OBJDUMP, BUILD_DIR = sys.argv[1:4]
    unittest.main(argv=sys.argv[:1], verbosity=2)
