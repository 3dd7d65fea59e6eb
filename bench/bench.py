#!/usr/bin/env python3
"""Benchmark driver for nerith.

Prepares the corpora (cached in bench/out/corpus), then times every case over
several runs, round robin, so that the tool and its peers meet the same machine
state. Prints a table, writes it as CSV and checks the targets.

Normally started through bench/run, which builds the tool and the helpers first.
"""

import argparse
import csv
import datetime
import os
import platform
import random
import re
import shutil
import signal
import statistics
import string
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(HERE)

BASE = "fzb"  # base name of the fuzzybase inside a case's work directory
SEED = 20240611
CORPUS_VERSION = "1"  # bump when the corpora change
FEW_MB = 4.0  # the "few megabytes" of the memory target
D_PCT = "1"  # D and DP: mark the words below one percent of all occurrences
DEAD_PCT = "100"  # marks every word: the base for the opening scan alone


# ---------------------------------------------------------------- corpora


def write_atomic(path, data):
    tmp = path + ".tmp"
    with open(tmp, "wb") as f:
        f.write(data)
    os.replace(tmp, path)


def kjv_text():
    """The King James Bible as plain text, each line's leading blanks removed."""
    if shutil.which("bible") is None:
        sys.exit("bench: the 'bible' command is missing (Debian package bible-kjv); "
                 "bench/run installs it")
    raw = subprocess.run(["bible", "-l80", "gen1:1-rev22:21"], check=True,
                         stdout=subprocess.PIPE, stdin=subprocess.DEVNULL).stdout
    lines = raw.split(b"\n")
    if lines and lines[-1] == b"":
        lines.pop()
    return b"".join(line.lstrip(b" \t") + b"\n" for line in lines)


def synthetic(nwords, seed):
    """nwords distinct random words of 4 to 12 letters, 5 to 11 to a line.

    A quarter of them start with a capital, so that they spread over the
    fuzzybase's buckets. Returns (text, word list one per line)."""
    rng = random.Random(seed)
    lower = string.ascii_lowercase
    seen = set()
    words = []
    while len(words) < nwords:
        w = "".join(rng.choices(lower, k=rng.randint(4, 12)))
        if rng.random() < 0.25:
            w = w[0].upper() + w[1:]
        if w not in seen:
            seen.add(w)
            words.append(w)
    lines = []
    i = 0
    while i < len(words):
        n = rng.randint(5, 11)
        lines.append(" ".join(words[i:i + n]))
        i += n
    text = ("\n".join(lines) + "\n").encode("ascii")
    wordlist = ("\n".join(words) + "\n").encode("ascii")
    return text, wordlist


def prepare_corpora(outdir, quick):
    """Returns a dict of corpus name -> path; builds what the cache lacks."""
    cdir = os.path.join(outdir, "corpus", "quick" if quick else "full")
    os.makedirs(cdir, exist_ok=True)
    nsyn = 30_000 if quick else 1_000_000
    kjv_lines = 6000 if quick else None
    stamp_text = f"version {CORPUS_VERSION} seed {SEED} synwords {nsyn} kjvlines {kjv_lines}\n"
    paths = {
        "kjv1": os.path.join(cdir, "kjv1.txt"),
        "kjv10": os.path.join(cdir, "kjv10.txt"),
        "syn": os.path.join(cdir, "syn.txt"),
        "synwords": os.path.join(cdir, "synwords.txt"),
    }
    stamp = os.path.join(cdir, "stamp")
    if os.path.exists(stamp) and all(os.path.exists(p) for p in paths.values()):
        with open(stamp) as f:
            if f.read() == stamp_text:
                return paths
    print("Preparing corpora in", os.path.relpath(cdir, REPO), "...", flush=True)
    kjv = kjv_text()
    if kjv_lines is not None:
        kjv = b"".join(line + b"\n" for line in kjv.split(b"\n")[:kjv_lines])
    write_atomic(paths["kjv1"], kjv)
    write_atomic(paths["kjv10"], kjv * 10)
    text, wordlist = synthetic(nsyn, SEED)
    write_atomic(paths["syn"], text)
    write_atomic(paths["synwords"], wordlist)
    with open(stamp, "w") as f:
        f.write(stamp_text)
    return paths


# ---------------------------------------------------------------- running


