#!/usr/bin/env python3
"""Runs kestrel's benchmarks against the strongest baselines a user would pick.

usage: python3 bench/run.py BUILD_DIR [--data DIR] [--rounds N]

BUILD_DIR is a build with -DKESTREL_BUILD_BENCH=ON (./dev bench uses
build/release). The input files are generated in a temporary folder, or in DIR
with --data, where they are kept and reused by later runs. Every figure is a
ratio of our time to a baseline's time measured in the same run (lower is
better). The run is made of rounds; each round measures every figure's both
sides once, ours and the baselines alternating (and in the other order in the
next round), so that a busy spell of the machine falls on both sides; each
side's median round counts, and the spread of its rounds is shown beside it.
Whole processes, ours and the baselines alike, write to /dev/null; what they
print is compared in runs of their own, outside the timing.

Prints one table and rewrites bench/RESULTS.md with it and the machine it ran
on. Exit status 0 when every figure was measured (whether or not its goal was
met), 1 when some figure could not be run or gave a wrong result, 2 for a usage
error.
"""

import argparse
import datetime
import gzip
import hashlib
import io
import json
import os
import platform
import random
import shutil
import subprocess
import sys
import tarfile
import tempfile
import time
import zlib
from dataclasses import dataclass, field
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import compressed  # noqa: E402

MIB = 1024 * 1024
TEXT_BYTES = 64 * MIB
BIG_MEMBER_COPIES = 4          # the large member is the mixed text this many times over: 256 MiB
MIN_NON_ASCII = 0.5            # the mixed text's share of bytes of 0x80 or more, at least
MEMBERS = 100_000
MEMBERS_PER_FOLDER = 1_000
MEMBER_BYTES = (0, 2_048)      # "small members": at most four data blocks
MEMBER_READS = 10_000
THREADED_READS = 40_000        # member reads a thread in the threaded benchmark (ThreadedReadsBench.cpp)
THREAD_COUNTS = (1, 2, 4, 8)
SEED = 20241224
GZIP_LEVEL = 6                 # gzip's own default
GENERATOR_VERSION = 2          # bump when the generated data changes shape

ROUNDS = 9
MIN_TIME_S = 0.3               # Google Benchmark's least time per measurement, per round
MEMORY_RUNS = 3                # fresh processes per memory measurement; the least counts
PIPE_BYTES = MIB               # the read size when the harness takes a command's output

INDEX_BYTES_PER_MEMBER = 64    # the memory goal, besides the name's own UTF-16 units
MILLION = 1_000_000            # members of the archive a saved index is reopened from, beside MEMBERS
MILLION_ARCHIVE = "members1m.tar"
SAVED_HEAP_PER_MEMBER = 8      # the heap goal after a reopen from a saved index
REOPEN_ROUNDS = 11             # Opens of each side in kestrel_reopen
UTF16_BYTES_PER_UNIT = 2

MIXED_TEXT = "text-mixed.txt"
ASCII_TEXT = "text-ascii.txt"
GZIP_TEXT = "text-mixed.txt.gz"
ARCHIVE = "members.tar"
MEMBER_LIST = "members.txt"
BIG_ARCHIVE = "big.tar"
BIG_MEMBER = "big.txt"
STAMP = "generated.json"
# The index's memory is measured at each of these sizes: the bench archive of
# MEMBERS members with their data, the others of empty members.
EMPTY_ARCHIVE = "members0.tar"
MEMORY_ARCHIVES = ((10_000, "members10k.tar"), (MEMBERS, ARCHIVE), (300_000, "members300k.tar"),
                   (MILLION, MILLION_ARCHIVE))

HERE = Path(__file__).resolve().parent

# ---------------------------------------------------------------------------
# Data

# Letters of each script, as code point ranges; a line is mostly in one of the
# non-Latin scripts, with Latin words, digits and punctuation among them.
SCRIPTS = {
    "greek": [(0x3B1, 0x3C9)],
    "cyrillic": [(0x430, 0x44F)],
    "arabic": [(0x627, 0x64A)],
    "hebrew": [(0x5D0, 0x5EA)],
    "devanagari": [(0x915, 0x939), (0x93E, 0x94C)],
    "cjk": [(0x4E00, 0x9FFF)],
    "kana": [(0x3041, 0x3096), (0x30A1, 0x30FA)],
    "hangul": [(0xAC00, 0xD7A3)],
}
LATIN = [(0x61, 0x7A), (0x61, 0x7A), (0xE0, 0xFF)]
EMOJI = [(0x1F600, 0x1F64F), (0x1F300, 0x1F5FF)]
WORDS_PER_POOL = 20_000
PUNCTUATION = [",", ".", ";", ":", "!", "?", "(", ")", "-", "«", "»", "、", "。"]


def word_pool(rng, ranges, lengths):
    letters = [chr(c) for low, high in ranges for c in range(low, high + 1)]
    return ["".join(rng.choices(letters, k=rng.randint(*lengths))) for _ in range(WORDS_PER_POOL)]


def mixed_line(rng, pools, latin, emoji):
    script = rng.choice(list(SCRIPTS))
    words = rng.choices(pools[script], k=rng.randint(6, 16))
    for i in range(len(words)):
        roll = rng.random()
        if roll < 0.2:
            words[i] = rng.choice(latin)
        elif roll < 0.25:
            words[i] = str(rng.randint(0, 100_000))
        elif roll < 0.27:
            words[i] = rng.choice(emoji)
        elif roll < 0.35:
            words[i] += rng.choice(PUNCTUATION)
    return " ".join(words) + "\n"


def write_mixed_text(folder, rng):
    """Writes TEXT_BYTES of fresh mixed-script lines; gives (lines, non-ASCII share)."""
    pools = {name: word_pool(rng, ranges, (1, 4) if name in ("cjk", "hangul") else (2, 9))
             for name, ranges in SCRIPTS.items()}
    latin = word_pool(rng, LATIN, (1, 10))
    emoji = word_pool(rng, EMOJI, (1, 2))
    return write_lines(folder / MIXED_TEXT, lambda: mixed_line(rng, pools, latin, emoji))


def write_ascii_text(folder, rng):
    words = word_pool(rng, [(0x61, 0x7A)], (1, 11))
    def line():
        parts = rng.choices(words, k=rng.randint(6, 16))
        return " ".join(parts) + rng.choice([".", ",", "", "!"]) + "\n"
    return write_lines(folder / ASCII_TEXT, line)


def write_lines(path, make_line):
    lines = 0
    size = 0
    high = 0
    with open(path, "wb") as out:
        while size < TEXT_BYTES:
            chunk = "".join(make_line() for _ in range(5_000)).encode("utf-8")
            out.write(chunk)
            size += len(chunk)
            high += len(chunk) - len(chunk.decode("utf-8").encode("ascii", errors="ignore"))
            lines += 5_000
    return lines, high / size


