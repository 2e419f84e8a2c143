#!/usr/bin/env python3
"""Benchmarks of archives on a web server: nginx on 127.0.0.1, its access log
counting the requests and the body bytes of each figure.

usage: python3 bench/remote.py BUILD_DIR [--data DIR] [--rounds N]

BUILD_DIR is a build with -DKESTREL_BUILD_BENCH=ON (./dev bench uses
build/release). The archive is generated under DIR/remote (kept between runs)
or in a temporary folder. The timed figure alternates our reads and curl's
over the same ranges, round by round, and takes the median of each side.
Rewrites the "Remote archives" section of bench/RESULTS.md. Exit status 0 when
every figure was measured, 1 when one could not be, 2 for a usage error.
"""

import argparse
import datetime
import os
import random
import socket
import statistics
import subprocess
import sys
import tarfile
import tempfile
import time
from pathlib import Path

HERE = Path(__file__).resolve().parent
MEMBERS = 20_000
MEMBER_BYTES = (1, 16_384)
ONE_MEMBER_BYTES = 60_000          # "one member of less than 64 KiB"
RANDOM_READS = 10_000
CONNECTIONS = 8
SAMPLE_SHARE = 0.01
READ_AHEAD = 16 * 1024
ROUNDS = 3
SEED = 20270102
GENERATOR_VERSION = 1
SECTION = "## Remote archives"


def make_archive(folder):
    """The archive and its member table (name, data offset, size), made once."""
    folder.mkdir(parents=True, exist_ok=True)
    archive, table, stamp = folder / "pack.tar", folder / "members.tsv", folder / "generated"
    if stamp.exists() and stamp.read_text() == str(GENERATOR_VERSION):
        return archive, load_table(table)
    rng = random.Random(SEED)
    with tarfile.open(archive, "w", format=tarfile.GNU_FORMAT) as tar:
        sizes = [rng.randint(*MEMBER_BYTES) for _ in range(MEMBERS)] + [ONE_MEMBER_BYTES]
        for i, size in enumerate(sizes):
            info = tarfile.TarInfo(f"d{i // 500:03d}/m{i:05d}.bin" if i < MEMBERS else "one/member.bin")
            info.size = size
            info.mtime = 1700000000
            tar.addfile(info, _Bytes(rng.randbytes(size)))
    with tarfile.open(archive) as tar, open(table, "w") as out:
        for member in tar.getmembers():
            out.write(f"{member.name}\t{member.offset_data}\t{member.size}\n")
    stamp.write_text(str(GENERATOR_VERSION))
    return archive, load_table(table)


class _Bytes:
    def __init__(self, data):
        self.data, self.at = data, 0

    def read(self, n=-1):
        n = len(self.data) - self.at if n < 0 else n
        chunk = self.data[self.at:self.at + n]
        self.at += len(chunk)
        return chunk


def load_table(table):
    rows = []
    for line in table.read_text().splitlines():
        name, offset, size = line.split("\t")
        rows.append((name, int(offset), int(size)))
    return rows


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Nginx:
    """nginx in the foreground from a configuration of its own, on 127.0.0.1."""

    def __init__(self, root):
        self.prefix = Path(tempfile.mkdtemp(prefix="kestrel-remote-bench-"))
        (self.prefix / "tmp").mkdir()
        self.port = free_port()
        p = self.prefix
        conf = f"""daemon off; master_process off;
error_log {p}/error.log warn; pid {p}/nginx.pid;
events {{ worker_connections 256; }}
http {{
  log_format counted '$uri "$http_range" $status $body_bytes_sent $connection';
  access_log {p}/access.log counted;
  client_body_temp_path {p}/tmp/body; proxy_temp_path {p}/tmp/proxy; fastcgi_temp_path {p}/tmp/fastcgi;
  uwsgi_temp_path {p}/tmp/uwsgi; scgi_temp_path {p}/tmp/scgi;
  default_type application/octet-stream; keepalive_requests 1000000;
  server {{ listen 127.0.0.1:{self.port}; root {root}; }}
}}
"""
        (p / "nginx.conf").write_text(conf)
        self.process = subprocess.Popen(["nginx", "-p", str(p), "-c", str(p / "nginx.conf"), "-e",
                                         str(p / "error.log")])
        for _ in range(250):
            try:
                socket.create_connection(("127.0.0.1", self.port), timeout=1).close()
                return
            except OSError:
                time.sleep(0.02)
        self.stop()
        raise RuntimeError("nginx did not start: " + (p / "error.log").read_text())

    def url(self, path):
        return f"http://127.0.0.1:{self.port}{path}"

    def log(self):
        path = self.prefix / "access.log"
        if not path.exists():
            return []
        rows = []
        for line in path.read_text().splitlines():
            uri, rng, status, size, connection = line.split(" ")
            rows.append((uri, rng, int(status), int(size), int(connection)))
        return rows

    def stop(self):
        self.process.terminate()
        try:
            self.process.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()


