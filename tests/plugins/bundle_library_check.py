"""Checks one built bundle library with tools independent of ours.

Usage: bundle_library_check.py LIBRARY EXPECTED_MANIFEST

The resource archive appended to LIBRARY is read with Python's zipfile, the
manifest is parsed with Python's json and compared with the tables below, its
stored bytes with EXPECTED_MANIFEST, and the dynamic symbols with nm. A
Windows bundle (a PE file) carries the archive as a resource instead: wrestool
extracts it, the resource table is read here from the PE layout, and
objdump -p lists the exports.
"""

import io
import json
import os
import struct
import subprocess
import sys
import unittest
import zipfile

LIBRARY = None
EXPECTED_MANIFEST = None

BUILTIN = {
    "cvtessalsystemblock_builtinimpl": {
        "m": "tessalsystemblock",
        "s": "tessalsystemblock",
        "c": "systemblock",
        "clientdir": "toolbox/shared/tessal_system_block/src/tessal_system_block",
        "cls_reg": 3,
        "pkg_reg": 0,
    },
    "cvlibcvkorvix_comparisons_tsdesktop_builtinimpl": {
        "m": "libcvkorvix_comparisons_tsdesktop",
        "s": "korvix_comparisons_tsdesktop",
        "c": "korvix/comparisons/tsdesktop",
        "clientdir": "toolbox/korvix/comparisons/tsdesktop/src/tsdesktop",
        "cls_reg": 0,
        "pkg_reg": 2,
    },
}

STARTUP = "cvtessal_integration_startup_plugin"
VENDOR = "Corvane"


def library_name():
    return os.path.splitext(os.path.basename(LIBRARY))[0]


def expected_builtin_manifest(v):
    m, s, c = v["m"], v["s"], v["c"]
    return {
        "bundle.activator": False,
        "bundle.symbolic_name": f"com_corvane_{s}_builtinimpl",
        "bundle.vendor": VENDOR,
        "cv": {
            "clientdir": f"derived/win64/builtin2_impls/{m}_builtinimpl",
            "component": {"name": c},
            "installpath": f"bin/win64/builtins/{c}/cv{m}_builtinimpl.dll",
            "module": {"name": f"{m}_builtinimpl"},
        },
        "cvbuiltin_clientdir": v["clientdir"],
        "cvbuiltin_component": c,
        "cvbuiltin_module": m,
        "cvbuiltin_path": f"bin/win64/{m}.dll",
        "cvbuiltin_regxml": f"{m}.xml",
        "scr": {
            "components": [{
                "implementation-class": f"Corvane::builtin::_{m}_builtinimpl_::IBuiltinModuleImpl",
                "properties": {"cv": {"builtin_module": m}, "name": m},
                "service": {"interfaces": ["Corvane::builtin::IBuiltinModule"]},
            }],
            "version": 1,
        },
    }


def expected_startup_manifest():
    return {
        "bundle.activator": False,
        "bundle.symbolic_name": "com_corvane_tessal_integration_startup_plugin",
        "bundle.vendor": VENDOR,
        "cv": {
            "clientdir": "src/storage/tessal_integration_startup_plugin",
            "component": {"name": "storage/tessal_integration_startup_plugin"},
            "installpath": "bin/win64/tessal_startup_plugins/storage/tessal_integration_startup_plugin/"
                           "cvtessal_integration_startup_plugin.dll",
            "module": {"name": "tessal_integration_startup_plugin"},
        },
        "scr": {
            "components": [{
                "implementation-class": "storage::tessalintegration::TessalIntegrationStartupPlugin",
                "properties": {"cv": {"startup_plugins": {
                    "configuration": [{"presetMode": "Desktop TESSAL"}, {"presetMode": "Standalone"}],
                    "priority": "SessionInit",
                }}},
                "service": {"interfaces": ["startup_plugins::StartupPlugin"]},
            }],
            "version": 1,
        },
    }


def is_pe(path):
    with open(path, "rb") as f:
        return f.read(2) == b"MZ"


def pe_resource_archive(path):
    """The bytes of the one resource of type 300 named US_RESOURCES, by wrestool."""
    return subprocess.run(["wrestool", "-x", "--raw", "--type=300", "--name=US_RESOURCES", path],
                          check=True, capture_output=True).stdout


