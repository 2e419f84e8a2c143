#!/usr/bin/env python3
"""Builds and installs the project twice and compares what was installed.

Usage: two_builds_check.py SOURCE_DIR WORK_DIR [--framework PREFIX]

The project's files (as git lists them, committed or not) are copied into two
source folders at different places and depths, each built in a build folder
of its own (RelWithDebInfo, so that debug information, where build paths
would show, is in every object; tests off) with one SOURCE_DATE_EPOCH and
installed. Every installed file must be byte for byte the same in both, the
bundles and libkestrel first among them. Then the source and build folders
are deleted and the first prefix is judged by installed_prefix_check.py,
with the framework's libraries beside it when PREFIX names an installed
CppMicroServices, whose bundles it then starts there.
"""

import argparse
import filecmp
import glob
import os
import shutil
import subprocess
import sys
import unittest

ARGS = None
EPOCH = "1709214331"
HERE = os.path.dirname(os.path.abspath(__file__))
# What a difference must not hide behind: named first when they differ.
KEY_FILES = ("lib/kestrel/bundles/", "lib/libkestrel.so")


def project_files(source):
    out = subprocess.run(["git", "-C", source, "ls-files", "-z", "--cached", "--others", "--exclude-standard"],
                         check=True, capture_output=True).stdout
    return [name for name in out.decode().split("\0") if name and os.path.isfile(os.path.join(source, name))]


def copy_sources(source, into):
    for name in project_files(source):
        target = os.path.join(into, name)
        os.makedirs(os.path.dirname(target), exist_ok=True)
        shutil.copy2(os.path.join(source, name), target)


def build_and_install(source, build, prefix):
    env = dict(os.environ, SOURCE_DATE_EPOCH=EPOCH)
    configure = ["cmake", "-S", source, "-B", build, "-DCMAKE_BUILD_TYPE=RelWithDebInfo",
                 "-DKESTREL_BUILD_TESTS=OFF"]
    if ARGS.framework:
        configure += ["-DCMAKE_PREFIX_PATH=" + ARGS.framework, "-DCMAKE_REQUIRE_FIND_PACKAGE_CppMicroServices=ON"]
    else:
        configure += ["-DCMAKE_DISABLE_FIND_PACKAGE_CppMicroServices=ON"]
    log = open(build + ".log", "w")
    for command in (configure, ["cmake", "--build", build, "-j", str(len(os.sched_getaffinity(0)))],
                    ["cmake", "--install", build, "--prefix", prefix]):
        subprocess.run(command, check=True, env=env, stdout=log, stderr=subprocess.STDOUT)


def installed_files(prefix):
    names = []
    for folder, _, files in os.walk(prefix):
        names += [os.path.relpath(os.path.join(folder, f), prefix) for f in files]
    return sorted(names, key=lambda n: (not n.startswith(KEY_FILES), n))


class TwoBuilds(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        work = ARGS.work
        shutil.rmtree(work, ignore_errors=True)
        cls.trees = [os.path.join(work, "one", "src"), os.path.join(work, "second", "deeper", "kestrel-source")]
        cls.builds = [os.path.join(work, "one", "b"), os.path.join(work, "build-of-the-second")]
        cls.prefixes = [os.path.join(work, "prefix-one"), os.path.join(work, "prefix-two")]
        for tree, build, prefix in zip(cls.trees, cls.builds, cls.prefixes):
            copy_sources(ARGS.source, tree)
            build_and_install(tree, build, prefix)

    def test_1_both_installs_are_byte_for_byte_the_same(self):
        first, second = (installed_files(p) for p in self.prefixes)
        self.assertEqual(first, second)
        self.assertTrue(any(n.startswith(KEY_FILES[0]) for n in first), first)
        self.assertTrue(any(n.startswith(KEY_FILES[1]) for n in first), first)
        differing = [n for n in first
                     if not filecmp.cmp(*(os.path.join(p, n) for p in self.prefixes), shallow=False)]
        self.assertEqual(differing, [])

    def test_1_no_installed_file_names_a_source_or_build_folder(self):
        for name in installed_files(self.prefixes[0]):
            with open(os.path.join(self.prefixes[0], name), "rb") as f:
                data = f.read()
            for folder in self.trees[:1] + self.builds[:1]:
                self.assertFalse(folder.encode() in data, "%s names %s" % (name, folder))

    def test_2_the_prefix_stands_alone_once_sources_and_builds_are_gone(self):
        for folder in self.trees + self.builds:
            shutil.rmtree(folder)
        command = [sys.executable, os.path.join(HERE, "installed_prefix_check.py"), self.prefixes[0]]
        if ARGS.framework:
            ds = sorted(glob.glob(os.path.join(ARGS.framework, "lib", "libDeclarativeServices.so.*")))
            self.assertTrue(ds, "no DS library in " + ARGS.framework)
            command += ["--framework-lib", os.path.join(ARGS.framework, "lib"), "--ds", ds[0]]
        self.assertEqual(subprocess.run(command).returncode, 0)


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("source")
    parser.add_argument("work")
    parser.add_argument("--framework")
    ARGS = parser.parse_args()
    ARGS.source, ARGS.work = os.path.abspath(ARGS.source), os.path.abspath(ARGS.work)
    unittest.main(argv=sys.argv[:1], verbosity=2)
