#!/usr/bin/env python3
"""Checks the Debian package as a user of it would.

Usage: debian_package_check.py PACKAGE.deb CONSUMER_DIR

dpkg -x unpacks the package into a scratch folder, where the outside program
of CONSUMER_DIR is built twice against it, once by CMake with
find_package(kestrel) and once by the compiler alone with the flags
pkg-config --cflags --libs kestrel gives, and each build is run. dpkg-deb
judges the package's name and fields.
"""

import os
import subprocess
import sys
import tempfile
import unittest

ARGS = None


def run(command, **kwargs):
    out = subprocess.run(command, capture_output=True, text=True, **kwargs)
    if out.returncode != 0:
        raise AssertionError("%s failed (%d):\n%s%s" % (command[0], out.returncode, out.stdout, out.stderr))
    return out.stdout


class DebianPackage(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.TemporaryDirectory()
        cls.root = os.path.join(cls.dir.name, "root")
        run(["dpkg", "-x", ARGS.package, cls.root])
        cls.prefix = os.path.join(cls.root, "usr")

    @classmethod
    def tearDownClass(cls):
        cls.dir.cleanup()

    def test_the_package_is_named_and_described_as_debian_wants(self):
        fields = {}
        for field in ("Package", "Version", "Architecture", "Depends"):
            fields[field] = run(["dpkg-deb", "--field", ARGS.package, field]).strip()
        name = "%s_%s_%s.deb" % (fields["Package"], fields["Version"], fields["Architecture"])
        self.assertEqual(os.path.basename(ARGS.package), name)
        self.assertEqual(fields["Package"], "kestrel")
        self.assertEqual(fields["Architecture"], "amd64")
        # libcurl4 is loaded by name, not linked: only the package's own field names it.
        for library in ("libc6", "libstdc++6", "zlib1g", "libcurl4"):
            self.assertIn(library, fields["Depends"])
        for path in ("lib/libkestrel.so", "lib/pkgconfig/kestrel.pc", "lib/cmake/kestrel/kestrelConfig.cmake",
                     "share/doc/kestrel/copyright", "lib/kestrel/bundles/cvtessal_integration_startup_plugin.so"):
            self.assertTrue(os.path.exists(os.path.join(self.prefix, path)), path)

    def test_an_outside_program_builds_with_find_package(self):
        build = os.path.join(self.dir.name, "cmake-build")
        run(["cmake", "-S", ARGS.consumer, "-B", build, "-DCMAKE_PREFIX_PATH=" + self.prefix,
             "-DCMAKE_BUILD_TYPE=Release"])
        run(["cmake", "--build", build])
        run([os.path.join(build, "consumer")])

    def test_an_outside_program_builds_with_pkg_config(self):
        env = dict(os.environ, PKG_CONFIG_PATH=os.path.join(self.prefix, "lib", "pkgconfig"))
        flags = run(["pkg-config", "--cflags", "--libs", "kestrel"], env=env).split()
        program = os.path.join(self.dir.name, "pkg-config-consumer")
        libdir = os.path.join(self.prefix, "lib")
        run(["c++", "-std=c++17", os.path.join(ARGS.consumer, "main.cpp"), "-o", program, *flags,
             "-Wl,-rpath," + libdir])
        run([program])


if __name__ == "__main__":
    ARGS = type("Args", (), {})()
    ARGS.package, ARGS.consumer = (os.path.abspath(a) for a in sys.argv[1:3])
    unittest.main(argv=sys.argv[:1], verbosity=2)
