#!/usr/bin/python3
"""Ranking beyond one call: texts per second of nerith.dask.rank on a
cluster of N worker processes against nerith.rank(jobs=N) and
nerith-rank -j N on the same texts, and rank_texts (texts in memory)
against rank (the same texts in files).

    bench/scale.py --build build              # the build's nerith, nerith-rank, module
    bench/scale.py --build build --quick      # a smoke run
    bench/scale.py --build build --separate   # workers started as dask-worker does on other machines

The corpus is made once under bench/out/scale/: five bases, each learnt
from a licence text of /usr/share/common-licenses, and short texts (50 to
1000 bytes, the length and place drawn from a fixed seed) cut from all of
the licence texts there, one file each. The Dask workers are separate
processes (distributed.LocalCluster, processes=True, one thread each),
started before the timing; with --separate, a dask-scheduler and
dask-worker processes started from the command line instead, as on other
machines, and the bases also shipped (ship=True: read by the client, sent
with the plugin, written to each worker's scratch directory). Dask is given
the paths as a column of a frame made from pandas (4 N partitions), and
also as a bag made from the list ("dask, bag"), whose every item Dask walks
through when the graph is submitted. nerith.rank and rank_texts run in a
process of their own, as nerith-rank does (the clusters' schedulers run in
this one, and their threads would compete for its GIL); a timed call there
is the call alone. A timed Dask run is the compute of a fresh graph, the bases' plugin registered with it, the frame gathered to the
client. A first round warms the workers up and is not counted; then the
runs of the cases are interleaved, one of each per round, and the median is
reported, with the CPU time per text of every process of each case and the
machine's load average (the machine is shared: compare the peers of the
same run).
"""

import argparse
import contextlib
import json
import os
import random
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
LICENCES = "/usr/share/common-licenses"
BASES = ["GPL-3", "Apache-2.0", "MPL-2.0", "Artistic", "GFDL-1.3"]
SEED = 24


def make_corpus(out, nerith_bin, ntexts):
    os.makedirs(out, exist_ok=True)
    names = [os.path.join(out, b) for b in BASES]
    for b, name in zip(BASES, names):
        if not os.path.exists(name + ".04"):
            subprocess.run([nerith_bin, "N", name], input=b"\n\n\n\n", check=True, stdout=subprocess.DEVNULL)
            subprocess.run([nerith_bin, "AS", name, os.path.join(LICENCES, b)], check=True,
                           stdout=subprocess.DEVNULL)
    tdir = os.path.join(out, f"texts{ntexts}")
    listing = os.path.join(out, f"texts{ntexts}.list")
    if not os.path.exists(listing):
        os.makedirs(tdir, exist_ok=True)
        sources = []
        for n in sorted(os.listdir(LICENCES)):
            p = os.path.join(LICENCES, n)
            if os.path.isfile(p) and not os.path.islink(p):
                with open(p, "rb") as f:
                    sources.append(f.read())
        rng = random.Random(SEED)
        paths = []
        for i in range(ntexts):
            src = rng.choice(sources)
            n = rng.randint(50, 1000)
            at = rng.randrange(max(1, len(src) - n))
            p = os.path.join(tdir, f"{i:06d}.txt")
            with open(p, "wb") as f:
                f.write(src[at:at + n])
            paths.append(p)
        with open(listing + ".part", "w") as f:
            f.write("".join(p + "\n" for p in paths))
        os.replace(listing + ".part", listing)
    with open(listing) as f:
        paths = f.read().split()
    return names, paths, listing


