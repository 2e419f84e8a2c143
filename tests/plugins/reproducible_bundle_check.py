"""Checks that a bundle is made reproducibly from its linked library and manifest.

Usage: reproducible_bundle_check.py MAKE_BUNDLE_ARCHIVE CMAKE JOIN_FILES_SCRIPT
                                    LINKED_LIBRARY MANIFEST SYMBOLIC_NAME BUILT_BUNDLE

Runs the two packaging steps of the build (the archive writer, then the join
script) twice with one SOURCE_DATE_EPOCH, under different time zones, and
compares the results byte for byte; Python's zipfile judges the stamps. The
bundle the build made must be the linked library followed by an archive.
"""

import calendar
import os
import subprocess
import sys
import tempfile
import time
import unittest
import zipfile

ARGS = None
EPOCH = 1709214331  # 2024-02-29 13:45:31 UTC


def package(folder, env_changes):
    env = dict(os.environ)
    env.pop("SOURCE_DATE_EPOCH", None)
    env.update(env_changes)
    archive = os.path.join(folder, "resources.zip")
    bundle = os.path.join(folder, "bundle.so")
    subprocess.run([ARGS["tool"], archive, ARGS["name"], ARGS["manifest"]], check=True, env=env)
    subprocess.run([ARGS["cmake"], "-DOUTPUT=" + bundle, "-DPARTS=%s;%s" % (ARGS["linked"], archive),
                    "-P", ARGS["join"]], check=True, env=env)
    with open(bundle, "rb") as f:
        return f.read()


def stamps(path):
    with zipfile.ZipFile(path) as z:
        return {info.date_time for info in z.infolist()}


class ReproducibleBundle(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()

    def tearDown(self):
        self.dir.cleanup()

    def folder(self, name):
        path = os.path.join(self.dir.name, name)
        os.mkdir(path)
        return path

    def test_one_source_date_epoch_gives_identical_bundles_in_any_time_zone(self):
        first_dir, second_dir = self.folder("a"), self.folder("b")
        first = package(first_dir, {"SOURCE_DATE_EPOCH": str(EPOCH), "TZ": "UTC"})
        second = package(second_dir, {"SOURCE_DATE_EPOCH": str(EPOCH), "TZ": "Pacific/Kiritimati"})
        self.assertEqual(first, second)
        expected = time.gmtime(EPOCH)[:5] + (EPOCH % 60 // 2 * 2,)
        self.assertEqual(stamps(os.path.join(first_dir, "bundle.so")), {expected})

    def test_without_source_date_epoch_the_stamp_is_the_time_of_writing(self):
        folder = self.folder("now")
        before = int(time.time())
        package(folder, {})
        after = int(time.time())
        (stamp,) = stamps(os.path.join(folder, "bundle.so"))
        written = calendar.timegm(stamp + (0, 0, 0))
        self.assertTrue(before - 2 <= written <= after, (before, written, after))

    def test_a_bad_source_date_epoch_fails_the_step(self):
        folder = self.folder("bad")
        with self.assertRaises(subprocess.CalledProcessError):
            package(folder, {"SOURCE_DATE_EPOCH": "yesterday"})
        self.assertFalse(os.path.exists(os.path.join(folder, "bundle.so")))

    def test_the_built_bundle_is_the_linked_library_then_its_archive(self):
        with open(ARGS["linked"], "rb") as f:
            linked = f.read()
        with open(ARGS["bundle"], "rb") as f:
            built = f.read()
        self.assertEqual(built[:len(linked)], linked)
        with zipfile.ZipFile(ARGS["bundle"]) as z:
            self.assertEqual(z.namelist(), [ARGS["name"] + "/manifest.json", ARGS["name"] + "/"])
            with open(ARGS["manifest"], "rb") as f:
                self.assertEqual(z.read(ARGS["name"] + "/manifest.json"), f.read())
        self.assertEqual(built[len(linked):len(linked) + 4], b"PK\x03\x04")


if __name__ == "__main__":
    keys = ["tool", "cmake", "join", "linked", "manifest", "name", "bundle"]
    ARGS = dict(zip(keys, sys.argv[1:8]))
    unittest.main(argv=sys.argv[:1], verbosity=2)