def pe_resources(path):
    """Every resource of the PE file as (type, name, language, code page, size), read from
    its resource directory: type, name and language levels, then the data entries."""
    with open(path, "rb") as f:
        data = f.read()
    (pe,) = struct.unpack_from("<I", data, 0x3C)
    sections, optional_size = struct.unpack_from("<H12xH", data, pe + 6)
    optional = pe + 24
    (magic,) = struct.unpack_from("<H", data, optional)
    directories = optional + (112 if magic == 0x20B else 96)
    rva, _ = struct.unpack_from("<II", data, directories + 2 * 8)
    table = optional + optional_size
    for i in range(sections):
        size, address, _, raw = struct.unpack_from("<IIII", data, table + i * 40 + 8)
        if address <= rva < address + max(size, 1):
            base = raw + rva - address
            break
    else:
        return []

    def entries(offset):
        named, numbered = struct.unpack_from("<HH", data, base + offset + 12)
        for i in range(named + numbered):
            key, value = struct.unpack_from("<II", data, base + offset + 16 + 8 * i)
            if key & 0x80000000:
                (length,) = struct.unpack_from("<H", data, base + (key & 0x7FFFFFFF))
                start = base + (key & 0x7FFFFFFF) + 2
                key = data[start:start + 2 * length].decode("utf-16-le")
            yield key, value

    found = []
    for rtype, names in entries(0):
        for name, languages in entries(names & 0x7FFFFFFF):
            for language, leaf in entries(languages & 0x7FFFFFFF):
                _, size, codepage = struct.unpack_from("<III", data, base + leaf)
                found.append((rtype, name, language, codepage, size))
    return found


def export_suffix(implementation_class):
    return implementation_class.replace("::", "_")