class Result:
    def __init__(self, code, sig, wall, user, system, rss_kb, timed_out=False):
        self.code, self.sig, self.wall = code, sig, wall
        self.user, self.system, self.rss_kb = user, system, rss_kb
        self.timed_out = timed_out

    @property
    def ok(self):
        return not self.timed_out and self.code == 0 and self.sig == 0

    def describe(self):
        if self.timed_out:
            return "timeout"
        if self.sig:
            return f"failed (signal {self.sig})"
        if self.code == 127:
            return "failed (could not start)"
        return f"failed (exit {self.code})"


class Runner:
    def __init__(self, measure, timeout, logdir):
        self.measure = measure
        self.timeout = timeout
        self.logdir = logdir

    def run(self, argv, cwd, log, stdin_data=None, env=None):
        """Runs argv in cwd through the measuring launcher. Standard output goes
        to /dev/null, standard error to the log file."""
        resfile = os.path.join(cwd, ".measure")
        if os.path.exists(resfile):
            os.remove(resfile)
        if stdin_data is not None:
            inpath = os.path.join(cwd, ".stdin")
            with open(inpath, "wb") as f:
                f.write(stdin_data)
        else:
            inpath = os.devnull
        full_env = dict(os.environ)
        full_env["LC_ALL"] = "C"
        if env:
            full_env.update(env)
        with open(inpath, "rb") as fin, open(os.devnull, "wb") as fout, \
                open(log, "ab") as ferr:
            p = subprocess.Popen([self.measure, resfile] + argv, cwd=cwd, stdin=fin,
                                 stdout=fout, stderr=ferr, env=full_env,
                                 start_new_session=True)
            try:
                p.wait(timeout=self.timeout)
            except subprocess.TimeoutExpired:
                try:
                    os.killpg(p.pid, signal.SIGKILL)
                except ProcessLookupError:
                    pass
                p.wait()
                return Result(-1, 0, float(self.timeout), 0.0, 0.0, 0, timed_out=True)
        if p.returncode != 0 or not os.path.exists(resfile):
            raise RuntimeError(f"the measuring launcher failed on {argv!r}; see {log}")
        with open(resfile) as f:
            fields = f.read().split()
        os.remove(resfile)
        code, sig = int(fields[0]), int(fields[1])
        wall, user, system = (float(x) for x in fields[2:5])
        return Result(code, sig, wall, user, system, int(fields[5]))


def base_files(directory):
    prefix = BASE + "."
    return sorted(n for n in os.listdir(directory) if n.startswith(prefix))


def copy_base(src, dst):
    for name in base_files(src):
        shutil.copyfile(os.path.join(src, name), os.path.join(dst, name))


def base_bytes(directory):
    return sum(os.path.getsize(os.path.join(directory, n)) for n in base_files(directory))


def fresh_dir(path):
    if os.path.exists(path):
        shutil.rmtree(path)
    os.makedirs(path)


# ---------------------------------------------------------------- cases


class Case:
    """One timed command.

    argv: list of strings; the word {base} stands for the fuzzybase's base name.
    needs: name of a prepared fuzzybase copied into the work directory first.
    produces: after the first good run, the work directory's fuzzybase is kept
    under this name for the cases that need it.
    size_of: 'text' (MB/s over the input file) or 'base' (over the base files).
    """

    def __init__(self, cid, label, argv, tool, input_name, size_of="text", needs=None,
                 produces=None, stdin_data=None, ref=None, note=""):
        self.cid, self.label, self.argv, self.tool = cid, label, argv, tool
        self.input_name, self.size_of = input_name, size_of
        self.needs, self.produces = needs, produces
        self.stdin_data, self.ref, self.note = stdin_data, ref, note
        self.results = []
        self.status = "ok"
        self.stopped = False
        self.size = None
        self.runs_planned = 0

    def times(self):
        return [r.wall for r in self.results if r.ok]

    def median(self):
        t = self.times()
        return statistics.median(t) if t and self.status == "ok" else None

    def peak_mb(self):
        t = [r.rss_kb for r in self.results if r.ok]
        return max(t) / 1024.0 if t and self.status == "ok" else None


