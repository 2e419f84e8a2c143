#!/usr/bin/env python3
"""Runs kestrel's benchmarks against the tools a user would pick instead.

usage: python3 bench/run.py BUILD_DIR [--data DIR]

BUILD_DIR is a build with -DKESTREL_BUILD_BENCH=ON (./dev bench uses
build/release). The input files are generated in a temporary folder, or in DIR
with --data, where they are kept and reused by later runs. Every figure is a
ratio of our time to a baseline's time measured in the same run (lower is
better), so a noisy machine still compares like with like.

Prints one table and rewrites bench/RESULTS.md with it and the machine it ran
on. Exit status 0 when every figure was measured (whether or not its goal was
met), 1 when some figure could not be run or gave a wrong result, 2 for a usage
error.
"""

import argparse
import datetime
import gzip
import io
import json
import os
import platform
import random
import subprocess
import sys
import tarfile
import tempfile
import time
from dataclasses import dataclass, field
from pathlib import Path

MIB = 1024 * 1024
TEXT_BYTES = 64 * MIB
LINE_CHARS = (72, 88)          # a line's length is drawn from this range
LINE_POOL = 20_000             # distinct lines; far more than gzip's window holds
MEMBERS = 100_000
MEMBERS_PER_FOLDER = 1_000
MEMBER_BYTES = (0, 2_048)      # "small members": at most four data blocks
MEMBER_READS = 10_000
SEED = 20240501
GZIP_LEVEL = 6                 # gzip's own default

# Google Benchmark repetitions; the fastest counts. They are interleaved at random
# with those of the other benchmarks of the same binary, so that a busy spell of
# the machine falls on both sides of a figure rather than on one.
REPETITIONS = 7
BASELINE_RUNS = 3              # runs of each external baseline; the fastest counts
MEMORY_RUNS = 3                # fresh processes per memory measurement; the least counts

INDEX_BYTES_PER_MEMBER = 200   # the memory goal, besides the name itself
UTF16_BYTES_PER_UNIT = 2       # member names are kept as UTF-16 keys

TEXT = "text.txt"
GZIP_TEXT = "text.txt.gz"
ARCHIVE = "members.tar"
MEMBER_LIST = "members.txt"
STAMP = "generated.json"

HERE = Path(__file__).resolve().parent

# Words for the text: mostly ASCII, with Latin-1, Greek, Cyrillic and CJK words
# so that the decoder meets two-, three- and four-byte sequences.
WORDS = ("the of and to in is that for it as with was on be by this are from at or an have not "
         "stream archive member index header block length offset folder library reader decoder "
         "buffer queue line text value table entry chunk source result status record format "
         "café naïve über façade Straße déjà señor smörgåsbord crème brûlée "
         "λόγος αρχείο ροή κείμενο данные поток строка файл "
         "文字 流 档案 行 読み込み ファイル 圧縮 😀 𝄞").split()


@dataclass
class Measure:
    """One side of a figure: a time in milliseconds or a failure, and what it counted."""
    ms: float = None
    error: str = None
    counters: dict = field(default_factory=dict)


@dataclass
class Figure:
    label: str
    ours: str
    baseline: str
    ratio: float
    goal: str
    met: bool
    note: str = None
    detail: str = None

    @property
    def verdict(self):
        if self.met is None:
            return "not run"
        return "yes" if self.met else "no"


def progress(text):
    print(f"bench: {text}", file=sys.stderr, flush=True)


# ---------------------------------------------------------------------------
# Data


def make_line_pool(rng):
    pool = []
    for _ in range(LINE_POOL):
        target = rng.randint(*LINE_CHARS)
        words = []
        length = -1
        while length < target:
            word = rng.choice(WORDS)
            words.append(word)
            length += len(word) + 1
        pool.append((" ".join(words) + "\n").encode("utf-8"))
    return pool


def write_text(folder, rng):
    """Writes about TEXT_BYTES of UTF-8 lines; gives the number of lines."""
    pool = make_line_pool(rng)
    lines = 0
    size = 0
    with open(folder / TEXT, "wb") as out:
        while size < TEXT_BYTES:
            batch = rng.choices(pool, k=10_000)
            chunk = b"".join(batch)
            out.write(chunk)
            size += len(chunk)
            lines += len(batch)
    return lines


