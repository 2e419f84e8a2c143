#!/usr/bin/env python3
"""Writes the seed corpora under fuzz/corpus/. Archives come from GNU tar and
Python's tarfile in several formats; every seed is small. Run again after
changing a target's input layout; the output is the same on every run."""

import gzip
import io
import os
import random
import shutil
import struct
import subprocess
import sys
import tarfile
import tempfile
import zipfile
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
CORPUS = os.path.join(HERE, "corpus")

# Step codes of the archive target, in its order.
OPEN, CLOSE, READ, SEEK, TELL, EOF, GETC, GETS, LENGTH, LIST, COUNT, REOPEN = range(12)


def write(target, name, data):
    folder = os.path.join(CORPUS, target)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name), "wb") as out:
        out.write(data)


def member_tree(root):
    files = {
        "readme.txt": b"read me\n",
        "lines.txt": b"one\r\ntwo\n\nthree without a feed",
        "empty.txt": b"",
        "one.bin": b"\x01",
        "docs/a.txt": b"a\nb\n",
        "docs/sub/b.txt": b"deep\n" * 40,
        "docs/data.gz": b"\x1f\x8b not really\n",
        "long/" + "n" * 90 + "/" + "m" * 40 + ".txt": b"a long name\n",
    }
    for name, data in files.items():
        path = os.path.join(root, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as out:
            out.write(data)
    os.symlink("readme.txt", os.path.join(root, "link.txt"))
    os.makedirs(os.path.join(root, "emptydir"))


def gnu_tar(root, fmt, members):
    out = subprocess.run(["tar", "--format=" + fmt, "--owner=0", "--group=0", "--mtime=@0",
                          "--sort=name", "-b1", "-cf", "-", "-C", root] + members,
                         check=True, stdout=subprocess.PIPE).stdout
    return out


def python_tar(fmt, entries):
    buffer = io.BytesIO()
    with tarfile.open(fileobj=buffer, mode="w", format=fmt) as tar:
        for name, data, kind in entries:
            info = tarfile.TarInfo(name)
            info.type = kind
            info.size = len(data) if kind == tarfile.REGTYPE else 0
            tar.addfile(info, io.BytesIO(data) if kind == tarfile.REGTYPE else None)
    return buffer.getvalue()


def scripts(rng):
    """A few scripts: a sweep that touches every step, and random ones."""
    sweep = bytes([OPEN, 1, 0, 0, READ, 0, 1, 10, GETS, 1, 40, SEEK, 1, 0, 1, 3, TELL, 1, EOF, 1,
                   GETC, 1, 0, LENGTH, 1, LIST, 1, 0, 2, 0, OPEN, 2, 1, 0, GETS, 1, 2,
                   CLOSE, 1, COUNT, REOPEN, 0, READ, 0, 1, 5, REOPEN, 1, OPEN, 3, 2, 0, CLOSE, 0])
    yield sweep
    for _ in range(2):
        yield bytes(rng.randrange(256) for _ in range(rng.randrange(40, 120)))


def archive_seeds():
    rng = random.Random(7)
    work = tempfile.mkdtemp()
    try:
        root = os.path.join(work, "m")
        member_tree(root)
        members = sorted(os.listdir(root))
        archives = {
            "gnu.tar": gnu_tar(root, "gnu", members),
            "posix.tar": gnu_tar(root, "posix", members),
            "ustar.tar": gnu_tar(root, "ustar", ["readme.txt", "docs", "link.txt", "emptydir"]),
            "v7.tar": gnu_tar(root, "v7", ["readme.txt", "lines.txt", "one.bin"]),
            "py-pax.tar": python_tar(tarfile.PAX_FORMAT, [
                ("p/" + "x" * 120 + ".txt", b"pax path\n", tarfile.REGTYPE),
                ("dir", b"", tarfile.DIRTYPE), ("dir/f", b"f\n", tarfile.REGTYPE)]),
            "py-gnu.tar": python_tar(tarfile.GNU_FORMAT, [
                ("g/" + "y" * 120, b"gnu long name\n", tarfile.REGTYPE),
                ("same", b"first\n", tarfile.REGTYPE), ("same", b"second, later\n", tarfile.REGTYPE)]),
        }
        for name, data in archives.items():
            for number, script in enumerate(scripts(rng)):
                write("archive", "%s.%d" % (name, number), bytes([len(script)]) + script + data)
        # An archive cut inside a member's data, and one with a size field that does not parse.
        cut = archives["v7.tar"][:512 + 3]
        write("archive", "cut-member", bytes([4, OPEN, 1, 0, 0]) + cut)
        bad = bytearray(archives["v7.tar"])
        bad[124:136] = b"12x45\0\0\0\0\0\0\0"
        write("archive", "bad-size", bytes([4, OPEN, 1, 0, 0]) + bytes(bad))
    finally:
        shutil.rmtree(work)


ENCODINGS = ["", "UTF-8", "ISO-8859-1", "windows-1252", "Shift_JIS", "EUC-JP", "GB18030",
             "Big5", "EUC-KR", "UTF-16LE", "UTF-16BE", "UTF-16", "UTF-32", "UTF-32LE",
             "UTF-7", "ISO-2022-JP", "KOI8-R", "US-ASCII"]
PYTHON_CODECS = {"": "utf-8", "UTF-16": "utf-16", "UTF-32": "utf-32", "US-ASCII": "ascii",
                 "ISO-2022-JP": "iso2022_jp"}


def decode_seeds():
    sample = "Grüße, 日本語のテキスト\r\nline two ü\n\n"
    for index, name in enumerate(ENCODINGS):
        codec = PYTHON_CODECS.get(name, name.lower())
        text = sample if name not in ("ISO-8859-1", "windows-1252", "KOI8-R", "US-ASCII") else "plain text\r\n\n"
        data = text.encode(codec, errors="replace")
        # Long enough that multibyte sequences straddle the 1024-byte chunks.
        long = (("x" * 1021 + text) * 3).encode(codec, errors="replace")
        safe = name.replace("-", "").lower() or "default"
        write("decode", safe + "-lines", bytes([index, 0x02 | 0x14, 0]) + data)
        write("decode", safe + "-chunks", bytes([index, 0x28, 0]) + long)
    write("decode", "switch-latin1-utf8", bytes([1, 0x01, 2]) + "first\nsecond ü\n".encode("latin-1"))
    write("decode", "zeros-chunk", bytes([2, 0x04, 0]) + b"\0" * 1024 + b"after\n")
    write("decode", "cut-utf8", bytes([1, 0, 0]) + b"a" * 1023 + "é\n".encode())
    write("decode", "utf8-mixed-damage", bytes([1, 0x28, 0]) + utf8_mixed_damage())


def utf8_mixed_damage():
    """Mixed-script UTF-8 long enough for whole vector blocks, damaged here and there."""
    rng = random.Random(11)
    chars = "aZ \nçéЖиλ日本語€😀"
    text = bytearray("".join(rng.choice(chars) for _ in range(3000)).encode())
    for damage in (b"\xff", b"\x80", b"\xc3", b"\xe2\x82", b"\xed\xa0\x80", b"\xf4\x90\x80\x80", b"\xc0\xaf"):
        at = rng.randrange(len(text))
        text[at:at] = damage
    return bytes(text)


def locate_seeds():
    paths = {
        "plain": (0x01, "notes.txt"),
        "gzip": (0x01, "notes.txt.gz"),
        "member": (0x01, "sample.tar#docs\\a.txt"),
        "member-slash": (0x01, "sample.tar#/readme.txt"),
        "member-backslash": (0x01, "sample.tar#\\readme.txt"),
        "member-gz": (0x01, "sample.tar#docs/data.gz"),
        "member-write": (0x09, "sample.tar#readme.txt"),
        "archive-folder": (0x11, "sample.tar#docs"),
        "archive-empty-member": (0x01, "sample.tar#"),
        "not-a-tar": (0x01, "plain.tar#x"),
        "folder-tar": (0x01, "folder.tar#x"),
        "hash-first": (0x01, "members#x/sample.tar#readme.txt"),
        "capital": (0x01, "sample.TAR#readme.txt"),
        "folder": (0x01, "members/docs"),
        "missing": (0x01, "missing.txt"),
        "raw-units": (0x03, "sample.tar#readme.txt".encode("utf-16-le").decode("latin-1")),
    }
    for name, (flags, text) in paths.items():
        data = text.encode("latin-1") if flags & 0x02 else text.encode()
        write("locate", name, bytes([flags]) + data)


# Flags of the gzip target.
RAW, SEVERAL_MEMBERS, CUT, CORRUPT = 0x01, 0x02, 0x04, 0x08
LEVEL_NONE, LEVEL_BEST = 0x10, 0x30
TRAILING, HEADER_FIELDS = 0x40, 0x80


def gzip_input(flags, read_size, payload, split=0, cut=0, changes=()):
    head = bytes([flags]) + struct.pack("<HHIB", read_size, split, cut, len(changes))
    for back, value in changes:
        head += struct.pack("<IB", back, value)
    return head + payload


# Member kinds of the built-archive target, in its order.
PLAIN, LONG_NAME, PAX_PATH_SIZE, OLD_SPARSE, PAX_SPARSE_01, PAX_SPARSE_10 = range(6)


def built_member(kind, name_length, seed, size=0, flags=0, regions=(), tail=0):
    head = bytes([kind, name_length]) + struct.pack("<II", seed, seed * 7 + 1)
    if kind in (OLD_SPARSE, PAX_SPARSE_01, PAX_SPARSE_10):
        body = bytes([max(len(regions) - 1, 0)])
        for gap, length in regions:
            body += struct.pack("<HH", gap, length - 1)
        return head + body + struct.pack("<H", tail)
    return head + struct.pack("<HB", size, flags)


def built_input(members, changes=(), read_size=1000):
    data = bytes([len(members) - 1]) + b"".join(members) + bytes([len(changes)])
    for header, offset, mask in changes:
        data += bytes([header]) + struct.pack("<HB", offset, mask)
    return data + struct.pack("<H", read_size - 1)


def built_archive_seeds():
    many = [(100, 50), (0, 10), (600, 300), (5, 5), (1000, 1)]
    every_kind = [
        built_member(PLAIN, 20, 1, size=700),
        built_member(LONG_NAME, 90, 2, size=1500),
        built_member(PAX_PATH_SIZE, 150, 3, size=513, flags=1),
        built_member(OLD_SPARSE, 30, 4, regions=many, tail=200),
        built_member(PAX_SPARSE_01, 40, 5, regions=many[:3], tail=0),
        built_member(PAX_SPARSE_10, 50, 6, regions=many, tail=7),
    ]
    seeds = {
        "every-kind": built_input(every_kind),
        "every-kind-small-reads": built_input(every_kind, read_size=7),
        "old-sparse-four-regions": built_input([built_member(OLD_SPARSE, 12, 9, regions=many[:4], tail=1)]),
        "empty-member": built_input([built_member(PLAIN, 12, 8, size=0)]),
        "changed-size-of-third": built_input(every_kind, changes=[(3, 124 + 5, 0x04)]),
        "changed-type-of-long-link": built_input(every_kind, changes=[(1, 156, 0x02)]),
        "changed-sparse-map": built_input(every_kind, changes=[(6, 386 + 13, 0x01), (6, 483 + 3, 0x10)]),
    }
    for name, data in seeds.items():
        write("built_archive", name, data)


def gzip_member_with_fields(data):
    """A gzip member whose header holds FEXTRA, FNAME, FCOMMENT and FHCRC."""
    ftext, fhcrc, fextra, fname, fcomment = 1, 2, 4, 8, 16
    header = bytes([0x1F, 0x8B, 8, fhcrc | fextra | fname | fcomment]) + struct.pack("<I", 0) + bytes([0, 255])
    extra = b"KS" + struct.pack("<H", 4) + b"data"
    header += struct.pack("<H", len(extra)) + extra + b"notes.txt\0" + b"a comment\0"
    header += struct.pack("<H", zlib.crc32(header) & 0xFFFF)
    raw = zlib.compressobj(6, zlib.DEFLATED, -15)
    body = raw.compress(data) + raw.flush()
    del ftext
    return header + body + struct.pack("<II", zlib.crc32(data), len(data) & 0xFFFFFFFF)


def gzip_seeds():
    rng = random.Random(11)
    words = [b"stream", b"archive", b"member", b"gzip", b"block", b"line", b"text"]
    text = b"".join(rng.choice(words) + (b"\n" if rng.randrange(8) == 0 else b" ") for _ in range(6000))
    sound = gzip.compress(text, mtime=0)
    seeds = {
        "text": gzip_input(0, 1023, text),
        "text-stored": gzip_input(LEVEL_NONE, 4095, text[:3000]),
        "text-two-members": gzip_input(SEVERAL_MEMBERS | LEVEL_BEST, 700, text, split=9000),
        "text-three-members": gzip_input(SEVERAL_MEMBERS, 1023, text, split=1),
        "text-header-fields": gzip_input(HEADER_FIELDS, 1023, text),
        "text-stored-four-members-with-fields": gzip_input(SEVERAL_MEMBERS | HEADER_FIELDS | LEVEL_NONE, 333, text[:9000],
                                                          split=2),
        "text-trailing-zeros": gzip_input(TRAILING, 1023, text, split=2 * 511 + 1),
        "text-trailing-garbage": gzip_input(TRAILING, 1023, text, split=2 * 40, cut=0x41),
        "text-empty": gzip_input(0, 1023, b""),
        "text-cut-middle": gzip_input(CUT, 1023, text, cut=2000),
        "text-cut-trailer": gzip_input(CUT, 1023, text, cut=4),
        "text-bad-crc": gzip_input(CORRUPT, 1023, text, changes=[(7, 0x5A)]),
        "text-bad-length": gzip_input(CORRUPT, 1023, text, changes=[(3, 0x01)]),
        "text-corrupt-middle": gzip_input(CORRUPT, 511, text, changes=[(1500, 0xFF), (1501, 0x33)]),
        "raw-gzip": gzip_input(RAW, 1023, sound),
        "raw-concatenated": gzip_input(RAW, 1023, sound + gzip.compress(b"second member\n", mtime=0)),
        "raw-trailing-garbage": gzip_input(RAW, 1023, sound + b"not gzip"),
        "raw-trailing-zeros": gzip_input(RAW, 1023, sound + bytes(512)),
        "raw-members-with-fields": gzip_input(RAW, 1023, gzip_member_with_fields(text[:5000]) +
                                              gzip_member_with_fields(text[5000:])),
        "raw-cut": gzip_input(RAW, 1023, sound[:len(sound) // 2]),
        "raw-plain": gzip_input(RAW, 1023, b"plain text, read as it is\n"),
        "raw-magic-only": gzip_input(RAW, 1, b"\x1f\x8b"),
    }
    for name, data in seeds.items():
        write("gzip", name, data)


# Modes of the bundle target, in its order.
RAW_FILE, PATCHED_ARCHIVE, JSON_TEXT = range(3)
LIBRARY_STAND_IN = b"\x7fELF, but only in name\n"


def zip_bundle(folder, manifest):
    """A bundle file made with Python's zipfile: library bytes, then the zip."""
    out = io.BytesIO()
    out.write(LIBRARY_STAND_IN)
    with zipfile.ZipFile(out, "a") as z:
        z.writestr(folder + "/manifest.json", manifest, compress_type=zipfile.ZIP_DEFLATED)
        z.writestr(folder + "/", b"")
    return out.getvalue()


def bundle_seeds():
    expected = os.path.join(HERE, "..", "tests", "plugins", "expected")
    for name in sorted(os.listdir(expected)):
        with open(os.path.join(expected, name), "rb") as f:
            manifest = f.read()
        folder = name[:-len(".json")]
        short = folder.rsplit("_", 1)[0][len("com_corvane_"):]
        write("bundle", short + "-json", bytes([JSON_TEXT]) + manifest)
        write("bundle", short + "-archive", bytes([PATCHED_ARCHIVE, 0, len(folder)]) + folder.encode() + manifest)
        write("bundle", short + "-zipfile", bytes([RAW_FILE]) + zip_bundle(folder, manifest))
    # One byte of the central directory's count patched, and a duplicate key.
    minimal = b'{"bundle.symbolic_name":"b","scr":{"version":1,"components":[]}}'
    write("bundle", "patched-count", bytes([PATCHED_ARCHIVE, 1, 0xfe, 0xff, 0x03, 1]) + b"b" + minimal)
    write("bundle", "duplicate-key", bytes([JSON_TEXT]) + b'{"a":1,"a":2}')
    write("bundle", "surrogate-pair", bytes([JSON_TEXT]) + b'["\\ud83d\\ude00", 2147483647, 1e308]')


def main():
    if os.path.isdir(CORPUS):
        shutil.rmtree(CORPUS)
    archive_seeds()
    decode_seeds()
    gzip_seeds()
    built_archive_seeds()
    locate_seeds()
    bundle_seeds()
    return 0


if __name__ == "__main__":
    sys.exit(main())