def build_cases(c, tool, wordcount, include):
    """c: corpus paths. The order is the round-robin order: producers come
    before the cases that need their bases."""
    py = [sys.executable, os.path.join(HERE, "wordcount.py")]
    cases = []

    def peers(name):
        cases.append(Case(f"wc:{name}", f"wc -w {name}", ["wc", "-w", c[name]], False, name))
        cases.append(Case(f"cpp:{name}", f"C++ counter {name}", [wordcount, c[name]], False,
                          name))
        cases.append(Case(f"py:{name}", f"python Counter {name}", py + [c[name]], False, name))

    nerith = [tool]
    cases.append(Case("O:empty", "O of an empty base", nerith + ["O", "{base}", "out.sdf"], True,
                      "empty", size_of="base", needs="empty",
                      note="start-up, opening and closing with nothing stored: the floor"))
    peers("kjv1")
    cases.append(Case("A:kjv1", "A kjv1 into new base", nerith + ["A", "{base}", c["kjv1"]],
                      True, "kjv1", needs="empty", produces="kjv1"))
    peers("kjv10")
    cases.append(Case("A:kjv10", "A kjv10 into new base", nerith + ["A", "{base}", c["kjv10"]],
                      True, "kjv10", needs="empty", produces="kjv10"))
    cases.append(Case("AS:kjv10", "AS kjv10 into new base",
                      nerith + ["AS", "{base}", c["kjv10"]], True, "kjv10", needs="empty"))
    cases.append(Case("G:kjv10", "G kjv10 vs kjv10 base",
                      nerith + ["G", "{base}", c["kjv10"], "cmp.txt"], True, "kjv10",
                      needs="kjv10"))
    cases.append(Case("G:syn", "G syn vs kjv10 base",
                      nerith + ["G", "{base}", c["syn"], "cmp.txt"], True, "syn",
                      needs="kjv10", note="the other text: every word is new to the base"))
    cases.append(Case("S:kjv10", "S of kjv10 base", nerith + ["S", "{base}"], True, "kjv10",
                      size_of="base", needs="kjv10"))
    peers("syn")
    cases.append(Case("A:syn", "A syn into new base", nerith + ["A", "{base}", c["syn"]], True,
                      "syn", needs="empty", produces="syn"))
    cases.append(Case("S:syn", "S of syn base", nerith + ["S", "{base}"], True, "syn",
                      size_of="base", needs="syn", ref="sort:synwords"))
    cases.append(Case("P:syn", "P of syn base", nerith + ["P", "{base}"], True, "syn",
                      size_of="base", needs="syn", ref="A:syn",
                      note="nothing marked: every bucket is read once and left in place"))
    cases.append(Case("D:syn", f"D {D_PCT} of syn base (no)", nerith + ["D", "{base}", D_PCT],
                      True, "syn", size_of="base", needs="syn", ref="A:syn",
                      note="marks every word but the blank; answers no"))
    cases.append(Case("DP:syn", f"DP {D_PCT} of syn base", nerith + ["DP", "{base}", D_PCT],
                      True, "syn", size_of="base", needs="syn", ref="A:syn"))
    cases.append(Case("O:syn", "O of syn base", nerith + ["O", "{base}", "out.sdf"], True, "syn",
                      size_of="base", needs="syn", ref="A:syn"))
    cases.append(Case("open:syn", "open scan of syn base", nerith + ["O", "{base}", "out.sdf"],
                      True, "syn", size_of="base", needs="syn-dead", ref="A:syn",
                      note=f"O of the syn base after D {DEAD_PCT}: nothing live"))
    cases.append(Case("sort:synwords", "LC_ALL=C sort syn words",
                      ["sort", "-o", "sorted.txt", c["synwords"]], False, "synwords"))
    cases.append(Case("sort1:synwords", "LC_ALL=C sort --parallel=1",
                      ["sort", "--parallel=1", "-o", "sorted.txt", c["synwords"]], False,
                      "synwords", note="sort uses several threads unless told otherwise; "
                      "this row is the single-threaded reference"))
    if include:
        rx = re.compile(include)
        cases = [k for k in cases if rx.search(k.cid)]
    return cases


# ---------------------------------------------------------------- the run