@contextlib.contextmanager
def separate_cluster(nworkers):
    """A scheduler and nworkers worker processes (one thread each) started
    as commands, each worker with a scratch directory of its own."""
    import distributed

    d = tempfile.mkdtemp(prefix="nerith-scale-")
    sched_file = os.path.join(d, "scheduler.json")
    procs = [subprocess.Popen(["dask-scheduler", "--no-dashboard", "--scheduler-file", sched_file, "--port", "0"],
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)]
    try:
        while not os.path.exists(sched_file):
            time.sleep(0.05)
        time.sleep(0.2)
        with open(sched_file) as f:
            address = json.load(f)["address"]
        for i in range(nworkers):
            procs.append(subprocess.Popen(
                ["dask-worker", address, "--nworkers", "1", "--nthreads", "1", "--no-dashboard",
                 "--local-directory", os.path.join(d, f"w{i}")],
                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
        client = distributed.Client(address, set_as_default=False)
        client.wait_for_workers(nworkers)
        yield client
        client.close()
    finally:
        for p in reversed(procs):
            p.terminate()
        for p in procs:
            p.wait()
        shutil.rmtree(d, ignore_errors=True)


def cpu_seconds(who=None):
    """The CPU time of this process (who None) or of its finished children."""
    import resource

    r = resource.getrusage(resource.RUSAGE_CHILDREN if who == "children" else resource.RUSAGE_SELF)
    return r.ru_utime + r.ru_stime


def workers_cpu(client):
    """The CPU seconds of every worker process of the client's cluster, summed."""
    return sum(client.run(cpu_seconds).values())


def run_peer(nerith, case, bases, paths, jobs):
    """One timed call of the module, its seconds and CPU seconds (every
    thread of this process) as a line of JSON."""
    if case == "rank_texts":
        texts = []
        for p in paths:
            with open(p, "rb") as f:
                texts.append((p, f.read()))
    c, t = time.process_time(), time.perf_counter()
    rows = nerith.rank(bases, paths, jobs=jobs) if case == "rank" else nerith.rank_texts(bases, texts, jobs=jobs)
    t, c = time.perf_counter() - t, time.process_time() - c
    print(json.dumps({"seconds": t, "cpu": c, "rows": len(rows)}))


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--build", default="build", help="the build directory (nerith, nerith-rank, python/)")
    ap.add_argument("--jobs", default="1,2,4,8,15", help="the numbers N of workers, comma-separated")
    ap.add_argument("--texts", type=int, default=20000)
    ap.add_argument("--runs", type=int, default=5)
    ap.add_argument("--quick", action="store_true", help="2000 texts, 2 runs, N = 1, 4")
    ap.add_argument("--separate", action="store_true",
                    help="workers started as dask-worker commands; shipped bases timed too")
    ap.add_argument("--peer", choices=("rank", "rank_texts"), help=argparse.SUPPRESS)
    args = ap.parse_args()
    if args.quick:
        args.texts, args.runs, args.jobs = 2000, 2, "1,4"
    build = os.path.abspath(args.build)
    sys.path.insert(0, os.path.join(build, "python"))
    os.environ["PYTHONPATH"] = os.path.join(build, "python") + os.pathsep + os.environ.get("PYTHONPATH", "")
    import nerith
    import dask.bag
    import dask.dataframe
    import distributed
    import pandas
    import nerith.dask

    rank_bin = os.path.join(build, "src", "rank", "nerith-rank")
    bases, paths, listing = make_corpus(os.path.join(HERE, "out", "scale"), os.path.join(build, "nerith"),
                                        args.texts)
    n = len(paths)
    jobs = [int(j) for j in args.jobs.split(",")]
    if args.peer:
        run_peer(nerith, args.peer, bases, paths, int(args.jobs))
        return
    table = pandas.DataFrame({"path": paths})
    small = pandas.DataFrame({"path": paths[:64]})

    print(f"bench/scale.py: {n} texts x {len(bases)} bases, {args.runs} runs, "
          f"{os.cpu_count()} cpus, nerith {nerith.__version__}, dask {dask.__version__}")
    results, cpu, loads = {}, {}, []

    def timed(key, fn, workers=None):
        c = cpu_seconds() + cpu_seconds("children") + (workers_cpu(workers) if workers else 0)
        t = time.perf_counter()
        out = fn()
        results.setdefault(key, []).append(time.perf_counter() - t)
        c = cpu_seconds() + cpu_seconds("children") + (workers_cpu(workers) if workers else 0) - c
        cpu.setdefault(key, []).append(c)
        return out

    def peer(case, j):
        # The module's calls run in a process of their own: the clusters'
        # schedulers live in this one, and their threads would take the GIL
        # from the call's handing out of rows.
        got = subprocess.run([sys.executable, os.path.abspath(__file__), "--peer", case, "--build", build,
                              "--jobs", str(j), "--texts", str(args.texts)],
                             check=True, capture_output=True, text=True)
        took = json.loads(got.stdout.splitlines()[-1])
        assert took["rows"] == n * len(bases)
        results.setdefault((case, j), []).append(took["seconds"])
        cpu.setdefault((case, j), []).append(took["cpu"])

    clusters = {}
    with contextlib.ExitStack() as stack:
        for j in jobs:
            if args.separate:
                clusters[j] = stack.enter_context(separate_cluster(j))
            else:
                cluster = stack.enter_context(distributed.LocalCluster(
                    n_workers=j, threads_per_worker=1, processes=True, dashboard_address=":0", silence_logs=50))
                clusters[j] = stack.enter_context(distributed.Client(cluster, set_as_default=False))
        for r in range(args.runs + 1):
            if r == 1:  # the first round warms the workers up (imports, page cache) and is not counted
                results.clear()
                cpu.clear()
                loads.clear()
            loads.append(os.getloadavg()[0])
            for j in jobs:
                timed(("cli", j), lambda: subprocess.run(
                    [rank_bin, "-q", "-f", "tsv", "-j", str(j), *sum((["-b", b] for b in bases), []), "-T", listing],
                    stdout=subprocess.DEVNULL, check=True))
                for case in ("rank", "rank_texts"):
                    peer(case, j)
                client = clusters[j]

                def on_dask(ship, bag=False):
                    # A column of a frame made from pandas: its partitions go
                    # to the scheduler whole. A bag made from the list goes
                    # item by item, which Dask walks through before any task
                    # runs.
                    if bag:
                        texts = dask.bag.from_sequence(paths, npartitions=4 * j)
                        frame = nerith.dask.rank(texts, bases, ship=ship, client=client)
                    else:
                        texts = dask.dataframe.from_pandas(table, npartitions=4 * j)
                        frame = nerith.dask.rank(texts, bases, column="path", paths=True, ship=ship, client=client)
                    return client.compute(frame).result()

                # What a compute costs whatever its size: 4 N texts, one a task.
                few = dask.dataframe.from_pandas(small.iloc[:4 * j], npartitions=4 * j)
                timed(("fixed", j), lambda: client.compute(
                    nerith.dask.rank(few, bases, column="path", paths=True, client=client)).result())
                frame = timed(("dask", j), lambda: on_dask(False), client)
                assert len(frame) == n * len(bases)
                frame = timed(("bag", j), lambda: on_dask(False, bag=True), client)
                assert len(frame) == n * len(bases)
                if args.separate:
                    frame = timed(("shipped", j), lambda: on_dask(True), client)
                    assert len(frame) == n * len(bases)
                    nerith.dask.release(client)
            loads.append(os.getloadavg()[0])

    def rate(key):
        return n / statistics.median(results[key])

    def per_text(key):  # CPU milliseconds per text, every process of the case
        return 1000 * statistics.median(cpu[key]) / n

    print(f"{'N':>3}  {'nerith-rank -j N':>17}  {'rank(jobs=N)':>13}  {'dask, N procs':>14}  "
          f"{'dask vs best':>12}  {'dask, bag':>10}  {'rank_texts':>11}  {'rank/rank_texts':>15}"
          + (f"  {'dask, shipped':>14}" if args.separate else ""))
    ok = True
    for j in jobs:
        best = max(rate(("cli", j)), rate(("rank", j)))
        slower = best / rate(("dask", j))
        texts_slower = rate(("rank", j)) / rate(("rank_texts", j))
        ok &= slower <= 1.15 and texts_slower <= 1.1
        print(f"{j:>3}  {rate(('cli', j)):>13.0f} t/s  {rate(('rank', j)):>9.0f} t/s  "
              f"{rate(('dask', j)):>10.0f} t/s  {slower:>11.2f}x  {rate(('bag', j)):>6.0f} t/s  "
              f"{rate(('rank_texts', j)):>7.0f} t/s  {texts_slower:>14.2f}x"
              + (f"  {rate(('shipped', j)):>10.0f} t/s" if args.separate else ""))
    print("CPU ms per text (every process of the case: for dask the workers and the client with its scheduler):")
    for j in jobs:
        print(f"{j:>3}  " + "  ".join(f"{k} {per_text((k, j)):.2f}" for k in ("cli", "rank", "rank_texts", "dask", "bag")))
    print("a compute of 4 N texts (one a task), seconds: "
          + ", ".join(f"N={j} {statistics.median(results[('fixed', j)]):.3f}" for j in jobs))
    print(f"load average (1 min) at the rounds' ends: min {min(loads):.1f}, median {statistics.median(loads):.1f}, "
          f"max {max(loads):.1f}")
    if args.separate:
        size = sum(os.path.getsize(b + s) for b in bases for s in (".msf", ".00", ".01", ".02", ".03", ".04"))
        print(f"shipped: {size} bytes of bases to each worker, once per rank() call")
    print("targets: dask within 1.15x of the better peer at every N; rank_texts within 1.1x of rank: "
          + ("met" if ok else "NOT met"))


if __name__ == "__main__":
    main()