def run_ours(tool, nginx, args, index_folder=None):
    """Runs the bench program; the log rows of its open, of its reads, and its last output line."""
    env = dict(os.environ)
    env.pop("KESTREL_INDEX_CACHE", None)
    if index_folder is not None:
        env["KESTREL_INDEX_CACHE"] = str(index_folder)
    time.sleep(0.05)  # the log line of the last request before
    start = len(nginx.log())
    process = subprocess.Popen([str(tool)] + args, stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True,
                               env=env)
    if process.stdout.readline().strip() != "indexed":
        process.kill()
        raise RuntimeError(f"{tool} could not open the archive")
    time.sleep(0.05)  # the log line of the open's last request
    mark = len(nginx.log())
    out, _ = process.communicate("go\n", timeout=600)
    if process.returncode != 0:
        raise RuntimeError(f"{tool} {' '.join(args)} failed")
    time.sleep(0.05)  # the log line of the last request
    rows = nginx.log()
    return rows[start:mark], rows[mark:], out.strip().splitlines()[-1]


def run_curl(nginx, ranges, folder):
    """curl fetching the ranges over CONNECTIONS processes (one keep-alive connection each); seconds."""
    configs = []
    for c in range(CONNECTIONS):
        config = folder / f"curl-{c}.conf"
        entries = [f'url = "{nginx.url("/pack.tar")}"\nrange = "{offset}-{offset + size - 1}"\n'
                   f'output = "/dev/null"\n' for offset, size in ranges[c::CONNECTIONS]]
        config.write_text("next\n".join(entries))
        configs.append(config)
    start = time.perf_counter()
    processes = [subprocess.Popen(["curl", "-s", "--noproxy", "*", "-K", str(c)]) for c in configs]
    failed = [p.wait() for p in processes]
    elapsed = time.perf_counter() - start
    if any(failed):
        raise RuntimeError("curl failed")
    return elapsed


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build")
    parser.add_argument("--data")
    parser.add_argument("--rounds", type=int, default=ROUNDS)
    args = parser.parse_args()
    tool = Path(args.build) / "bench" / "kestrel_remote_bench"
    if not tool.exists():
        print(f"remote.py: {tool} is missing: build with -DKESTREL_BUILD_BENCH=ON", file=sys.stderr)
        return 2
    data = Path(args.data) if args.data else Path(tempfile.mkdtemp(prefix="kestrel-remote-data-"))
    archive, table = make_archive(data / "remote")
    work = Path(tempfile.mkdtemp(prefix="kestrel-remote-work-"))
    nginx = Nginx(archive.parent.resolve())
    rows = []
    try:
        rows = measure(tool, nginx, table, work, args.rounds)
    finally:
        nginx.stop()
    write_section(rows, archive.stat().st_size, args.rounds)
    for row in rows:
        print(" | ".join(row))
    return 0


def names_file(work, name, members):
    path = work / name
    path.write_text("".join(m[0] + "\n" for m in members))
    return path


