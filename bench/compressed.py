"""The compressed-archive figures of bench/run.py: a tar of a real tree (the
machine's headers and libraries, about 250 MB) compressed by gzip -6, pzstd
and xz -T4 --block-size=1MiB, made once per data folder.

Figures: the first open (index and seek points, as a whole process) against
each format's own decompressor writing to /dev/null; the seek points' size
against the decompressed size; 200 random member reads through io_fopen in
one process against a zran-style reader at a 1 MiB span (bench/ZranReads.cpp);
kestrel cat of the last member with a saved index against tar -xzOf, both
whole processes.
"""

import json
import os
import random
import subprocess
import tarfile
import time
from pathlib import Path

MIB = 1024 * 1024
TREE_BYTES = 250 * MIB
# Headers and sources first, then libraries, until the tree is big enough.
TREE_ROOTS = ("/usr/include", "/usr/lib/x86_64-linux-gnu")
TREE = "tree.tar"
READS = "tree-reads.txt"
STAMP = "tree.json"
READ_COUNT = 200
SEED = 2121
TREE_VERSION = 1
ARCHIVES = {
    "gzip": ("tree.tar.gz", ["gzip", "-6", "-n", "-c"], ["gzip", "-dc"]),
    "zstd": ("tree.tar.zst", ["pzstd", "-q", "-p", "4", "-c"], ["zstd", "-dc"]),
    "xz": ("tree.tar.xz", ["xz", "-T4", "--block-size=1MiB", "-c"], ["xz", "-dc"]),
}
SEEK_DATA_GOAL = 0.01


def tree_files():
    """Regular files under the roots, in a fixed order, up to TREE_BYTES."""
    chosen, total = [], 0
    for root in TREE_ROOTS:
        for path in sorted(Path(root).rglob("*")):
            if total >= TREE_BYTES:
                return chosen
            if path.is_file() and not path.is_symlink():
                chosen.append(str(path)[1:])
                total += path.stat().st_size
    return chosen


def generate(folder, progress):
    """Makes the tree's tar, its compressed copies and the reads list, unless
    folder already holds them."""
    stamp_file = folder / STAMP
    wanted = {"bytes": TREE_BYTES, "reads": READ_COUNT, "seed": SEED, "version": TREE_VERSION}
    files = [TREE, READS] + [name for name, _, _ in ARCHIVES.values()]
    if stamp_file.exists():
        stamp = json.loads(stamp_file.read_text())
        if stamp.get("wanted") == wanted and all((folder / n).exists() for n in files):
            return stamp
    progress(f"making a tar of {TREE_BYTES // MIB} MB of {', '.join(TREE_ROOTS)} and its compressed copies")
    listing = folder / "tree-files.txt"
    listing.write_text("".join(f + "\n" for f in tree_files()))
    subprocess.run(["tar", "-C", "/", "-cf", str(folder / TREE), "-T", str(listing)], check=True,
                   stderr=subprocess.DEVNULL)
    for name, compress, _ in ARCHIVES.values():
        with open(folder / TREE, "rb") as source, open(folder / name, "wb") as out:
            subprocess.run(compress, stdin=source, stdout=out, check=True)
    with tarfile.open(folder / TREE) as tar:
        members = [m for m in tar.getmembers() if m.isfile() and "\t" not in m.name and "\n" not in m.name]
    picked = random.Random(SEED).sample(members, READ_COUNT)
    (folder / READS).write_text("".join(f"{m.offset_data}\t{m.size}\t{m.name}\n" for m in picked))
    stamp = {"wanted": wanted, "tree_bytes": (folder / TREE).stat().st_size, "last": members[-1].name,
             "last_bytes": members[-1].size}
    stamp_file.write_text(json.dumps(stamp))
    return stamp


def to_null(command, env=None):
    """A whole process with its standard output on /dev/null; ms from start to exit."""
    start = time.perf_counter()
    done = subprocess.run(command, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, env=env)
    elapsed = (time.perf_counter() - start) * 1e3
    if done.returncode != 0:
        tail = done.stderr.decode(errors="replace").strip().splitlines()[-1:] or [""]
        raise RuntimeError(f"{Path(command[0]).name} exit status {done.returncode}: {tail[0]}")
    return elapsed, {}


