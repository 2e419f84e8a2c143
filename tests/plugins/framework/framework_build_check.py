#!/usr/bin/env python3
"""Checks that the bundles of a build on an installed framework stand on that
framework alone: each bundle library names the framework and its DS component
library among the libraries it needs (an ELF file's NEEDED entries, by
readelf -d; a Windows DLL's imported DLLs, by objdump -p), the stand-in's
library is neither among them nor among what loading the bundle pulls in (as
ldd lists it; for a DLL, its imports followed through the DLLs found in the
bundle's folder), and every source of a bundle was compiled with the
framework's include folders and none of the stand-in's."""
import argparse
import json
import os
import shlex
import subprocess
import sys

# The libraries a bundle on the framework needs at load time, as the names
# begin: an ELF file names a SONAME with the version after ".so", a DLL name
# carries the major version before ".dll" (libCppMicroServices3.dll).
ELF_FRAMEWORK_LIBRARIES = ("libCppMicroServices.so", "libusServiceComponent.so")
PE_FRAMEWORK_LIBRARIES = ("libCppMicroServices", "libusServiceComponent")
PE_MAGIC = b"MZ"
PE_IMPORT_LINE = "DLL Name:"
# CMake names the object folder of a bundle's compile step after this target suffix.
COMPILE_STEP_FOLDER = "_objects.dir"
INCLUDE_FLAGS = ("-I", "-isystem", "-iquote", "-idirafter")


def is_pe(library):
    with open(library, "rb") as f:
        return f.read(len(PE_MAGIC)) == PE_MAGIC


def elf_needed(readelf, library):
    out = subprocess.run([readelf, "-d", library], check=True, capture_output=True, text=True).stdout
    return [line.split("[", 1)[1].split("]", 1)[0] for line in out.splitlines() if "(NEEDED)" in line]


def elf_loaded(library):
    out = subprocess.run(["ldd", library], check=True, capture_output=True, text=True).stdout
    return [line.split()[0] for line in out.splitlines() if line.strip()]


def pe_imports(objdump, library):
    out = subprocess.run([objdump, "-p", library], check=True, capture_output=True, text=True).stdout
    return [line.split(PE_IMPORT_LINE, 1)[1].strip() for line in out.splitlines() if PE_IMPORT_LINE in line]


def pe_loaded(objdump, library):
    """Every DLL name reached from library's imports through the DLLs that lie
    in its folder, where Windows looks first; a system DLL is named but not
    followed."""
    folder = os.path.dirname(os.path.abspath(library))
    present = {name.lower(): name for name in os.listdir(folder)}
    reached, pending = set(), [library]
    while pending:
        for name in pe_imports(objdump, pending.pop()):
            if name.lower() in reached:
                continue
            reached.add(name.lower())
            if name.lower() in present:
                pending.append(os.path.join(folder, present[name.lower()]))
    return sorted(reached)


def command_words(entry):
    """The words of a compile command, with each @file the command names (the
    response files CMake writes the include flags to for some compilers, the
    Windows cross compiler among them) replaced by the words it holds."""
    words = []
    for word in shlex.split(entry["command"]):
        if word.startswith("@"):
            with open(os.path.join(entry["directory"], word[1:])) as f:
                words.extend(shlex.split(f.read()))
        else:
            words.append(word)
    return words


def include_folders(words):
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
        if is_pe(library):
            names = pe_imports(args.objdump, library)
            wanted_names = PE_FRAMEWORK_LIBRARIES
            reached = pe_loaded(args.objdump, library)
        else:
            names = elf_needed(args.readelf, library)
            wanted_names = ELF_FRAMEWORK_LIBRARIES
            reached = elf_loaded(library)
        for wanted in wanted_names:
            if not any(name.startswith(wanted) for name in names):
                failures.append(f"{library}: needs no {wanted} (needs {names})")
        standin = args.standin_library.lower()
        if standin in (name.lower() for name in names):
            failures.append(f"{library}: needs the stand-in's {args.standin_library}")
        elif standin in (name.lower() for name in reached):
            failures.append(f"{library}: loading it loads the stand-in's {args.standin_library}")


def check_sources(args, failures):
    with open(args.compile_commands) as f:
        entries = [e for e in json.load(f) if COMPILE_STEP_FOLDER in e["command"]]
    if len(entries) < len(args.bundles):
        failures.append(f"only {len(entries)} bundle sources in {args.compile_commands}")
    standin = os.path.realpath(args.standin)
    framework = [os.path.realpath(f) for f in args.framework_include]
    for entry in entries:
        folders = include_folders(command_words(entry))
        for folder in folders:
            if under(folder, standin):
                failures.append(f"{entry['file']}: compiled with the stand-in's {folder}")
        if not any(f in folders for f in framework):
            failures.append(f"{entry['file']}: compiled without the framework's include folders {framework}")


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--readelf", help="readelf, for ELF bundles")
    parser.add_argument("--objdump", help="the target's objdump, for Windows DLLs")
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