class Bench:
    def __init__(self, args):
        self.args = args
        self.outdir = args.out
        self.work = os.path.join(self.outdir, "work")
        self.bases = os.path.join(self.outdir, "bases")
        self.logs = os.path.join(self.outdir, "logs")
        for d in (self.work, self.bases, self.logs):
            fresh_dir(d)
        self.runner = Runner(args.measure, args.timeout, self.logs)
        self.base_state = {}  # name -> None (ready) or the reason it is missing

    def log(self, name):
        return os.path.join(self.logs, re.sub(r"[^A-Za-z0-9_.-]", "_", name) + ".log")

    def untimed_tool(self, name, argv, cwd, stdin_data=None):
        r = self.runner.run(argv, cwd, self.log(name), stdin_data=stdin_data)
        return r

    def make_empty(self):
        d = os.path.join(self.bases, "empty")
        fresh_dir(d)
        r = self.untimed_tool("prep-N", [self.args.tool, "N", BASE], d, stdin_data=b"\n\n\n\n")
        if r.ok and base_files(d):
            self.base_state["empty"] = None
        else:
            self.base_state["empty"] = f"N {r.describe() if not r.ok else 'made no files'}"

    def make_dead(self):
        """The syn base with every record marked: O of it is the opening scan alone."""
        if self.base_state.get("syn", "A:syn did not run") is not None:
            self.base_state["syn-dead"] = "needs the syn base: " + \
                self.base_state.get("syn", "A:syn did not run")
            return
        d = os.path.join(self.bases, "syn-dead")
        fresh_dir(d)
        copy_base(os.path.join(self.bases, "syn"), d)
        r = self.untimed_tool("prep-D-dead", [self.args.tool, "D", BASE, DEAD_PCT], d)
        self.base_state["syn-dead"] = None if r.ok else f"D {DEAD_PCT} {r.describe()}"

    def base_ready(self, name):
        if name == "syn-dead" and name not in self.base_state:
            self.make_dead()
        return self.base_state.get(name, f"no case produced the {name} base")

    def run_case(self, case, corpora):
        if case.stopped:
            return
        if case.size is None and case.size_of == "text":
            case.size = os.path.getsize(corpora[case.input_name])
        workdir = os.path.join(self.work, re.sub(r"[^A-Za-z0-9_.-]", "_", case.cid))
        fresh_dir(workdir)
        if case.needs:
            missing = self.base_ready(case.needs)
            if missing is not None:
                case.status = f"failed (no {case.needs} base: {missing})"
                case.stopped = True
                return
            copy_base(os.path.join(self.bases, case.needs), workdir)
        if case.size is None:
            if case.size_of == "base":
                case.size = base_bytes(workdir)
            else:
                case.size = os.path.getsize(corpora[case.input_name])
        os.sync()  # earlier writes reach the disk before the clock starts
        argv = [BASE if a == "{base}" else a for a in case.argv]
        r = self.runner.run(argv, workdir, self.log(case.cid), stdin_data=case.stdin_data)
        case.results.append(r)
        if not r.ok:
            case.status = r.describe()
            case.stopped = True
            if case.produces and case.produces not in self.base_state:
                self.base_state[case.produces] = f"{case.cid} {case.status}"
            return
        if case.produces and case.produces not in self.base_state:
            d = os.path.join(self.bases, case.produces)
            fresh_dir(d)
            copy_base(workdir, d)
            self.base_state[case.produces] = None


def fmt(x, digits=3):
    if x is None:
        return "-"
    if x >= 100:
        return f"{x:.0f}"
    if x >= 10:
        return f"{x:.1f}"
    return f"{x:.{digits}f}"


def ratio(a, b):
    if a is None or b is None or b <= 0:
        return None
    return a / b


def git_commit():
    try:
        rev = subprocess.run(["git", "-C", REPO, "rev-parse", "--short=12", "HEAD"],
                             check=True, stdout=subprocess.PIPE,
                             stderr=subprocess.DEVNULL).stdout.decode().strip()
        dirty = subprocess.run(["git", "-C", REPO, "status", "--porcelain", "--", "src",
                                "CMakeLists.txt"], check=True, stdout=subprocess.PIPE,
                               stderr=subprocess.DEVNULL).stdout.strip()
        return rev + ("+dirty" if dirty else "")
    except (OSError, subprocess.CalledProcessError):
        return "unknown"


def cpu_model():
    try:
        with open("/proc/cpuinfo") as f:
            for line in f:
                if line.startswith("model name"):
                    return line.split(":", 1)[1].strip()
    except OSError:
        pass
    return platform.processor() or "unknown"


