#!/usr/bin/python3
"""How icv.dask.convert scales: one local worker process against eight on a
1 GB set of files, both clusters started once and kept, the runs
interleaved (one warm-up each, not counted) and their medians compared.
Every run's outputs must be those of icvconv -j 1.

    taskset -c 0-9 /usr/bin/python3 bench/dask_bench.py

(eight workers, their scheduler and this driver on ten cores). Options:
--workers 1,8 --reps 5 --size 1G --chunk-bytes N --build DIR (the build
tree whose icv package and icvconv are measured) --dir DIR (where the
inputs and outputs go, 1 GB and about 1.4 GB, removed at the end).

The set: half its bytes in four large files, half in 2 MiB files, all the
Big5+ sample text repeated, converted to UTF-8. With the default plan the
large files are cut into ranges only on ten threads or more (each is then
more than a quarter above a thread's share); --chunk-bytes 16M cuts them
on any cluster. It lies in /dev/shm by default: every output
is synced to its disk before its rename, and on this machine's disk that
alone takes longer than the conversion, so the disk would be measured, not
the cluster; --dir gives a real disk or a network file system.
"""

import argparse
import hashlib
import os
import pathlib
import shutil
import statistics
import subprocess
import sys
import time

ROOT = pathlib.Path(__file__).resolve().parents[1]
SAMPLE = ROOT / "corpus" / "samples" / "fortunes.big5p"
FROM, TO = "BIG5+", "UTF-8"


def size_arg(text):
    units = {"K": 1 << 10, "M": 1 << 20, "G": 1 << 30}
    return int(text[:-1]) * units[text[-1].upper()] if text[-1].upper() in units else int(text)


def make_set(folder, size):
    folder.mkdir(parents=True)
    text = SAMPLE.read_bytes()
    small = 2 << 20
    files = [(f"large-{k}.big5p", size // 8) for k in range(4)]
    files += [(f"small-{k:04}.big5p", small) for k in range(size // 2 // small)]
    for name, length in files:
        with open(folder / name, "wb") as f:
            for _ in range(max(1, length // len(text))):
                f.write(text)
    return sorted(folder.iterdir())


def digests(paths):
    out = {}
    for p in paths:
        with open(p, "rb") as f:
            out[os.path.basename(p)] = hashlib.file_digest(f, "sha256").hexdigest()
    return out


def worker_cpu():
    """This process's user and system seconds, run on each worker."""
    t = os.times()
    return t.user, t.system


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--workers", default="1,8")
    parser.add_argument("--reps", type=int, default=5)
    parser.add_argument("--size", type=size_arg, default="1G")
    parser.add_argument("--chunk-bytes", type=size_arg, default=None)
    parser.add_argument("--dir", type=pathlib.Path, default=pathlib.Path("/dev/shm/icv-dask-bench"))
    parser.add_argument("--build", type=pathlib.Path, default=ROOT / "build")
    args = parser.parse_args()
    counts = [int(n) for n in args.workers.split(",")]

    # The workers are started after this, with this environment.
    package = str(args.build.resolve() / "python")
    sys.path.insert(0, package)
    os.environ["PYTHONPATH"] = os.pathsep.join(filter(None, [package, os.environ.get("PYTHONPATH")]))
    import distributed

    import icv.dask

    if args.dir.exists():
        sys.exit(f"{args.dir} exists: remove it, or give another --dir")
    clusters = {}
    try:
        inputs = make_set(args.dir / "in", args.size)
        total = sum(p.stat().st_size for p in inputs)
        print(
            f"{len(inputs)} files, {total / 1e6:.0f} MB, {FROM} to {TO}, "
            + (f"pieces of {args.chunk_bytes} bytes, " if args.chunk_bytes else "")
            + f"in {args.dir}, on CPUs {','.join(map(str, sorted(os.sched_getaffinity(0))))}"
        )
        out = args.dir / "out"
        out.mkdir()
        icvconv = str(args.build / "icvconv" / "icvconv")
        start = time.perf_counter()
        for p in inputs:
            subprocess.run([icvconv, "-j", "1", "-f", FROM, "-t", TO, "-o", str(out / p.name), str(p)], check=True)
        took = time.perf_counter() - start
        print(f"icvconv -j 1, one process a file, one after another: {took:.3f} s, {total / 1e6 / took:.0f} MB/s")
        expected = digests(out.iterdir())

        for n in counts:
            cluster = distributed.LocalCluster(
                n_workers=n, threads_per_worker=1, processes=True, dashboard_address=":0", silence_logs=40
            )
            clusters[n] = (cluster, distributed.Client(cluster, set_as_default=False))
        times = {n: [] for n in counts}
        cpu = {n: [] for n in counts}  # the workers' user and system seconds of each run
        for rep in range(args.reps + 1):
            for n, (_, client) in clusters.items():
                shutil.rmtree(out)
                out.mkdir()
                before = client.run(worker_cpu)
                start = time.perf_counter()
                results = icv.dask.convert(inputs, FROM, TO, out, client, chunk_bytes=args.chunk_bytes)
                took = time.perf_counter() - start
                after = client.run(worker_cpu)
                failed = [r.error for r in results if not r.ok]
                if failed:
                    sys.exit(f"{n} workers: {len(failed)} files failed: {failed[0]}")
                if digests(out.iterdir()) != expected:
                    sys.exit(f"{n} workers: the outputs differ from icvconv -j 1's")
                if rep:  # the first round warms up
                    times[n].append(took)
                    cpu[n].append([sum(after[w][i] - before[w][i] for w in after) for i in range(2)])
    finally:
        for cluster, client in clusters.values():
            client.close()
            cluster.close()
        shutil.rmtree(args.dir, ignore_errors=True)

    print(f"{'workers':>7}  {'median s':>8}  {'MB/s':>6}  {'user s':>6}  {'sys s':>6}  runs (s)")
    for n in counts:
        median = statistics.median(times[n])
        user, system = (statistics.median(c[i] for c in cpu[n]) for i in range(2))
        print(
            f"{n:>7}  {median:8.3f}  {total / 1e6 / median:6.0f}  {user:6.2f}  {system:6.2f}  "
            f"{' '.join(f'{t:.3f}' for t in times[n])}"
        )
    if len(counts) > 1:
        base, top = counts[0], counts[-1]
        ratio = statistics.median(times[base]) / statistics.median(times[top])
        print(f"{top} workers over {base}: {ratio:.2f}x; outputs identical to icvconv -j 1's in every run")


if __name__ == "__main__":
    main()