def write_gzip(folder):
    with open(folder / MIXED_TEXT, "rb") as source, \
            gzip.open(folder / GZIP_TEXT, "wb", compresslevel=GZIP_LEVEL) as target:
        shutil.copyfileobj(source, target, MIB)


def member_name(number):
    return f"lib/pkg{number // MEMBERS_PER_FOLDER:03d}/module{number:06d}.m"


def write_archive(folder, rng):
    """Writes a ustar archive of MEMBERS small files in folders, as GNU tar
    would archive a folder (every folder has its own entry); gives the names."""
    blob = rng.randbytes(MIB)
    names = []
    with tarfile.open(folder / ARCHIVE, "w", format=tarfile.USTAR_FORMAT) as archive:
        top = tarfile.TarInfo("lib")
        top.type = tarfile.DIRTYPE
        top.mode = 0o755
        archive.addfile(top)
        for number in range(MEMBERS):
            if number % MEMBERS_PER_FOLDER == 0:
                entry = tarfile.TarInfo(member_name(number).rsplit("/", 1)[0])
                entry.type = tarfile.DIRTYPE
                entry.mode = 0o755
                archive.addfile(entry)
            size = rng.randint(*MEMBER_BYTES)
            start = rng.randrange(len(blob) - size)
            entry = tarfile.TarInfo(member_name(number))
            entry.size = size
            entry.mode = 0o644
            archive.addfile(entry, io.BytesIO(blob[start:start + size]))
            names.append(entry.name)
    return names


def ustar_header(name, size=0):
    """One ustar header block of a regular file, as tarfile writes it."""
    block = bytearray(512)
    block[0:len(name)] = name.encode()
    block[100:108] = b"0000644\0"
    block[108:116] = b"0000000\0"
    block[116:124] = b"0000000\0"
    block[124:136] = b"%011o\0" % size
    block[136:148] = b"00000000000\0"
    block[148:156] = b" " * 8
    block[156] = ord("0")
    block[257:265] = b"ustar\x0000"
    block[148:155] = b"%06o\0" % sum(block)
    return bytes(block)


def empty_member_name(number):
    return f"lib/pkg{number // MEMBERS_PER_FOLDER:04d}/module{number:07d}.m"


def write_empty_members_archive(folder, members, name):
    """An archive of empty members in folders of MEMBERS_PER_FOLDER, made block
    by block (tarfile would take minutes for a million)."""
    path = folder / name
    if path.exists() and path.stat().st_size == (members + 2) * 512:
        return
    progress(f"generating a {members}-member archive in {folder}")
    with open(path.with_suffix(".part"), "wb") as out:
        for number in range(members):
            out.write(ustar_header(empty_member_name(number)))
        out.write(bytes(1024))
    path.with_suffix(".part").rename(path)


def write_million_archive(folder):
    """The million-member archive, and the other archives of empty members the
    index's memory is measured on."""
    write_empty_members_archive(folder, 0, EMPTY_ARCHIVE)
    write_empty_members_archive(folder, MILLION, MILLION_ARCHIVE)
    for members, name in MEMORY_ARCHIVES:
        if name not in (ARCHIVE, MILLION_ARCHIVE):
            write_empty_members_archive(folder, members, name)


class Repeated(io.RawIOBase):
    """A file read several times over, as one stream."""

    def __init__(self, path, copies):
        self.path, self.left, self.current = path, copies, None

    def readable(self):
        return True

    def readinto(self, buffer):
        while self.left > 0:
            if self.current is None:
                self.current = open(self.path, "rb")
            got = self.current.readinto(buffer)
            if got:
                return got
            self.current.close()
            self.current = None
            self.left -= 1
        return 0


def write_big_archive(folder):
    size = (folder / MIXED_TEXT).stat().st_size * BIG_MEMBER_COPIES
    with tarfile.open(folder / BIG_ARCHIVE, "w", format=tarfile.GNU_FORMAT) as archive:
        entry = tarfile.TarInfo(BIG_MEMBER)
        entry.size = size
        entry.mode = 0o644
        archive.addfile(entry, io.BufferedReader(Repeated(folder / MIXED_TEXT, BIG_MEMBER_COPIES), MIB))
    return size


def generate(folder):
    """Makes every input file unless folder already holds this generator's output."""
    stamp_file = folder / STAMP
    wanted = {"text_bytes": TEXT_BYTES, "members": MEMBERS, "reads": MEMBER_READS, "seed": SEED,
              "big_copies": BIG_MEMBER_COPIES, "version": GENERATOR_VERSION}
    files = (MIXED_TEXT, ASCII_TEXT, GZIP_TEXT, ARCHIVE, MEMBER_LIST, BIG_ARCHIVE)
    if stamp_file.exists():
        stamp = json.loads(stamp_file.read_text())
        if stamp.get("wanted") == wanted and all((folder / n).exists() for n in files):
            progress(f"reusing the data in {folder}")
            return stamp
    rng = random.Random(SEED)
    progress(f"generating two {TEXT_BYTES // MIB} MiB texts, a .gz, a {MEMBERS}-member archive and a "
             f"{TEXT_BYTES * BIG_MEMBER_COPIES // MIB} MiB member in {folder}")
    mixed_lines, non_ascii = write_mixed_text(folder, rng)
    ascii_lines, _ = write_ascii_text(folder, rng)
    write_gzip(folder)
    names = write_archive(folder, rng)
    picked = rng.sample(names, MEMBER_READS)
    (folder / MEMBER_LIST).write_text("".join(name + "\n" for name in picked), encoding="utf-8")
    big_bytes = write_big_archive(folder)
    stamp = {
        "wanted": wanted,
        "lines": {"mixed": mixed_lines, "ascii": ascii_lines},
        "non_ascii": non_ascii,
        "text_bytes": (folder / MIXED_TEXT).stat().st_size,
        "big_bytes": big_bytes,
        "mean_name_units": sum(len(n) for n in names) / len(names),
    }
    stamp_file.write_text(json.dumps(stamp))
    return stamp


def warm_page_cache(folder):
    """Reads every input once, so that no figure pays for the first read from disk."""
    for name in (MIXED_TEXT, ASCII_TEXT, GZIP_TEXT, MEMBER_LIST, BIG_ARCHIVE, EMPTY_ARCHIVE,
                 *(n for _, n in MEMORY_ARCHIVES)):
        with open(folder / name, "rb") as f:
            while f.read(16 * MIB):
                pass