def main():
    ap = argparse.ArgumentParser(description=__doc__,
                                 formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--runs", type=int, default=None, help="runs per case (default 5; 2 with --quick)")
    ap.add_argument("--quick", action="store_true", help="small corpora, a fast smoke run")
    ap.add_argument("--tool", required=True, help="the nerith binary to time")
    ap.add_argument("--measure", required=True, help="the measuring launcher (bench/measure.cc)")
    ap.add_argument("--wordcount", required=True, help="the C++ peer (bench/wordcount.cc)")
    ap.add_argument("--out", default=os.path.join(HERE, "out"), help="output directory")
    ap.add_argument("--timeout", type=float, default=600.0,
                    help="seconds one run may take before it counts as a timeout (default 600)")
    ap.add_argument("--only", default=None, help="regular expression: run only the matching case ids")
    ap.add_argument("--commit", default=None, help="the tool's commit, when not this checkout's")
    args = ap.parse_args()
    runs = args.runs if args.runs is not None else (2 if args.quick else 5)
    if runs < 1:
        ap.error("--runs must be at least 1")
    args.tool = os.path.abspath(args.tool)
    args.measure = os.path.abspath(args.measure)
    args.wordcount = os.path.abspath(args.wordcount)
    args.out = os.path.abspath(args.out)
    os.makedirs(args.out, exist_ok=True)

    corpora = prepare_corpora(args.out, args.quick)
    for p in corpora.values():  # into the page cache before anything is timed
        with open(p, "rb") as f:
            while f.read(1 << 20):
                pass

    bench = Bench(args)
    cases = build_cases(corpora, args.tool, args.wordcount, args.only)
    byid = {k.cid: k for k in cases}
    commit = args.commit or git_commit()
    nproc = os.cpu_count() or 0
    try:
        nproc = len(os.sched_getaffinity(0))
    except AttributeError:
        pass
    floor = bench.runner.run(["true"], bench.work, bench.log("floor"))
    started = datetime.datetime.now().astimezone()
    meta = {
        "date": started.strftime("%Y-%m-%d %H:%M:%S %z"),
        "commit": commit,
        "nproc": nproc,
        "cpu": cpu_model(),
        "runs": runs,
        "mode": "quick" if args.quick else "full",
    }
    print(f"nerith benchmark  {meta['date']}")
    print(f"tool commit {commit}; {nproc} cores ({meta['cpu']}); {runs} runs per case; "
          f"{meta['mode']} corpora; measuring floor {floor.rss_kb / 1024:.1f} MB peak")
    for name in ("kjv1", "kjv10", "syn", "synwords"):
        print(f"  {name:9} {os.path.getsize(corpora[name]) / 1e6:8.2f} MB  "
              f"{os.path.relpath(corpora[name], REPO)}")
    print(flush=True)

    bench.make_empty()
    for r in range(runs):
        t0 = time.time()
        for case in cases:
            bench.run_case(case, corpora)
        print(f"round {r + 1}/{runs} done in {time.time() - t0:.1f} s", flush=True)
    for case in cases:
        case.runs_planned = runs

    # ------------------------------------------------------------ the table
    def med(cid):
        k = byid.get(cid)
        return k.median() if k else None

    rows = []
    for k in cases:
        m = k.median()
        t = k.times() if k.status == "ok" else []
        q1 = q3 = None
        if t:
            if len(t) >= 2:
                q = statistics.quantiles(t, n=4, method="inclusive")
                q1, q3 = q[0], q[2]
            else:
                q1 = q3 = t[0]
        mb = (k.size or 0) / 1e6
        row = {
            "case": k.cid,
            "label": k.label,
            "tool": "nerith" if k.tool else "peer",
            "input": k.input_name,
            "size_of": k.size_of,
            "size_mb": round(mb, 3) if k.size else None,
            "runs_ok": len(t),
            "runs": k.runs_planned,
            "status": k.status,
            "median_s": m,
            "min_s": min(t) if t else None,
            "max_s": max(t) if t else None,
            "q1_s": q1,
            "q3_s": q3,
            "spread_pct": (100.0 * (max(t) - min(t)) / m) if t and m else None,
            "mb_per_s": (mb / m) if m and k.size else None,
            "peak_rss_mb": k.peak_mb(),
            "user_s": statistics.median([r.user for r in k.results if r.ok]) if t else None,
            "sys_s": statistics.median([r.system for r in k.results if r.ok]) if t else None,
            "x_wc": None,
            "x_cpp": None,
            "x_py": None,
            "ref": k.ref or "",
            "x_ref": None,
            "note": k.note,
        }
        if k.tool and k.size_of == "text":
            row["x_wc"] = ratio(m, med(f"wc:{k.input_name}"))
            row["x_cpp"] = ratio(m, med(f"cpp:{k.input_name}"))
            row["x_py"] = ratio(m, med(f"py:{k.input_name}"))
        if k.ref:
            row["x_ref"] = ratio(m, med(k.ref))
        rows.append(row)

    header = ["case", "input MB", "ok", "median s", "min-max s", "spr%", "MB/s", "peak MB",
              "x wc", "x C++", "x py", "x other"]
    table = []
    for row in rows:
        if row["status"] != "ok":
            table.append([row["label"],
                          fmt(row["size_mb"], 2) + ("b" if row["size_mb"] and
                                                    row["size_of"] == "base" else ""),
                          f"{row['runs_ok']}/{row['runs']}", row["status"]])
            continue
        other = f"{fmt(row['x_ref'], 2)} x {row['ref']}" if row["ref"] else ""
        table.append([
            row["label"],
            fmt(row["size_mb"], 2) + ("b" if row["size_of"] == "base" else ""),
            f"{row['runs_ok']}/{row['runs']}",
            fmt(row["median_s"]),
            f"{fmt(row['min_s'])}-{fmt(row['max_s'])}",
            fmt(row["spread_pct"], 1),
            fmt(row["mb_per_s"], 1),
            fmt(row["peak_rss_mb"], 1),
            fmt(row["x_wc"], 2),
            fmt(row["x_cpp"], 2),
            fmt(row["x_py"], 2),
            other,
        ])
    widths = [len(h) for h in header]
    for t in table:
        if len(t) == len(header):
            for i, cell in enumerate(t):
                widths[i] = max(widths[i], len(cell))
    lines = []
    lines.append("  ".join(h.ljust(widths[i]) if i == 0 else h.rjust(widths[i])
                           for i, h in enumerate(header)).rstrip())
    lines.append("  ".join("-" * w for w in widths))
    for t in table:
        if len(t) == len(header):
            lines.append("  ".join(c.ljust(widths[i]) if i in (0, len(header) - 1)
                                   else c.rjust(widths[i]) for i, c in enumerate(t)).rstrip())
        else:
            lines.append("  ".join([t[0].ljust(widths[0]), t[1].rjust(widths[1]),
                                    t[2].rjust(widths[2]), t[3]]))
    legend = [
        "input MB: size of the text read; with a trailing b, of the fuzzybase files worked on.",
        "median, min-max: wall seconds over the good runs; spr%: (max - min) / median.",
        "peak MB: largest peak resident set of the runs (wait4 of the child).",
        "x wc, x C++, x py: median over the peer's median on the same file;",
        "x other: over the named case (sort of the word list, or A of the same text).",
    ]
    notes = [f"{k.cid}: {k.note}" for k in cases if k.note]
    failures = []
    for k in cases:
        if k.status != "ok":
            tail = ""
            p = bench.log(k.cid)
            if os.path.exists(p):
                with open(p, "rb") as f:
                    errs = [x for x in f.read().decode("latin-1").splitlines() if x.strip()]
                if errs:
                    tail = " -- stderr: " + errs[-1][:160]
            if tail:
                failures.append(f"{k.cid}: {k.status}{tail}")

    # ------------------------------------------------------------ targets
    def m(cid):
        return med(cid)

    def pk(cid):
        k = byid.get(cid)
        return k.peak_mb() if k else None

    def missing(*cids):
        bad = []
        for cid in cids:
            k = byid.get(cid)
            if k is None:
                bad.append(f"{cid} not run")
            elif k.status != "ok":
                bad.append(f"{cid} {k.status}")
        return "; ".join(bad)

    def per_mb(cid):
        k = byid.get(cid)
        if not k or k.median() is None or not k.size:
            return None
        return k.median() / (k.size / 1e6)

    targets = []

    def target(text, cids, value_fn, show):
        why = missing(*cids)
        if why:
            targets.append(("FAIL", text, f"not measured: {why}"))
            return
        ok, detail = value_fn()
        targets.append(("PASS" if ok else "FAIL", text, detail if show else ""))

    target("A kjv10 <= 2.0 x wc -w", ["A:kjv10", "wc:kjv10"],
           lambda: (m("A:kjv10") <= 2.0 * m("wc:kjv10"),
                    f"{m('A:kjv10') / m('wc:kjv10'):.2f} x"), True)
    target("A kjv10 faster than the C++ counter", ["A:kjv10", "cpp:kjv10"],
           lambda: (m("A:kjv10") < m("cpp:kjv10"), f"{m('A:kjv10') / m('cpp:kjv10'):.2f} x"),
           True)
    target("G kjv10 vs its base <= 2.0 x wc -w", ["G:kjv10", "wc:kjv10"],
           lambda: (m("G:kjv10") <= 2.0 * m("wc:kjv10"),
                    f"{m('G:kjv10') / m('wc:kjv10'):.2f} x"), True)
    target("A syn per MB <= 1.5 x A kjv10 per MB", ["A:syn", "A:kjv10"],
           lambda: (per_mb("A:syn") <= 1.5 * per_mb("A:kjv10"),
                    f"{per_mb('A:syn') / per_mb('A:kjv10'):.2f} x "
                    f"({per_mb('A:syn') * 1000:.1f} vs {per_mb('A:kjv10') * 1000:.1f} ms/MB)"),
           True)
    target("S syn base <= 2.0 x LC_ALL=C sort of its words", ["S:syn", "sort:synwords"],
           lambda: (m("S:syn") <= 2.0 * m("sort:synwords"),
                    f"{m('S:syn') / m('sort:synwords'):.2f} x"), True)
    for cid, what in (("P:syn", "P"), ("D:syn", "D"), ("O:syn", "O"),
                      ("open:syn", "opening scan")):
        target(f"{what} of syn base < its A", [cid, "A:syn"],
               lambda cid=cid: (m(cid) < m("A:syn"), f"{m(cid) / m('A:syn'):.2f} x"), True)
    target(f"peak memory A kjv10 <= A kjv1 + {FEW_MB:g} MB", ["A:kjv10", "A:kjv1"],
           lambda: (pk("A:kjv10") <= pk("A:kjv1") + FEW_MB,
                    f"{pk('A:kjv10'):.1f} vs {pk('A:kjv1'):.1f} MB"), True)

    out = []
    out.append(f"nerith benchmark  {meta['date']}")
    out.append(f"tool commit {commit}; {nproc} cores ({meta['cpu']}); {runs} runs per case; "
               f"{meta['mode']} corpora")
    out.append("")
    out.extend(lines)
    out.append("")
    out.extend(legend)
    if notes:
        out.append("")
        out.append("Notes:")
        out.extend("  " + n for n in notes)
    if failures:
        out.append("")
        out.append("Failed cases, last line of their standard error:")
        out.extend("  " + f for f in failures)
    out.append("")
    out.append("Targets (medians, same run; informational):")
    for verdict, text, detail in targets:
        out.append(f"  {verdict}  {text}" + (f"  [{detail}]" if detail else ""))
    report = "\n".join(out) + "\n"
    print()
    print("\n".join(out[3:]))

    suffix = "-quick" if args.quick else ""
    csv_path = os.path.join(args.out, f"results{suffix}.csv")
    txt_path = os.path.join(args.out, f"results{suffix}.txt")
    fields = list(rows[0].keys()) + ["commit", "nproc", "date", "mode"] if rows else []
    with open(csv_path, "w", newline="") as f:
        w = csv.DictWriter(f, fieldnames=fields)
        w.writeheader()
        for row in rows:
            r2 = {}
            for key, v in row.items():
                r2[key] = f"{v:.6g}" if isinstance(v, float) else v
            r2.update(commit=commit, nproc=nproc, date=meta["date"], mode=meta["mode"])
            w.writerow(r2)
        for verdict, text, detail in targets:
            w.writerow({"case": "target", "label": text, "status": verdict, "note": detail,
                        "commit": commit, "nproc": nproc, "date": meta["date"],
                        "mode": meta["mode"]})
    with open(txt_path, "w") as f:
        f.write(report)
    print(f"\nwrote {os.path.relpath(csv_path, REPO)} and {os.path.relpath(txt_path, REPO)}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