def write_gzip(folder):
    with open(folder / TEXT, "rb") as source, \
            gzip.open(folder / GZIP_TEXT, "wb", compresslevel=GZIP_LEVEL) as target:
        while block := source.read(MIB):
            target.write(block)


def member_name(number):
    return f"lib/pkg{number // MEMBERS_PER_FOLDER:03d}/module{number:06d}.m"


def write_archive(folder, rng):
    """Writes a ustar archive of MEMBERS small files in folders; gives the names."""
    blob = rng.randbytes(MIB)
    names = []
    with tarfile.open(folder / ARCHIVE, "w", format=tarfile.USTAR_FORMAT) as archive:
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


def generate(folder):
    """Makes every input file unless folder already holds this generator's output."""
    stamp_file = folder / STAMP
    wanted = {"text_bytes": TEXT_BYTES, "members": MEMBERS, "reads": MEMBER_READS, "seed": SEED}
    if stamp_file.exists():
        stamp = json.loads(stamp_file.read_text())
        if stamp.get("wanted") == wanted and all((folder / n).exists() for n in (TEXT, GZIP_TEXT, ARCHIVE)):
            progress(f"reusing the data in {folder}")
            return stamp
    rng = random.Random(SEED)
    progress(f"generating {TEXT_BYTES // MIB} MiB of text, its .gz and a {MEMBERS}-member archive in {folder}")
    lines = write_text(folder, rng)
    write_gzip(folder)
    names = write_archive(folder, rng)
    picked = rng.sample(names, MEMBER_READS)
    (folder / MEMBER_LIST).write_text("".join(name + "\n" for name in picked), encoding="utf-8")
    stamp = {
        "wanted": wanted,
        "lines": lines,
        "text_bytes": (folder / TEXT).stat().st_size,
        "mean_name_units": sum(len(n) for n in names) / len(names),
    }
    stamp_file.write_text(json.dumps(stamp))
    return stamp


def warm_page_cache(folder):
    """Reads every input once, so that no figure pays for the first read from disk."""
    for name in (TEXT, GZIP_TEXT, ARCHIVE, MEMBER_LIST):
        with open(folder / name, "rb") as f:
            while f.read(16 * MIB):
                pass


# ---------------------------------------------------------------------------
# Measurements


def to_ms(value, unit):
    return value * {"ns": 1e-6, "us": 1e-3, "ms": 1.0, "s": 1e3}[unit]