def measure(tool, nginx, table, work, rounds):
    url = nginx.url("/pack.tar")
    rng = random.Random(SEED + 1)
    rows = []

    opening, listing, _ = run_ours(tool, nginx, ["list", url])
    rows.append(("requests for a listing without a saved index (open: first 4 KiB, one streaming scan; "
                 "list)", f"{len(opening)} + {len(listing)}", "-", "-", "-"))
    index_folder = work / "index-cache"
    run_ours(tool, nginx, ["list", url], index_folder)
    opening, listing, _ = run_ours(tool, nginx, ["list", url], index_folder)
    requests = len(opening) + len(listing)
    rows.append(("requests for a listing with a saved index (open: first 4 KiB; list)",
                 f"{len(opening)} + {len(listing)}", "-", "<= 2", "yes" if requests <= 2 else "no"))

    one = [m for m in table if m[2] == ONE_MEMBER_BYTES]
    _, reads, _ = run_ours(tool, nginx, ["read", url, str(names_file(work, "one.txt", one)), "1"])
    moved = sum(r[3] for r in reads)
    rows.append((f"requests for one member of {ONE_MEMBER_BYTES} bytes, index built", str(len(reads)), "-",
                 "1", "yes" if len(reads) == 1 else "no"))
    rows.append((f"bytes moved for it", str(moved), str(ONE_MEMBER_BYTES), f"<= {ONE_MEMBER_BYTES + READ_AHEAD}",
                 "yes" if moved <= ONE_MEMBER_BYTES + READ_AHEAD else "no"))

    sample = rng.sample(table, max(1, int(len(table) * SAMPLE_SHARE)))
    _, reads, _ = run_ours(tool, nginx, ["read", url, str(names_file(work, "sample.txt", sample)), "1"])
    moved, total = sum(r[3] for r in reads), sum(m[2] for m in sample)
    ratio = moved / total
    rows.append((f"bytes moved for a random 1% sample ({len(sample)} members) vs their total size",
                 str(moved), str(total), "<= 1.10", f"{ratio:.3f}, " + ("yes" if ratio <= 1.1 else "no")))

    picks = [rng.choice(table) for _ in range(RANDOM_READS)]
    names = names_file(work, "random.txt", picks)
    ranges = [(m[1], m[2]) for m in picks]
    ours, theirs, connections = [], [], 0
    for r in range(rounds):
        order = [0, 1] if r % 2 == 0 else [1, 0]
        for side in order:
            if side == 0:
                _, reads, line = run_ours(tool, nginx, ["read", url, str(names), str(CONNECTIONS)])
                ours.append(float(line.split()[1]) / 1000)
                connections = len({r[4] for r in reads})
            else:
                theirs.append(run_curl(nginx, ranges, work))
    a, b = statistics.median(ours), statistics.median(theirs)
    rows.append((f"{RANDOM_READS} random member reads over {CONNECTIONS} threads ({connections} connections) vs "
                 f"curl fetching the same ranges over {CONNECTIONS} connections",
                 f"{a * 1000:.0f} ms (spread {min(ours) * 1000:.0f}-{max(ours) * 1000:.0f})",
                 f"{b * 1000:.0f} ms (spread {min(theirs) * 1000:.0f}-{max(theirs) * 1000:.0f})",
                 "<= 1.50", f"{a / b:.2f}, " + ("yes" if a / b <= 1.5 else "no")))
    return rows


def machine():
    """The processor, its vector instruction sets and its cores."""
    cpu, flags = "unknown processor", set()
    try:
        for line in open("/proc/cpuinfo"):
            if line.startswith("model name"):
                cpu = line.split(":", 1)[1].strip()
            elif line.startswith("flags"):
                flags = set(line.split(":", 1)[1].split())
    except OSError:
        pass
    sets = [name for name in ("sse4_1", "avx2") if name in flags]
    sets.append("AVX-512" if any(f.startswith("avx512") for f in flags) else "no AVX-512")
    return f"{cpu} ({', '.join(sets)}), {os.cpu_count()} cores"


def write_section(rows, archive_bytes, rounds):
    text = [SECTION, "",
            f"Latest run of `bench/remote.py` ({datetime.datetime.now(datetime.timezone.utc):%Y-%m-%d %H:%M} UTC): "
            f"nginx on 127.0.0.1, requests and bytes counted from its access log. Machine: {machine()}. "
            f"Archive: {MEMBERS} members of {MEMBER_BYTES[0]}-{MEMBER_BYTES[1]} bytes and one of "
            f"{ONE_MEMBER_BYTES}, {archive_bytes / 2**20:.0f} MiB. The timed figure is the median of {rounds} "
            "rounds a side, ours (the reads alone, after the open, each member through lfopen, lfread and "
            "lfclose) and curl's (whole processes, one a connection, each fetching its share of the ranges "
            "over one keep-alive connection) alternating. The transfer code has no vector paths: one row "
            "serves every instruction-set level.", "",
            "| Figure | Ours | Baseline | Goal | Met |", "|---|---|---|---|---|"]
    text += ["| " + " | ".join(row) + " |" for row in rows]
    results = HERE / "RESULTS.md"
    old = results.read_text() if results.exists() else "# Benchmark results\n"
    start = old.find(SECTION)
    if start < 0:
        new = old.rstrip("\n") + "\n\n" + "\n".join(text) + "\n"
    else:
        end = old.find("\n## ", start + len(SECTION))
        new = old[:start] + "\n".join(text) + "\n" + (old[end:] if end >= 0 else "")
    results.write_text(new)


if __name__ == "__main__":
    sys.exit(main())
