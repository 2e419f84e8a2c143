#!/usr/bin/env python3
"""Fails when the shared library defines a dynamic symbol outside its interface.

usage: exported_symbols_check.py NM LIBRARY

The interface is the classes MCTT_bytestream, MCTT_iostream, MCTT_TarFile,
MCLT_LibFileTable, MCLT_LibFileDesc and MTlibraryStream (their members, virtual
tables and type information) and the free function swap. Besides them the
library can only hold weak copies of the standard library's templates and of
type information over the exported classes: libstdc++ gives its namespace
default visibility, so every library that instantiates them exports such
copies, and any one of them serves. Nothing else may be visible: not the
internals, and not the host classes the interface derives from or takes
(Mut::MTstream, fl::filesystem::basic_path), which the host libraries define.
"""

import re
import subprocess
import sys

EXPORTED = ("MCTT_bytestream", "MCTT_iostream", "MCTT_TarFile",
            "MCLT_LibFileTable", "MCLT_LibFileDesc", "MTlibraryStream")
CLASS = "(?:" + "|".join(EXPORTED) + ")"

INTERFACE = [re.compile(p) for p in (
    CLASS + r"::.*",
    r"(?:vtable|VTT|typeinfo|typeinfo name|construction vtable) for " + CLASS + r"\b.*",
    r"(?:non-)?virtual thunk to " + CLASS + r"::.*",
    r"swap\(MCTT_iostream&, MCTT_iostream&\)",
)]

# Every class a symbol of the standard library's templates may name: a weak
# copy over an internal class would have been hidden with it, so any other
# class name shows a fault.
CLASS_NAME = re.compile(r"\b(?:MC|MT)\w+")
FOREIGN_SCOPE = re.compile(r"\b(?:kestrel|fl|Mut|icu\w*)::")

# Symbols every class with virtual functions or an out-of-line function has,
# so that one missing from the list shows a lost export. MCLT_LibFileDesc is
# wholly inline and has none.
EXPECTED = ("vtable for MCTT_bytestream", "vtable for MCTT_iostream", "vtable for MTlibraryStream",
            "MCTT_TarFile::MCTT_TarFile()", "MCLT_LibFileTable::MCLT_LibFileTable()",
            "swap(MCTT_iostream&, MCTT_iostream&)")

WEAK_TYPES = set("VvWwu")


def defined_symbols(nm, library):
    out = subprocess.run([nm, "-D", "--defined-only", "-C", library],
                         check=True, capture_output=True, text=True).stdout
    for line in out.splitlines():
        parts = line.split(" ", 2)
        if len(parts) == 3:
            yield parts[1], parts[2]


def allowed(kind, name):
    if any(p.fullmatch(name) for p in INTERFACE):
        return True
    if kind not in WEAK_TYPES or FOREIGN_SCOPE.search(name):
        return False
    if not all(c in EXPORTED for c in CLASS_NAME.findall(name)):
        return False
    return "std::" in name or name.startswith("typeinfo")


def main():
    nm, library = sys.argv[1:3]
    symbols = list(defined_symbols(nm, library))
    unexpected = sorted({f"{kind} {name}" for kind, name in symbols if not allowed(kind, name)})
    names = {name for _, name in symbols}
    missing = [name for name in EXPECTED if name not in names]
    for line in unexpected:
        print("outside the interface:", line)
    for name in missing:
        print("not exported:", name)
    return 1 if unexpected or missing else 0


if __name__ == "__main__":
    sys.exit(main())