def run_google_benchmark(binary, folder, scratch):
    """Runs one benchmark binary; gives a Measure per benchmark name.

    The fastest repetition counts. A binary that is missing, crashes or exits
    with an error gives a Measure with an error for every name it was to run.
    """
    out = scratch / (binary.name + ".json")
    if not binary.exists():
        return {}, f"{binary} not built"
    command = [str(binary), f"--data={folder}", f"--benchmark_repetitions={REPETITIONS}",
               "--benchmark_enable_random_interleaving=true",
               f"--benchmark_out={out}", "--benchmark_out_format=json"]
    done = subprocess.run(command, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    if done.returncode != 0:
        reason = f"signal {-done.returncode}" if done.returncode < 0 else f"exit status {done.returncode}"
        tail = done.stderr.strip().splitlines()[-1:] or [""]
        return {}, f"{binary.name} failed ({reason}) {tail[0]}".strip()
    results = {}
    for entry in json.loads(out.read_text())["benchmarks"]:
        if entry.get("run_type", "iteration") != "iteration":
            continue
        name = entry.get("run_name", entry["name"]).split("/")[0]
        measure = results.setdefault(name, Measure())
        if entry.get("error_occurred") or entry.get("skipped"):
            measure.error = entry.get("error_message") or entry.get("skip_message") or "skipped"
            continue
        ms = to_ms(entry["real_time"], entry.get("time_unit", "ns"))
        if measure.ms is None or ms < measure.ms:
            measure.ms = ms
            measure.counters = {k: v for k, v in entry.items() if isinstance(v, (int, float))}
    return results, None


def best_of(runs, action):
    """The fastest of runs calls of action, in milliseconds, and action's last result."""
    best = None
    result = None
    for _ in range(runs):
        start = time.perf_counter()
        result = action()
        elapsed = (time.perf_counter() - start) * 1e3
        best = elapsed if best is None else min(best, elapsed)
    return best, result


def measure_external(label, action):
    try:
        ms, result = best_of(BASELINE_RUNS, action)
        return Measure(ms=ms, counters=result or {})
    except Exception as error:  # a baseline that fails is reported, not fatal
        return Measure(error=f"{label}: {error}")


def gnu_tar_list(archive):
    done = subprocess.run(["tar", "-tf", str(archive)], stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    if done.returncode != 0:
        raise RuntimeError(done.stderr.decode(errors="replace").strip())
    return {"entries": done.stdout.count(b"\n")}


def python_index(archive):
    with tarfile.open(archive) as tar:
        members = tar.getmembers()
    return {"members": sum(1 for m in members if m.isfile())}


def python_reads(archive, names):
    """Indexes once, then times extractfile on each name (best of a few passes).

    The names are looked up in a dict built from getmembers, as a user would:
    tarfile's own getmember searches its list from the end for every name.
    """
    with tarfile.open(archive) as tar:
        index = {m.name: m for m in tar.getmembers()}

        def read_all():
            total = 0
            for name in names:
                total += len(tar.extractfile(index[name]).read())
            return {"members": len(names), "bytes": total}

        return measure_external("tarfile extractfile", read_all)


def peak_rss(binary, archive, baseline):
    """The least peak resident size of MEMORY_RUNS fresh processes, in bytes."""
    command = [str(binary)] + (["--baseline"] if baseline else []) + [str(archive)]
    peaks = []
    for _ in range(MEMORY_RUNS):
        done = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        if done.returncode != 0:
            reason = done.stderr.strip().replace(str(binary), binary.name) or f"exit status {done.returncode}"
            raise RuntimeError(reason)
        peaks.append(json.loads(done.stdout)["peak_rss_bytes"])
    return min(peaks)


# ---------------------------------------------------------------------------
# Figures


def ratio_figure(label, ours, baseline, limit, strict=False, check=None):
    """A figure whose ratio ours/baseline meets its goal when at most limit
    (below limit when strict). check(ours, baseline) gives a text when the two
    sides did not do the same work."""
    goal = f"{'<' if strict else '<='} {limit:.2f}"
    if ours.error or baseline.error or ours.ms is None or baseline.ms is None:
        reason = ours.error or baseline.error or "no result"
        return Figure(label, show_ms(ours), show_ms(baseline), None, goal, None, reason)
    ratio = ours.ms / baseline.ms
    met = ratio < limit if strict else ratio <= limit
    wrong = check(ours, baseline) if check else None
    if wrong:
        return Figure(label, show_ms(ours), show_ms(baseline), ratio, goal, None, f"wrong result: {wrong}")
    return Figure(label, show_ms(ours), show_ms(baseline), ratio, goal, met)


def show_ms(measure):
    if measure.error or measure.ms is None:
        return "failed"
    return f"{measure.ms:.1f} ms"


def same_counter(name, expected=None):
    def check(ours, baseline):
        got = ours.counters.get(name)
        want = expected if expected is not None else baseline.counters.get(name)
        if got is None or want is None or int(got) != int(want):
            return f"{name} {got} against {want}"
        return None
    return check


def memory_figure(binary, folder, stamp):
    name_bytes = stamp["mean_name_units"] * UTF16_BYTES_PER_UNIT
    budget = INDEX_BYTES_PER_MEMBER + name_bytes
    label = "6 index memory per member"
    goal = "< 1.00"
    shown_budget = f"{budget:.0f} B ({INDEX_BYTES_PER_MEMBER} + name {name_bytes:.0f})"
    try:
        without = peak_rss(binary, folder / ARCHIVE, baseline=True)
        with_index = peak_rss(binary, folder / ARCHIVE, baseline=False)
    except Exception as error:
        return Figure(label, "failed", shown_budget, None, goal, None, str(error))
    per_member = (with_index - without) / MEMBERS
    figure = Figure(label, f"{per_member:.0f} B", shown_budget, per_member / budget, goal, per_member < budget)
    figure.detail = f"peak resident size {without / MIB:.1f} MiB without the index, {with_index / MIB:.1f} MiB with it"
    return figure


# Where a goal is missed, what limits it, as far as a profile of the code shows.
LIMITS = {
    "1 line reading vs fgets":
        "on this mixed-script text the decoding alone (ICU's u_strFromUTF8WithSub inside host/cvi18n "
        "stream_codecvt_string_to_ustring::convert, about 13 instructions per byte) costs several times "
        "the whole fgets floor, which does not decode at all; the queue, the line search and the copy "
        "of each line add about a fifth. On plain ASCII text, which the decoder widens sixteen bytes at "
        "a time, the ratio is about 2.2.",
    "1 line reading vs getline+ICU":
        "the decoding is the same ICU work on both sides; what remains is the queue, the line search "
        "(MCTT_iostream::io_fgets over CharQueue) and one allocation per returned line.",
    "2 io_fread plain vs fread": "io_fread hands each request straight to fread; a gap is call overhead or noise.",
    "2 io_fread .gz vs gzread": "io_fread hands each request straight to gzread; a gap is call overhead or noise.",
    "3 io_flength .gz vs gzread to end":
        "io_flength (MCTT_iostream::gzipLength) decompresses the rest of the file in 64 KiB blocks and "
        "then seeks back with gzseek, which rewinds and decompresses again up to the former position.",
    "4 archive index vs tar -tf":
        "Open reads every 512-byte header block and builds a std::map of UTF-16 keys, each name "
        "converted to a platform path and its generic form.",
    "4 archive index vs tarfile":
        "Open reads every 512-byte header block and builds a std::map of UTF-16 keys, each name "
        "converted to a platform path and its generic form.",
    "6 index memory per member": "every member costs a std::map node with a UTF-16 key and two 64-bit offsets.",
}
LIMITS[f"5 {MEMBER_READS} member reads vs tarfile"] = (
    "each member costs one positioned read system call (pread of just its bytes, with the kernel's "
    "page-cache lookup and copy: about a third of the time) and one search of the ordered index "
    "(MCTT_TarFile::XFindLibFile: some 17 scattered std::map nodes with UTF-16 keys, about a third). "
    "A hashed index beside the ordered one was tried: it cut this figure by about a quarter but made "
    "Open about half again as slow and cost some 56 bytes more per member, so it was not kept. "
    "Reaching a tenth of tarfile's time would take a mapped archive file and a hashed index.")


def note_for(figure):
    if figure.met is None:
        return f"{figure.label}: not run or wrong: {figure.note}"
    if figure.met:
        return None
    return f"{figure.label}: goal missed (ratio {figure.ratio:.2f}, goal {figure.goal}); {LIMITS[figure.label]}"


def collect(build, folder, scratch, stamp):
    bench_dir = build / "bench"
    measures = {}
    failures = {}
    for binary in ("kestrel_bench_lines", "kestrel_bench_bytes", "kestrel_bench_gzip_length",
                   "kestrel_bench_archive"):
        progress(f"running {binary}")
        results, error = run_google_benchmark(bench_dir / binary, folder, scratch)
        measures.update(results)
        failures[binary] = error

    def get(binary, name):
        if failures[binary]:
            return Measure(error=failures[binary])
        return measures.get(name) or Measure(error=f"{name} did not run")

    archive = folder / ARCHIVE
    progress("timing tar -tf and Python's tarfile")
    tar_list = measure_external("tar -tf", lambda: gnu_tar_list(archive))
    py_index = measure_external("tarfile getmembers", lambda: python_index(archive))
    names = (folder / MEMBER_LIST).read_text(encoding="utf-8").split()
    try:
        py_reads = python_reads(archive, names)
    except Exception as error:
        py_reads = Measure(error=f"tarfile extractfile: {error}")

    lines = get("kestrel_bench_lines", "BM_LinesKestrelFgets")
    gzip_bytes = get("kestrel_bench_bytes", "BM_BytesKestrelGzip")
    text_lines = same_counter("lines", stamp["lines"])
    figures = [
        ratio_figure("1 line reading vs fgets", lines, get("kestrel_bench_lines", "BM_LinesCFgets"), 2.0,
                     check=text_lines),
        ratio_figure("1 line reading vs getline+ICU", lines, get("kestrel_bench_lines", "BM_LinesGetlineIcu"),
                     1.0, check=text_lines),
        ratio_figure("2 io_fread plain vs fread", get("kestrel_bench_bytes", "BM_BytesKestrelPlain"),
                     get("kestrel_bench_bytes", "BM_BytesCFread"), 1.05,
                     check=same_counter("bytes", stamp["text_bytes"])),
        ratio_figure("2 io_fread .gz vs gzread", gzip_bytes, get("kestrel_bench_bytes", "BM_BytesGzread"), 1.05,
                     check=same_counter("bytes", stamp["text_bytes"])),
        ratio_figure("3 io_flength .gz vs gzread to end", get("kestrel_bench_gzip_length", "BM_GzipLengthKestrel"),
                     get("kestrel_bench_gzip_length", "BM_GzipLengthGzread"), 1.10,
                     check=same_counter("bytes", stamp["text_bytes"])),
        ratio_figure("4 archive index vs tar -tf", get("kestrel_bench_archive", "BM_ArchiveOpen"), tar_list, 1.0,
                     strict=True),
        ratio_figure("4 archive index vs tarfile", get("kestrel_bench_archive", "BM_ArchiveOpen"), py_index, 1.0,
                     strict=True),
        ratio_figure(f"5 {MEMBER_READS} member reads vs tarfile", get("kestrel_bench_archive", "BM_MemberReads"),
                     py_reads, 0.10, check=same_counter("bytes")),
    ]
    progress("measuring the index's memory")
    figures.append(memory_figure(bench_dir / "kestrel_index_memory", folder, stamp))
    return figures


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


def machine():
    model = "unknown CPU"
    try:
        for line in Path("/proc/cpuinfo").read_text().splitlines():
            if line.startswith("model name"):
                model = line.split(":", 1)[1].strip()
                break
    except OSError:
        pass
    memory = "unknown"
    try:
        for line in Path("/proc/meminfo").read_text().splitlines():
            if line.startswith("MemTotal:"):
                memory = f"{int(line.split()[1]) / MIB:.1f} GiB"
                break
    except OSError:
        pass
    return f"{model}, {os.cpu_count()} cores, {memory} memory, {platform.system()} {platform.release()}"


def write_results(figures, elapsed, build):
    notes = [n for n in (note_for(f) for f in figures) if n]
    details = [f"{f.label}: {f.detail}." for f in figures if f.detail]
    text = [
        "# Benchmark results",
        "",
        "Latest run of `./dev bench` (`bench/run.py`). Each ratio is our time divided by the",
        "baseline's time in the same run (lower is better); for memory, our bytes per member",
        "divided by the budget.",
        "",
        f"- Machine: {machine()}",
        f"- Date: {datetime.datetime.now().astimezone().strftime('%Y-%m-%d %H:%M %Z')}",
        f"- Tools: Python {platform.python_version()}, "
        f"{subprocess.run(['tar', '--version'], stdout=subprocess.PIPE, text=True).stdout.splitlines()[0]}",
        f"- Build: {build}",
        f"- Whole run: {elapsed:.0f} s",
        "",
        markdown_table(figures),
        "",
        "## Notes",
        "",
    ]
    text += [f"- {line}" for line in details + notes] or ["- Every goal was met."]
    (HERE / "RESULTS.md").write_text("\n".join(text) + "\n", encoding="utf-8")
    return notes


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("build", type=Path, help="build folder with the benchmarks (build/release)")
    parser.add_argument("--data", type=Path, help="keep the generated inputs here and reuse them")
    args = parser.parse_args()

    started = time.perf_counter()
    with tempfile.TemporaryDirectory(prefix="kestrel-bench-") as scratch_name:
        scratch = Path(scratch_name)
        folder = args.data.resolve() if args.data else scratch / "data"
        folder.mkdir(parents=True, exist_ok=True)
        stamp = generate(folder)
        warm_page_cache(folder)
        figures = collect(args.build.resolve(), folder, scratch, stamp)
    elapsed = time.perf_counter() - started

    print(plain_table(figures))
    notes = write_results(figures, elapsed, args.build)
    for line in notes:
        print(f"note: {line}")
    print(f"bench: {elapsed:.0f} s; table written to {HERE / 'RESULTS.md'}", file=sys.stderr)
    return 1 if any(f.met is None for f in figures) else 0


if __name__ == "__main__":
    sys.exit(main())
