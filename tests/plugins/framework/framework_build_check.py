#!/usr/bin/env python3
"""Checks that the bundles of a build on an installed framework stand on that
framework alone: each bundle library names the framework and its DS component
library among its NEEDED entries, the stand-in's library is neither among
them nor among what loading the bundle pulls in (as ldd lists it), and every
source of a bundle was compiled with the framework's include folders and none
of the stand-in's."""
import argparse
import json
import os
import shlex
import subprocess
import sys

# The libraries a bundle on the framework needs at load time.
FRAMEWORK_LIBRARIES = ("libCppMicroServices.so", "libusServiceComponent.so")
# CMake names the object folder of a bundle's compile step after this target suffix.
COMPILE_STEP_FOLDER = "_objects.dir"
INCLUDE_FLAGS = ("-I", "-isystem", "-iquote", "-idirafter")


def needed(readelf, library):
    out = subprocess.run([readelf, "-d", library], check=True, capture_output=True, text=True).stdout
    return [line.split("[", 1)[1].split("]", 1)[0] for line in out.splitlines() if "(NEEDED)" in line]


def loaded(library):
    out = subprocess.run(["ldd", library], check=True, capture_output=True, text=True).stdout
    return [line.split()[0] for line in out.splitlines() if line.strip()]


def include_folders(command):
    words = shlex.split(command)
    folders = []
    for i, word in enumerate(words):
        for flag in INCLUDE_FLAGS:
            if word == flag and i + 1 < len(words):
                folders.append(words[i + 1])
                break
            if word.startswith(flag) and word != flag:
                folders.append(word[len(flag):])
                break
    return [os.path.realpath(f) for f in folders]


def under(path, folder):
    return os.path.commonpath([path, folder]) == folder


def check_libraries(args, failures):
    for library in args.bundles:
        names = needed(args.readelf, library)
        for wanted in FRAMEWORK_LIBRARIES:
            if not any(name.startswith(wanted) for name in names):
                failures.append(f"{library}: no NEEDED entry for {wanted} (has {names})")
        if args.standin_library in names:
            failures.append(f"{library}: NEEDED names the stand-in's {args.standin_library}")
        elif args.standin_library in loaded(library):
            failures.append(f"{library}: loading it loads the stand-in's {args.standin_library}")


def check_sources(args, failures):
    with open(args.compile_commands) as f:
        entries = [e for e in json.load(f) if COMPILE_STEP_FOLDER in e["command"]]
    if len(entries) < len(args.bundles):
        failures.append(f"only {len(entries)} bundle sources in {args.compile_commands}")
    standin = os.path.realpath(args.standin)
    framework = [os.path.realpath(f) for f in args.framework_include]
    for entry in entries:
        folders = include_folders(entry["command"])
        for folder in folders:
            if under(folder, standin):
                failures.append(f"{entry['file']}: compiled with the stand-in's {folder}")
        if not any(f in folders for f in framework):
            failures.append(f"{entry['file']}: compiled without the framework's include folders {framework}")


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--readelf", required=True)
    parser.add_argument("--compile-commands", required=True)
    parser.add_argument("--standin", required=True, help="the stand-in framework's source folder")
    parser.add_argument("--framework-include", required=True, nargs="+")
    parser.add_argument("--standin-library", required=True, help="file name of the stand-in's library")
    parser.add_argument("bundles", nargs="+")
    args = parser.parse_args()
    failures = []
    check_libraries(args, failures)
    check_sources(args, failures)
    for failure in failures:
        print(failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