# ---------------------------------------------------------------------------
# Measurements


def progress(text):
    print(f"bench: {text}", file=sys.stderr, flush=True)


@dataclass
class Measure:
    """One side of a figure: the median round's time in milliseconds (or a
    failure), the spread of the rounds, what the side counted, and how many
    rounds it ran."""
    times: list = field(default_factory=list)
    error: str = None
    counters: dict = field(default_factory=dict)

    def add(self, ms, counters):
        if ms is not None:
            self.times.append(ms)
        self.counters = counters

    @property
    def rounds(self):
        return len(self.times)

    @property
    def ms(self):
        if not self.times:
            return None
        ordered = sorted(self.times)
        middle = len(ordered) // 2
        return ordered[middle] if len(ordered) % 2 else (ordered[middle - 1] + ordered[middle]) / 2

    @property
    def spread(self):
        """Half the range between the fastest and the slowest round, as a share of the median."""
        if len(self.times) < 2 or not self.ms:
            return None
        return (max(self.times) - min(self.times)) / 2 / self.ms


class Measures(dict):
    def record(self, name, ms=None, counters=None, error=None):
        measure = self.setdefault(name, Measure())
        if error:
            measure.error = measure.error or error
        else:
            measure.add(ms, counters or {})

    def get_measure(self, name):
        return self.get(name) or Measure(error=f"{name} did not run")


def to_ms(value, unit):
    return value * {"ns": 1e-6, "us": 1e-3, "ms": 1.0, "s": 1e3}[unit]


def processor_levels():
    """The KESTREL_SIMD levels this processor runs, narrowest first."""
    have = set()
    try:
        for line in Path("/proc/cpuinfo").read_text().splitlines():
            if line.startswith("flags"):
                have = set(line.split(":", 1)[1].split())
                break
    except OSError:
        pass
    levels = ["scalar"]
    if "sse4_1" in have:
        levels.append("sse4")
    if "avx2" in have:
        levels.append("avx2")
        if {"avx512bw", "avx512vl", "avx512vbmi", "avx512vbmi2"} <= have:
            levels.append("avx512")
    return levels


# The benchmarks run again at each narrower level, with KESTREL_SIMD set; their
# names get "@level".
LEVEL_BENCHMARKS = {"kestrel_bench_lines": "BM_LinesKestrelFgetsInto"}


def run_google_benchmark(binary, folder, scratch, measures, level=None, only=None):
    """One pass of every benchmark in one binary (or of those matching the
    filter `only`), in random order, at the given KESTREL_SIMD level (the
    processor's own when None); each benchmark's time is the mean of its
    iterations in this pass."""
    suffix = f"@{level}" if level else ""
    out = scratch / (binary.name + suffix + ".json")
    if not binary.exists():
        measures.record(binary.name + suffix, error=f"{binary} not built")
        return
    command = [str(binary), f"--data={folder}", "--benchmark_repetitions=1",
               f"--benchmark_min_time={MIN_TIME_S}", "--benchmark_enable_random_interleaving=true",
               f"--benchmark_out={out}", "--benchmark_out_format=json"]
    if only:
        command.append(f"--benchmark_filter={only}")
    env = dict(os.environ)
    env.pop("KESTREL_SIMD", None)
    if level:
        env["KESTREL_SIMD"] = level
    done = subprocess.run(command, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True, env=env)
    if done.returncode != 0:
        reason = f"signal {-done.returncode}" if done.returncode < 0 else f"exit status {done.returncode}"
        tail = done.stderr.strip().splitlines()[-1:] or [""]
        measures.record(binary.name + suffix, error=f"{binary.name} failed ({reason}) {tail[0]}".strip())
        return
    for entry in json.loads(out.read_text())["benchmarks"]:
        if entry.get("run_type", "iteration") != "iteration":
            continue
        name = entry.get("run_name", entry["name"]) + suffix
        if entry.get("error_occurred") or entry.get("skipped"):
            measures.record(name, error=entry.get("error_message") or entry.get("skip_message") or "skipped")
            continue
        counters = {k: v for k, v in entry.items() if isinstance(v, (int, float))}
        if entry.get("label"):
            counters["label"] = entry["label"]
        measures.record(name, to_ms(entry["real_time"], entry.get("time_unit", "ns")), counters)


def run_to_devnull(command, env=None):
    """Runs a whole process with its standard output on /dev/null; gives the
    time from start to exit in ms."""
    with tempfile.TemporaryFile() as errors, open(os.devnull, "wb") as null:
        start = time.perf_counter()
        status = subprocess.run(command, stdout=null, stderr=errors,
                                env=None if env is None else {**os.environ, **env}).returncode
        elapsed = (time.perf_counter() - start) * 1e3
        if status != 0:
            errors.seek(0)
            tail = errors.read().decode(errors="replace").strip().splitlines()[-1:] or [""]
            raise RuntimeError(f"{Path(command[0]).name} exit status {status}: {tail[0]}")
    return elapsed, {}


def output_of(command, env=None):
    """The SHA-256, bytes and lines of a command's whole standard output, for
    checking that two commands wrote the same (outside the timed runs); None
    when it failed."""
    digest = hashlib.sha256()
    total = lines = 0
    with subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                          env=None if env is None else {**os.environ, **env}) as child:
        for block in iter(lambda: child.stdout.read(PIPE_BYTES), b""):
            digest.update(block)
            total += len(block)
            lines += block.count(b"\n")
    if child.returncode != 0:
        return None
    return {"digest": digest.hexdigest(), "bytes": total, "lines": lines}


# The tarfile side of the member reads: one long-lived process that indexes the
# archive once (as a user's program would) and then runs one timed pass of
# extractfile on every listed name per request, with the names looked up in a
# dict built from getmembers (tarfile's own getmember searches its list from
# the end for every name).
TARFILE_READER = r"""
import sys, tarfile, time
archive, names_file = sys.argv[1], sys.argv[2]
names = open(names_file, encoding="utf-8").read().split()
tar = tarfile.open(archive)
index = {m.name: m for m in tar.getmembers()}
print("ready", flush=True)
for request in sys.stdin:
    start = time.perf_counter()
    total = 0
    for name in names:
        total += len(tar.extractfile(index[name]).read())
    print((time.perf_counter() - start) * 1e3, total, flush=True)
"""


class TarfileReader:
    def __init__(self, folder):
        self.child = subprocess.Popen([sys.executable, "-c", TARFILE_READER, str(folder / ARCHIVE),
                                       str(folder / MEMBER_LIST)], stdin=subprocess.PIPE,
                                      stdout=subprocess.PIPE, text=True)
        if self.child.stdout.readline().strip() != "ready":
            raise RuntimeError("the tarfile reader did not start")

    def one_pass(self):
        self.child.stdin.write("run\n")
        self.child.stdin.flush()
        ms, total = self.child.stdout.readline().split()
        return float(ms), {"bytes": int(total), "members": MEMBER_READS}

    def close(self):
        self.child.stdin.close()
        self.child.wait()


