#!/usr/bin/env python3
"""The symbol check's judgement on the kinds of symbol a shared library shows."""

import os
import sys
import unittest

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from exported_symbols_check import allowed  # noqa: E402

CASES = [
    # kind, demangled name, allowed
    ("T", "MCTT_iostream::io_fgets[abi:cxx11]()", True),
    ("D", "MCTT_bytestream::lastStreamId", True),
    ("V", "vtable for MTlibraryStream", True),
    ("V", "typeinfo name for MCTT_iostream", True),
    ("T", "non-virtual thunk to MTlibraryStream::read(void*, unsigned long, unsigned long&)", True),
    ("T", "swap(MCTT_iostream&, MCTT_iostream&)", True),
    ("W", "std::vector<char, std::allocator<char> >::_M_default_append(unsigned long)", True),
    ("W", "char* std::__niter_base<char*, std::vector<char, std::allocator<char> > >(char*)", True),
    ("V", "typeinfo for void (*)(MCTT_iostream*)", True),
    # internals of the library
    ("T", "kestrel::tar::ParseOctal(char const*, unsigned long)", False),
    ("T", "kestrel::detail::CharQueue::pop_front()", False),
    ("T", "MCLT_TarFileCache::instance()", False),
    ("T", "kestrel::newDecoder(std::string const&)", False),
    ("W", "std::unique_ptr<MCLT_TarFileCacheEntry []>::~unique_ptr()", False),
    # the host's classes belong to the host's libraries
    ("V", "typeinfo for Mut::MTrandomAccessStream", False),
    ("W", "fl::filesystem::file_status::file_status(fl::filesystem::file_type)", False),
    # a standard-library name defined outright is no copy of a template
    ("T", "std::string helper()", False),
    # a member of a class whose name only begins like an exported one
    ("T", "MCTT_iostreamHelper::run()", False),
]


class AllowedTest(unittest.TestCase):
    def test_each_kind_of_symbol(self):
        for kind, name, expected in CASES:
            with self.subTest(name=name):
                self.assertEqual(allowed(kind, name), expected)


if __name__ == "__main__":
    unittest.main()