def json_run(command):
    done = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    if done.returncode != 0:
        raise RuntimeError(done.stderr.strip().splitlines()[-1:] or f"exit status {done.returncode}")
    return json.loads(done.stdout)


def reads(command):
    """A process of random reads: its mean read as the time, the rest as counters."""
    result = json_run(command)
    return result["mean_ms"], result


def steps(build, folder, stamp):
    """name -> function giving (ms, counters), each run once a round."""
    bench = build / "bench"
    tool = str(build / "tools" / "kestrel")
    out = {}
    for fmt, (name, _, decompress) in ARCHIVES.items():
        archive = str(folder / name)
        out[f"open {fmt}"] = lambda a=archive: to_null([str(bench / "kestrel_open_archive"), a])
        out[" ".join(decompress)] = lambda d=decompress, a=archive: to_null(d + [a])
    gz = str(folder / ARCHIVES["gzip"][0])
    out["compressed reads"] = lambda: reads([str(bench / "kestrel_compressed_reads"), gz, str(folder / READS)])
    out["zran reads"] = lambda: reads([str(bench / "zran_reads"), gz, str(folder / READS)])
    # The saved index lives in a folder of the data's own, made by one run
    # before the timed ones.
    cache = dict(os.environ, KESTREL_INDEX_CACHE=str(folder / "index-cache"))
    cat_last = [tool, "cat", f"{gz}#{stamp['last']}"]
    to_null(cat_last, cache)
    out["kestrel cat last"] = lambda: to_null(cat_last, cache)
    out["tar -xzOf last"] = lambda: to_null(["tar", "-xzOf", gz, stamp["last"]])
    return out


def seek_data(build, folder):
    """The seek points' size over the decompressed size, for each format."""
    ratios = {}
    for fmt, (name, _, _) in ARCHIVES.items():
        result = json_run([str(build / "bench" / "kestrel_compressed_reads"), "--seek-data", str(folder / name)])
        ratios[fmt] = (result["seek_bytes"], result["uncompressed"], result["points"])
    return ratios


def stamp_last_mib(stamp):
    return f"{stamp['last_bytes'] / MIB:.1f} MiB" if stamp else "the last member"


def figures(measures, build, folder, stamp, ratio_figure, Figure):
    get = measures.get_measure
    stamp = stamp or json.loads((folder / STAMP).read_text())
    rows = []
    for fmt, (_, _, decompress) in ARCHIVES.items():
        rows.append(ratio_figure(f"first open of the tree's .tar ({fmt}) vs {' '.join(decompress)} > /dev/null",
                                 get(f"open {fmt}"), get(" ".join(decompress)), 1.1))
    try:
        for fmt, (seek, size, points) in seek_data(build, folder).items():
            ratio = seek / size
            rows.append(Figure(f"seek data vs decompressed size ({fmt}, {points} points)",
                               f"{seek / MIB:.2f} MiB ({ratio:.3%})",
                               f"{size / MIB:.0f} MiB", ratio, f"<= {SEEK_DATA_GOAL:.2f}", ratio <= SEEK_DATA_GOAL))
    except Exception as error:
        rows.append(Figure("seek data vs decompressed size", "failed", "-", None, "<= 0.01", None, str(error)))

    def same_bytes(ours, baseline):
        if ours.counters.get("bytes") != baseline.counters.get("bytes"):
            return f"bytes {ours.counters.get('bytes')} against {baseline.counters.get('bytes')}"
        return None

    ours, zran = get("compressed reads"), get("zran reads")
    rows.append(ratio_figure(f"{READ_COUNT} random member reads via io_fopen (.tar.gz), mean, vs zran at 1 MiB",
                             ours, zran, 0.5, check=same_bytes))
    worst = ours.counters.get("worst_ms")
    if worst is not None:
        rows.append(Figure(f"worst of the {READ_COUNT} member reads (.tar.gz)", f"{worst:.2f} ms",
                           f"{zran.counters.get('worst_ms', 0):.2f} ms (zran)", None, "<= 2 ms", worst <= 2.0))
    rows.append(ratio_figure(f"kestrel cat ARCHIVE.tar.gz#last-member ({stamp_last_mib(stamp)}), saved index, "
                             "vs tar -xzOf", get("kestrel cat last"), get("tar -xzOf last"), 0.02))
    return rows