class BundleLibrary(unittest.TestCase):
    def setUp(self):
        self.pe = is_pe(LIBRARY)
        if self.pe:
            self.archive_bytes = pe_resource_archive(LIBRARY)
        else:
            with open(LIBRARY, "rb") as f:
                self.archive_bytes = f.read()
        self.archive = zipfile.ZipFile(io.BytesIO(self.archive_bytes))
        names = [info.filename for info in self.archive.infolist()]
        self.symbolic_name = names[0].split("/")[0]
        self.manifest_bytes = self.archive.read(names[0])
        self.manifest = json.loads(self.manifest_bytes.decode("ascii"))

    def tearDown(self):
        self.archive.close()

    def test_archive_holds_the_manifest_then_the_folder(self):
        entries = self.archive.infolist()
        name = self.symbolic_name
        self.assertEqual([e.filename for e in entries], [f"{name}/manifest.json", f"{name}/"])
        manifest, folder = entries
        expected = [
            # entry, method, version needed, external attributes
            (manifest, zipfile.ZIP_DEFLATED, 20, 0),
            (folder, zipfile.ZIP_STORED, 0, 0x10),
        ]
        for entry, method, version, attributes in expected:
            with self.subTest(entry=entry.filename):
                self.assertEqual(entry.compress_type, method)
                self.assertEqual(entry.extract_version, version)
                self.assertEqual(entry.create_version, 0)
                self.assertEqual(entry.create_system, 0)
                self.assertEqual(entry.flag_bits, 0)
                self.assertEqual(entry.external_attr, attributes)
                self.assertEqual(entry.extra, b"")
                self.assertEqual(entry.comment, b"")
        self.assertEqual(folder.file_size, 0)
        self.assertEqual(folder.compress_size, 0)
        self.assertEqual(self.archive.comment, b"")
        self.assertIsNone(self.archive.testzip())

    def test_local_headers_carry_no_extra_field(self):
        data = self.archive_bytes
        # zipfile already counts header_offset from the start of the file,
        # past the library the archive was appended to.
        for entry in self.archive.infolist():
            header = entry.header_offset
            self.assertEqual(data[header:header + 4], b"PK\x03\x04")
            version, flags = struct.unpack_from("<HH", data, header + 4)
            (extra_length,) = struct.unpack_from("<H", data, header + 28)
            self.assertEqual((version, flags, extra_length), (entry.extract_version, 0, 0), entry.filename)

    def test_manifest_keys_and_values(self):
        name = library_name()
        if name == STARTUP:
            self.assertEqual(self.manifest, expected_startup_manifest())
            self.assertFalse([k for k in self.manifest if k.startswith("cvbuiltin")])
            return
        values = BUILTIN[name]
        manifest = dict(self.manifest)
        builtins = manifest.pop("cvbuiltins")
        self.assertEqual(manifest, expected_builtin_manifest(values))
        self.assertEqual(list(builtins), ["call_rc_file", "cls_reg", "extensions", "fcn_reg", "features",
                                          "initialize", "pkg_reg", "terminate"])
        self.assertEqual(builtins["call_rc_file"], "")
        for key in ("extensions", "fcn_reg", "features"):
            self.assertEqual(builtins[key], [], key)
        self.assertEqual(builtins["initialize"], "TSInitialize_" + values["m"])
        self.assertEqual(builtins["terminate"], "TSTerminate_" + values["m"])
        for key in ("cls_reg", "pkg_reg"):
            with self.subTest(key=key):
                entries = builtins[key]
                self.assertEqual(len(entries), values[key])
                for entry in entries:
                    self.assertEqual(list(entry), ["name"])
                    parts = entry["name"].split(".")
                    self.assertGreater(len(parts), 1, entry)
                    self.assertTrue(all(p.isidentifier() for p in parts), entry)

    def test_manifest_stored_form_is_exactly_the_expected_file(self):
        with open(EXPECTED_MANIFEST, "rb") as f:
            self.assertEqual(self.manifest_bytes, f.read())

    def test_manifest_is_ascii_with_sorted_keys(self):
        self.assertTrue(all(b < 0x80 for b in self.manifest_bytes))

        def check(value):
            if isinstance(value, dict):
                self.assertEqual(list(value), sorted(value))
                for member in value.values():
                    check(member)
            elif isinstance(value, list):
                for element in value:
                    check(element)

        check(self.manifest)

    def expected_exports(self):
        suffix = export_suffix(self.manifest["scr"]["components"][0]["implementation-class"])
        return sorted([
            "NewInstance_" + suffix,
            "DeleteInstance_" + suffix,
            "_us_set_bundle_context_instance_" + self.manifest["bundle.symbolic_name"],
        ])

    def pe_export_table(self):
        output = subprocess.run(["x86_64-w64-mingw32-objdump", "-p", LIBRARY], check=True,
                                capture_output=True, text=True).stdout
        dll_name = [line.split()[-1] for line in output.splitlines() if line.startswith("Name ")]
        table = output.split("[Ordinal/Name Pointer] Table", 1)[1].split("\n\n", 1)[0]
        names = sorted(line.split("]", 1)[1].strip() for line in table.splitlines() if "]" in line)
        return dll_name, names

    def test_library_exports_exactly_its_three_functions(self):
        if self.pe:
            self.assertEqual(self.pe_export_table()[1], self.expected_exports())
            return
        output = subprocess.run(["nm", "-D", "--defined-only", LIBRARY], check=True,
                                capture_output=True, text=True).stdout
        symbols = sorted(line.split()[-1] for line in output.splitlines() if line.strip())
        self.assertEqual(symbols, self.expected_exports())
        for line in output.splitlines():
            self.assertEqual(line.split()[1], "T", line)

    def test_the_archive_is_the_one_resource_of_type_300(self):
        if not self.pe:
            self.skipTest("only PE files carry resources")
        self.assertEqual(pe_resources(LIBRARY), [(300, "US_RESOURCES", 1033, 0, len(self.archive_bytes))])

    def test_soname_is_the_bundle_file_name(self):
        if self.pe:
            self.assertEqual(self.pe_export_table()[0], [os.path.basename(LIBRARY)])
            return
        output = subprocess.run(["readelf", "-d", LIBRARY], check=True, capture_output=True, text=True).stdout
        sonames = [line.split("[")[1].rstrip("]") for line in output.splitlines() if "(SONAME)" in line]
        self.assertEqual(sonames, [os.path.basename(LIBRARY)])


if __name__ == "__main__":
    LIBRARY, EXPECTED_MANIFEST = sys.argv[1], sys.argv[2]
    unittest.main(argv=sys.argv[:1], verbosity=2)