def peak_rss(binary, archives):
    """The least peak resident size over MEMORY_RUNS runs of the child that
    indexed each archive, in bytes."""
    command = [str(binary)] + [str(archive) for archive in archives]
    peaks = [[] for _ in archives]
    for _ in range(MEMORY_RUNS):
        done = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        if done.returncode != 0:
            reason = done.stderr.strip().replace(str(binary), binary.name) or f"exit status {done.returncode}"
            raise RuntimeError(reason)
        for index, archive in enumerate(json.loads(done.stdout)["archives"]):
            peaks[index].append(archive["peak_rss_bytes"])
    return [min(p) for p in peaks]


GOOGLE_BENCHMARKS = ("kestrel_bench_lines", "kestrel_bench_bytes", "kestrel_bench_gzip_length",
                     "kestrel_bench_archive", "kestrel_bench_threads", "kestrel_bench_encode")


def external_commands(build, folder, scratch):
    """Every whole-process measurement: name -> (command, environment or None)."""
    tool = str(build / "tools" / "kestrel")
    archive = str(folder / ARCHIVE)
    small = member_name(MEMBERS // 2)
    saved = {"KESTREL_INDEX_CACHE": str(scratch / "tool-index-cache")}
    big = str(folder / BIG_ARCHIVE)
    gz = str(folder / GZIP_TEXT)
    # Every run but the saved-index one builds its index afresh, as tar reads
    # the archive afresh: no saved index from an earlier run is used.
    fresh = {"KESTREL_INDEX_CACHE": "off"}
    commands = {
        "tar -tf": (["tar", "-tf", archive], None),
        "bsdtar -tf": (["bsdtar", "-tf", archive], None),
        "kestrel ls -R": ([tool, "ls", "-R", archive], fresh),
        "kestrel cat member": ([tool, "cat", f"{big}#{BIG_MEMBER}"], fresh),
        "kestrel cat --encoding UTF-8": ([tool, "cat", "--encoding", "UTF-8", f"{big}#{BIG_MEMBER}"], fresh),
        "tar -xOf": (["tar", "-xOf", big, BIG_MEMBER], None),
        "kestrel cat .gz": ([tool, "cat", gz], fresh),
        "zcat": (["zcat", gz], None),
        "pigz -dc": (["pigz", "-dc", gz], None),
        "kestrel cat small member, saved index": ([tool, "cat", f"{archive}#{small}"], saved),
        "tar -xOf small member": (["tar", "-xOf", archive, small], None),
        # A start and an exit alone: what every run of the tool pays before it reads.
        "kestrel --version": ([tool, "--version"], None),
        "tar --version": (["tar", "--version"], None),
    }
    return commands


# The commands whose output is compared with a baseline's.
COMPARED_OUTPUTS = ("tar -tf", "bsdtar -tf", "kestrel ls -R", "kestrel cat member", "kestrel cat --encoding UTF-8",
                    "tar -xOf", "kestrel cat .gz", "zcat", "pigz -dc", "kestrel cat small member, saved index",
                    "tar -xOf small member")


def reopen(binary, folder, scratch, measures):
    """Opens of the 100000- and the million-member archive from a fresh scan
    and from a saved index, alternating in one process (kestrel_reopen)."""
    for members, name in ((MEMBERS, ARCHIVE), (MILLION, MILLION_ARCHIVE)):
        progress(f"reopening {members} members from a saved index")
        cache = scratch / f"reopen-{members}"
        done = subprocess.run([str(binary), str(folder / name), str(cache), str(REOPEN_ROUNDS)],
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        if done.returncode != 0:
            for side in ("fresh", "saved"):
                measures.record(f"reopen {side} {members}", error=done.stderr.strip() or "kestrel_reopen failed")
            continue
        result = json.loads(done.stdout)
        for side in ("fresh", "saved"):
            for ms in result[f"{side}_ms"]:
                measures.record(f"reopen {side} {members}", ms)
        measures.record(f"reopen heap {members}", None, {"bytes": result["saved_heap_bytes"]})


def collect(build, folder, scratch, rounds, tree_stamp):
    measures = Measures()
    commands = external_commands(build, folder, scratch)
    tree_steps = compressed.steps(build, folder, tree_stamp)
    # The first run saves the index that the measured runs reuse.
    output_of(*commands["kestrel cat small member, saved index"])
    try:
        tarfile_reader = TarfileReader(folder)
    except Exception as error:  # a baseline that fails is reported, not fatal
        tarfile_reader = None
        measures.record("tarfile reads", error=f"tarfile reader: {error}")
    for number in range(rounds):
        progress(f"round {number + 1} of {rounds}")
        steps = [("gb", (name, None)) for name in GOOGLE_BENCHMARKS] + [("cmd", name) for name in commands]
        steps += [("gb", (name, level)) for name in LEVEL_BENCHMARKS for level in processor_levels()[:-1]]
        steps.append(("tarfile", None))
        steps += [("tree", name) for name in tree_steps]
        if number % 2:
            steps.reverse()
        for kind, name in steps:
            if kind == "gb":
                binary, level = name
                run_google_benchmark(build / "bench" / binary, folder, scratch, measures, level,
                                     LEVEL_BENCHMARKS[binary] if level else None)
            elif kind == "tree":
                try:
                    measures.record(name, *tree_steps[name]())
                except Exception as error:
                    measures.record(name, error=str(error))
            elif kind == "cmd":
                try:
                    measures.record(name, *run_to_devnull(*commands[name]))
                except Exception as error:
                    measures.record(name, error=str(error))
            elif tarfile_reader:
                try:
                    measures.record("tarfile reads", *tarfile_reader.one_pass())
                except Exception as error:
                    measures.record("tarfile reads", error=f"tarfile reader: {error}")
    if tarfile_reader:
        tarfile_reader.close()
    reopen(build / "bench" / "kestrel_reopen", folder, scratch, measures)
    progress("checking that the tools wrote the same bytes as their baselines")
    digests = {name: output_of(*commands[name]) for name in COMPARED_OUTPUTS}
    return measures, digests


# ---------------------------------------------------------------------------
# Figures


@dataclass
class Figure:
    label: str
    ours: str
    baseline: str
    ratio: float
    goal: str
    met: bool
    note: str = None

    @property
    def verdict(self):
        if self.goal == "-":
            return "-"
        if self.met is None:
            return "not run"
        return "yes" if self.met else "no"


def show_ms(measure):
    if measure.error or measure.ms is None:
        return "failed"
    spread = measure.spread
    return f"{measure.ms:.1f} ms" + ("" if spread is None else f" ±{spread:.0%}")


def ratio_figure(label, ours, baseline, limit=None, strict=False, check=None):
    """ours/baseline, whose goal is met when at most limit (below it when
    strict); without a limit the figure is shown for information only.
    check(ours, baseline) gives a text when the two sides did different work."""
    goal = "-" if limit is None else f"{'<' if strict else '<='} {limit:.2f}"
    if ours.error or baseline.error or ours.ms is None or baseline.ms is None:
        reason = ours.error or baseline.error or "no result"
        return Figure(label, show_ms(ours), show_ms(baseline), None, goal, None, reason)
    ratio = ours.ms / baseline.ms
    wrong = check(ours, baseline) if check else None
    if wrong:
        return Figure(label, show_ms(ours), show_ms(baseline), ratio, goal, None, f"wrong result: {wrong}")
    met = None if limit is None else (ratio < limit if strict else ratio <= limit)
    return Figure(label, show_ms(ours), show_ms(baseline), ratio, goal, met)


def same_counter(name, expected=None):
    def check(ours, baseline):
        got = ours.counters.get(name)
        want = expected if expected is not None else baseline.counters.get(name)
        if got is None or want is None or int(got) != int(want):
            return f"{name} {got} against {want}"
        return None
    return check


def same_digest(digests, ours, baseline):
    def check(_ours, _baseline):
        if digests.get(ours) is None or digests.get(ours) != digests.get(baseline):
            return f"{ours} and {baseline} wrote different bytes"
        return None
    return check


def same_lines(digests, ours, baseline):
    """Both wrote as many bytes and lines (listings may order names apart)."""
    def check(_ours, _baseline):
        a, b = digests.get(ours), digests.get(baseline)
        if a is None or b is None or (a["bytes"], a["lines"]) != (b["bytes"], b["lines"]):
            return f"{ours} and {baseline} printed different amounts"
        return None
    return check


TRANSCODE_GOAL_GBPS = 3.0      # each way, on the mixed text, at the AVX2 level and above
GOAL_LEVELS = ("avx2", "avx512")


def throughput_figure(label, measure, utf8_bytes, goal=None):
    """A path's speed in GB/s of UTF-8 (10^9 bytes a second); met when at least goal."""
    goal_text = "-" if goal is None else f">= {goal:.2f} GB/s"
    path = measure.counters.get("label", "?")
    label = f"{label}, {path} path"
    if measure.error or measure.ms is None:
        return Figure(label, show_ms(measure), "-", None, goal_text, None, measure.error)
    gbps = utf8_bytes / (measure.ms * 1e-3) / 1e9
    met = None if goal is None else gbps >= goal
    return Figure(label, f"{gbps:.2f} GB/s", f"{measure.ms:.1f} ms", None, goal_text, met)


def path_figures(measures, stamp):
    """A row per instruction-set path: each decoder and encoder over the whole
    mixed text in one call, into a reused buffer, the encoder over it in
    pieces in the caches, and the decoder in the calls the line reader makes."""
    figures = []
    for index, level in enumerate(processor_levels()):
        goal = TRANSCODE_GOAL_GBPS if level in GOAL_LEVELS else None
        figures.append(throughput_figure("UTF-8 to UTF-16, mixed-script text, in-process",
                                         measures.get_measure(f"BM_DecodePath/mixed/{index}"),
                                         stamp["text_bytes"], goal))
        figures.append(throughput_figure("UTF-16 to UTF-8, mixed-script text, in-process",
                                         measures.get_measure(f"BM_EncodePath/mixed/{index}"),
                                         stamp["text_bytes"], goal))
        figures.append(throughput_figure("UTF-16 to UTF-8, mixed-script text, in-process, "
                                         "in 1 MiB pieces each brought into the caches first",
                                         measures.get_measure(f"BM_EncodePathInCache/mixed/{index}"),
                                         stamp["text_bytes"]))
        figures.append(throughput_figure("UTF-8 to UTF-16, mixed-script text, in the line reader's calls "
                                         "(1024 bytes read each, with what the one before left)",
                                         measures.get_measure(f"BM_DecodePathInChunks/mixed/{index}"),
                                         stamp["text_bytes"]))
    return figures


def level_figures(measures, stamp):
    """io_fgets at each narrower KESTREL_SIMD level, against the same fgets."""
    get = measures.get_measure
    figures = []
    for level in processor_levels()[:-1]:
        for text, name in (("mixed", "mixed-script"), ("ascii", "ASCII")):
            figures.append(ratio_figure(f"io_fgets(line), {name} text vs fgets, KESTREL_SIMD={level}",
                                        get(f"BM_LinesKestrelFgetsInto/{text}@{level}"),
                                        get(f"BM_LinesCFgets/{text}"),
                                        check=same_counter("lines", stamp["lines"][text])))
    return figures


def memory_figures(binary, folder, stamp):
    """A row per archive size: the peak memory per member of a process that
    indexed it beyond that of one that indexed an archive of no members (the
    same code, libraries and buffers), less the names' own UTF-16 units."""
    progress("measuring the index's memory")
    goal = f"<= {INDEX_BYTES_PER_MEMBER} B"
    labels = [f"index memory per member at {members} members, besides the name's UTF-16 units"
              for members, _ in MEMORY_ARCHIVES]
    try:
        without, *peaks = peak_rss(binary, [folder / EMPTY_ARCHIVE] + [folder / name for _, name in MEMORY_ARCHIVES])
    except Exception as error:
        return [Figure(label, "failed", f"{INDEX_BYTES_PER_MEMBER} B", None, goal, None, str(error))
                for label in labels]
    figures = []
    for (members, name), label, with_index in zip(MEMORY_ARCHIVES, labels, peaks):
        if name == ARCHIVE:
            name_units = stamp["mean_name_units"]
        else:
            name_units = sum(len(empty_member_name(n)) for n in range(members)) / members
        name_bytes = name_units * UTF16_BYTES_PER_UNIT
        beside_name = (with_index - without) / members - name_bytes
        figure = Figure(label, f"{beside_name:.0f} B", f"{INDEX_BYTES_PER_MEMBER} B",
                        beside_name / INDEX_BYTES_PER_MEMBER, goal, beside_name <= INDEX_BYTES_PER_MEMBER)
        figure.note = (f"peak resident size {without / MIB:.1f} MiB for an archive of no members, "
                       f"{with_index / MIB:.1f} MiB for this one; names average {name_bytes:.0f} B of UTF-16")
        figures.append(figure)
    return figures


def reopen_figures(measures):
    get = measures.get_measure
    figures = []
    for members in (MEMBERS, MILLION):
        figures.append(ratio_figure(f"reopen of {members} members from a saved index vs a fresh scan, in-process",
                                    get(f"reopen saved {members}"), get(f"reopen fresh {members}"), 0.05))
    for members in (MEMBERS, MILLION):
        label = f"heap per member after a reopen of {members} members from a saved index"
        goal = f"<= {SAVED_HEAP_PER_MEMBER} B"
        heap = get(f"reopen heap {members}")
        if heap.error or "bytes" not in heap.counters:
            figures.append(Figure(label, "failed", f"{SAVED_HEAP_PER_MEMBER} B", None, goal, None, heap.error))
            continue
        per_member = heap.counters["bytes"] / members
        figures.append(Figure(label, f"{per_member:.3f} B", f"{SAVED_HEAP_PER_MEMBER} B",
                              per_member / SAVED_HEAP_PER_MEMBER, goal, per_member <= SAVED_HEAP_PER_MEMBER))
    return figures


def threaded_figures(get):
    """One shared archive against an archive a thread (hard links to one file), for each thread count;
    the goal holds for the most threads."""
    figures = []
    for threads in THREAD_COUNTS:
        label = (f"{threads} thread{'s' if threads > 1 else ''} x {THREADED_READS} io_fopen member reads, "
                 f"one shared archive vs an archive a thread")
        figures.append(ratio_figure(label, get(f"BM_ThreadedReadsShared/{threads}/real_time"),
                                    get(f"BM_ThreadedReadsSeparate/{threads}/real_time"),
                                    1.3 if threads == THREAD_COUNTS[-1] else None, check=same_counter("bytes")))
    return figures


def figures_of(measures, digests, build, folder, stamp):
    get = measures.get_measure
    lines = {text: same_counter("lines", stamp["lines"][text]) for text in ("mixed", "ascii")}
    text_bytes = same_counter("bytes", stamp["text_bytes"])
    speed = [
        ratio_figure("io_fgets(line), mixed-script text vs fgets", get("BM_LinesKestrelFgetsInto/mixed"),
                     get("BM_LinesCFgets/mixed"), 2.5, check=lines["mixed"]),
        ratio_figure("io_fgets(line), ASCII text vs fgets", get("BM_LinesKestrelFgetsInto/ascii"),
                     get("BM_LinesCFgets/ascii"), 1.3, check=lines["ascii"]),
        ratio_figure("io_fgets(line), mixed-script vs getline + u_strFromUTF8WithSub",
                     get("BM_LinesKestrelFgetsInto/mixed"), get("BM_LinesGetlineIcu/mixed"), 0.4,
                     check=lines["mixed"]),
        ratio_figure("io_fgets(line), ASCII vs getline + u_strFromUTF8WithSub",
                     get("BM_LinesKestrelFgetsInto/ascii"), get("BM_LinesGetlineIcu/ascii"), 0.4,
                     check=lines["ascii"]),
        ratio_figure("io_fgets() (a new text a line), mixed-script vs fgets", get("BM_LinesKestrelFgets/mixed"),
                     get("BM_LinesCFgets/mixed"), check=lines["mixed"]),
        ratio_figure("io_fgets() (a new text a line), ASCII vs fgets", get("BM_LinesKestrelFgets/ascii"),
                     get("BM_LinesCFgets/ascii"), check=lines["ascii"]),
        ratio_figure(f"Open of {MEMBERS} members vs mmap + scan + sorted vector", get("BM_ArchiveOpen"),
                     get("BM_ArchiveOpenFloor"), 1.2),
        ratio_figure(f"Open of {MEMBERS} members vs pread of 256 KiB blocks + parse + sorted vector",
                     get("BM_ArchiveOpen"), get("BM_ArchiveOpenPreadFloor"), 1.3),
        ratio_figure("Open and list in a whole process (kestrel ls -R) vs tar -tf, both to /dev/null",
                     get("kestrel ls -R"), get("tar -tf"), 0.5, check=same_lines(digests, "kestrel ls -R", "tar -tf")),
        ratio_figure("Open and list in a whole process (kestrel ls -R) vs bsdtar -tf, both to /dev/null",
                     get("kestrel ls -R"), get("bsdtar -tf"), 0.5,
                     check=same_lines(digests, "kestrel ls -R", "bsdtar -tf")),
        *memory_figures(build / "bench" / "kestrel_index_memory", folder, stamp),
        *reopen_figures(measures),
        ratio_figure(f"{MEMBER_READS} random member reads vs hash + pread of each member",
                     get("BM_MemberReads"), get("BM_MemberReadsFloor"), 1.5, check=same_counter("bytes")),
        ratio_figure(f"{MEMBER_READS} random member reads vs tarfile extractfile + dict", get("BM_MemberReads"),
                     get("tarfile reads"), 0.10, check=same_counter("bytes")),
        *threaded_figures(get),
        ratio_figure("two io_flength calls vs one, gzip stream at its start", get("BM_GzipLengthTwice"),
                     get("BM_GzipLengthOnce"), 1.05, check=text_bytes),
        ratio_figure("two io_flength calls vs one, gzip stream in its middle", get("BM_GzipLengthMidTwice"),
                     get("BM_GzipLengthMidOnce"), 1.05, check=text_bytes),
        ratio_figure("io_flength vs gzread to the end", get("BM_GzipLengthOnce"), get("BM_GzipLengthGzread"),
                     check=text_bytes),
        ratio_figure("read half, io_flength, read on vs reading alone, gzip stream", get("BM_GzipHalfLengthRest"),
                     get("BM_GzipReadAlone"), 1.10, check=text_bytes),
        ratio_figure("to_utf8 in 64 Ki-unit pieces, mixed-script vs u_strToUTF8WithSub",
                     get("BM_EncodeToUtf8/mixed"), get("BM_EncodeIcu/mixed"), check=same_counter("bytes")),
        ratio_figure("to_utf8 in 64 Ki-unit pieces, ASCII vs u_strToUTF8WithSub",
                     get("BM_EncodeToUtf8/ascii"), get("BM_EncodeIcu/ascii"), check=same_counter("bytes")),
        *level_figures(measures, stamp),
        *path_figures(measures, stamp),
        ratio_figure("io_fread vs fread, plain file", get("BM_BytesKestrelPlain"), get("BM_BytesCFread"),
                     check=text_bytes),
        ratio_figure("io_fread vs gzread, gzip file", get("BM_BytesKestrelGzip"), get("BM_BytesGzread"),
                     check=text_bytes),
    ]
    big = f"{stamp['big_bytes'] // MIB} MiB"
    tool = [
        ratio_figure(f"kestrel cat of a {big} member vs tar -xOf", get("kestrel cat member"), get("tar -xOf"),
                     1.2, check=same_digest(digests, "kestrel cat member", "tar -xOf")),
        ratio_figure(f"kestrel cat of a {TEXT_BYTES // MIB} MiB-text gzip file vs zcat", get("kestrel cat .gz"),
                     get("zcat"), 1.1, check=same_digest(digests, "kestrel cat .gz", "zcat")),
        ratio_figure(f"kestrel cat of a {TEXT_BYTES // MIB} MiB-text gzip file vs pigz -dc", get("kestrel cat .gz"),
                     get("pigz -dc"), check=same_digest(digests, "kestrel cat .gz", "pigz -dc")),
        ratio_figure(f"kestrel cat --encoding UTF-8 of the {big} member vs tar -xOf",
                     get("kestrel cat --encoding UTF-8"), get("tar -xOf"), 2.0,
                     check=same_digest(digests, "kestrel cat --encoding UTF-8", "tar -xOf")),
        ratio_figure(f"kestrel ls -R of {MEMBERS} members vs tar -tf", get("kestrel ls -R"), get("tar -tf"), 1.0,
                     strict=True, check=same_lines(digests, "kestrel ls -R", "tar -tf")),
        ratio_figure(f"second kestrel cat of a member of {MEMBERS} (saved index) vs tar -xOf",
                     get("kestrel cat small member, saved index"), get("tar -xOf small member"), 0.1,
                     check=same_digest(digests, "kestrel cat small member, saved index", "tar -xOf small member")),
        ratio_figure("start and exit alone: kestrel --version vs tar --version", get("kestrel --version"),
                     get("tar --version")),
    ]
    return speed, tool, compressed.figures(measures, build, folder, None, ratio_figure, Figure)


# ---------------------------------------------------------------------------
# Output


HEADERS = ("Figure", "Ours", "Baseline", "Ratio", "Goal", "Met")


def rows(figures):
    return [(f.label, f.ours, f.baseline, "-" if f.ratio is None else f"{f.ratio:.2f}", f.goal, f.verdict)
            for f in figures]


def plain_table(figures):
    table = [HEADERS] + rows(figures)
    widths = [max(len(row[i]) for row in table) for i in range(len(HEADERS))]
    lines = ["  ".join(cell.ljust(width) for cell, width in zip(row, widths)).rstrip() for row in table]
    lines.insert(1, "  ".join("-" * width for width in widths))
    return "\n".join(lines)


def markdown_table(figures):
    lines = ["| " + " | ".join(HEADERS) + " |", "|" + "---|" * len(HEADERS)]
    lines += ["| " + " | ".join(row) + " |" for row in rows(figures)]
    return "\n".join(lines)


def first_line(command):
    try:
        done = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        return done.stdout.strip().splitlines()[0]
    except (OSError, IndexError):
        return f"{command[0]} unknown"


INSTRUCTION_SETS = (("SSE4.1", ("sse4_1", "popcnt")), ("AVX2", ("avx2",)),
                    ("AVX-512 BW/VL/VBMI/VBMI2", ("avx512bw", "avx512vl", "avx512vbmi", "avx512vbmi2")))


def machine():
    model = "unknown CPU"
    have = set()
    try:
        for line in Path("/proc/cpuinfo").read_text().splitlines():
            if line.startswith("model name") and model == "unknown CPU":
                model = line.split(":", 1)[1].strip()
            if line.startswith("flags") and not have:
                have = set(line.split(":", 1)[1].split())
    except OSError:
        pass
    sets = "; ".join(f"{name} {'yes' if set(flags) <= have else 'no'}" for name, flags in INSTRUCTION_SETS)
    memory = "unknown"
    try:
        for line in Path("/proc/meminfo").read_text().splitlines():
            if line.startswith("MemTotal:"):
                memory = f"{int(line.split()[1]) / MIB:.1f} GiB"
                break
    except OSError:
        pass
    load = ", ".join(f"{x:.1f}" for x in os.getloadavg())
    return (f"{model} (instruction sets: {sets}; the fastest path the processor runs is "
            f"{processor_levels()[-1]}), {os.cpu_count()} cores, {memory} memory, {platform.system()} "
            f"{platform.release()}; load average at the start {load}")


def kept_remote_section():
    """The remote archives' section that bench/remote.py writes, kept as it is."""
    results = HERE / "RESULTS.md"
    old = results.read_text(encoding="utf-8") if results.exists() else ""
    start = old.find("## Remote archives")
    if start < 0:
        return []
    end = old.find("\n## ", start + 1)
    return [old[start:end if end >= 0 else len(old)].rstrip("\n"), ""]


def write_results(speed, tool, tree, stamp, elapsed, build, rounds, load):
    figures = speed + tool + tree
    notes = [f"{f.label}: {f.note}." for f in figures if f.note]
    icu = first_line(["pkg-config", "--modversion", "icu-uc"])
    text = [
        "# Benchmark results",
        "",
        "Latest run of `./dev bench` (`bench/run.py`) on the code of its commit. Each ratio is our time",
        "divided by the baseline's time in the same run (lower is better); the Goal column gives the",
        "ratio each figure is to reach, and Met whether it did. Rows without a goal are for information.",
        f"Each side ran {rounds} round{'s' if rounds != 1 else ''}, ours and the baselines alternating; "
        "the median round counts, and ± gives half the range of the rounds as a share of it.",
        "Whole-process figures time the process from start to exit with its output on /dev/null, ours",
        "and the baselines alike; what each printed is compared in runs of their own. Rows per",
        "instruction-set path run the same code with KESTREL_SIMD set, or one implementation directly.",
        "",
        f"- Machine: {load}",
        f"- Date: {datetime.datetime.now().astimezone().strftime('%Y-%m-%d %H:%M %Z')}",
        f"- Tools: Python {platform.python_version()}, {first_line(['tar', '--version'])}, "
        f"{first_line(['bsdtar', '--version'])}, {first_line(['gzip', '--version'])}, "
        f"{first_line(['pigz', '--version'])}, ICU {icu}, "
        f"zlib {zlib.ZLIB_RUNTIME_VERSION}",
        f"- Data: {stamp['text_bytes'] / MIB:.1f} MiB mixed-script text ({stamp['non_ascii']:.0%} of its bytes "
        f"outside ASCII, every line made afresh), about {TEXT_BYTES // MIB} MiB of ASCII text, the mixed text's gzip "
        f"file, a {MEMBERS}-member archive of members up to {MEMBER_BYTES[1]} bytes, a "
        f"{stamp['big_bytes'] // MIB} MiB member",
        f"- Build: {build}",
        f"- Whole run: {elapsed:.0f} s",
        "",
        "## Streams, archive index and member reads",
        "",
        markdown_table(speed),
        "",
        "## The kestrel tool",
        "",
        markdown_table(tool),
        "",
        "## Compressed archives",
        "",
        f"A tar of {compressed.TREE_BYTES // MIB} MB of {', '.join(compressed.TREE_ROOTS)} (headers, sources, "
        "libraries) compressed by gzip -6, pzstd -p 4 and xz -T4 --block-size=1MiB; the decompressors write to "
        "/dev/null, the reads are timed inside their processes.",
        "",
        markdown_table(tree),
        "",
        "## Notes",
        "",
    ]
    text += [f"- {line}" for line in notes] or ["- Nothing to note."]
    text += ["", "## What limits the figures", "", LIMITS.strip(), ""]
    text += kept_remote_section()
    (HERE / "RESULTS.md").write_text("\n".join(text) + "\n", encoding="utf-8")
    return notes


# What a profile of the code showed about the figures; rewritten by hand after
# a run when the code changes.
LIMITS = """
From perf profiles of the benchmark binaries and the tool on this machine (AMD EPYC, AVX2, no
AVX-512; the AVX-512 paths compile but could not be run or measured here):

- Line reading, mixed-script text: the UTF-8 decoder (host/cvi18n utf8_fast_simd.hpp, one pass,
  AVX2) is about a third of the time; the listing of line feeds (kestrel::detail::ListUnit, SSE2
  and POPCNT, each unit looked at once) and the copy of each line into the caller's text are most
  of the rest, beside the kernel's copy of the file, which fgets pays as well.
- Line reading, ASCII text (perf of io_fgets(line), one core): the kernel's copy and the read
  calls about a fifth (fgets pays them too), io_fgets with the queue's take inlined 15%, copies
  (the pass-through of each 1 KiB chunk and of each line) 14%, the listing 10%, the decoder 8%.
  The chunk stays 1 KiB, as io_fread after io_fgets relies on.
- The in-process UTF-8 decoder is no longer bound by memory: the whole text in one call and
  1 MiB pieces in the caches run alike (AVX2 about 3.9 and 4.0 GB/s); validation is a little over
  a quarter of its AVX2 time. In the line reader's 1 KiB calls it makes about 3.3 GB/s (the
  padded last bytes of each call).
- The in-process UTF-16 encoder (host/cvi18n utf16_fast_simd.hpp) is bound by its work, not by
  memory: the whole text in one call and 1 MiB pieces in the caches run alike (AVX2 4.2 and 4.3
  GB/s, SSE4.1 3.1 and 3.1), where a copy of the output's 67.7 MB takes 8.7 ms and a read of the
  70.7 MB of UTF-16 4.7 ms. Of the AVX2 time, the validation of pairs a little ahead of the
  steps is about a sixth (5.0 GB/s without it) and the pairs about a tenth (the branch to the
  steps that hold surrogates, taken by 6% of them, mispredicted; 4.7 GB/s on the text with
  every pair replaced by a character of three bytes); the rest is the one step for every vector
  that is not ASCII alone (four table rows, two shuffles, four stores of 16 bytes).
- Open of 100000 members: the kernel's copy of the archive (also all of the pread floor's time)
  is about half; headers are checked in the scan buffer, ASCII names widened into one reused
  text, the sort skipped for keys in order, and the hash and the listing view built by the first
  query that needs them. What is left: the checksum's first touch of each header, the copy of
  each key into the index's pages, and the page faults of the index's new memory, which the
  floor's reused small blocks hardly pay from one round to the next.
- Reopen from a saved index: the checks of the mapped index (each key against the one before,
  every slot, every member; the checksum in a thread of its own) are most of its time; the
  fresh scan it is divided by got about 2.4 times faster, so the ratio rose with the reopen
  unchanged.
- Threads on one archive: the descriptor ids are a bit each in atomic words and archives already
  in the table are found without its lock; what sharing still costs is the id word, the
  kernel's reference count on the one open file, and readers moving between threads.
- gzip length asked in the middle: the count inflates the rest through ISA-L from the next
  deflate block boundary while the reads stay on zlib (so that damaged data gives exactly the
  bytes zlib gives); the rest is still inflated twice.
- kestrel cat --encoding UTF-8: validation and copy; the kernel's copies and the AVX2 validation
  (about 11%) are most of the time.
- Member reads against Python's tarfile: our reads are close to the native floor (a hash of the
  names and one pread of exactly each member); a tenth of tarfile's time is below the cost of one
  system call per member, which only a mapping of the archive could go under.
"""


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("build", type=Path, help="build folder with the benchmarks (build/release)")
    parser.add_argument("--data", type=Path, help="keep the generated inputs here and reuse them")
    parser.add_argument("--rounds", type=int, default=ROUNDS, help="rounds of measurement (default %(default)s)")
    args = parser.parse_args()
    if args.rounds < 1:
        parser.error("--rounds must be at least 1")

    # Every figure but those of saved indexes scans afresh, as it always did.
    os.environ["KESTREL_INDEX_CACHE"] = "off"
    started = time.perf_counter()
    load = machine()
    build = args.build.resolve()
    with tempfile.TemporaryDirectory(prefix="kestrel-bench-") as scratch_name:
        scratch = Path(scratch_name)
        folder = args.data.resolve() if args.data else scratch / "data"
        folder.mkdir(parents=True, exist_ok=True)
        stamp = generate(folder)
        if stamp["non_ascii"] < MIN_NON_ASCII:
            print(f"bench: the mixed text has only {stamp['non_ascii']:.0%} non-ASCII bytes", file=sys.stderr)
            return 1
        tree_stamp = compressed.generate(folder, progress)
        write_million_archive(folder)
        warm_page_cache(folder)
        measures, digests = collect(build, folder, scratch, args.rounds, tree_stamp)
        speed, tool, tree = figures_of(measures, digests, build, folder, stamp)
    elapsed = time.perf_counter() - started

    print(plain_table(speed + tool + tree))
    notes = write_results(speed, tool, tree, stamp, elapsed, args.build, args.rounds, load)
    for line in notes:
        print(f"note: {line}")
    print(f"bench: {elapsed:.0f} s; table written to {HERE / 'RESULTS.md'}", file=sys.stderr)
    return 1 if any(f.met is None and f.goal != "-" for f in speed + tool + tree) else 0


if __name__ == "__main__":
    sys.exit(main())
