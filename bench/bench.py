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
SYN10M, SYN10M_QUICK = 10_000_000, 300_000  # the large synthetic vocabulary
SMALL_RUNS, SMALL_RUNS_QUICK = 1000, 100  # small texts, learnt into one base in one call
SMALL_LOOP, SMALL_LOOP_QUICK = 300, 100  # runs of A over the first of them into one base
SMALL_BYTES = 2048  # each of them at most this long
RANK_TEXTS, RANK_TEXTS_QUICK = 1000, 100  # texts ranked against the five bases
RANK_LEARN, RANK_LEARN_QUICK = 300_000, 100_000  # bytes of learning text per base
RANK_GRUNS, RANK_GRUNS_QUICK = 200, 20  # G runs timed of the 5 x texts comparisons
RANK_BIG, RANK_BIG_QUICK = 1_000_000, 30_000  # distinct words added to each large ranking base
PIN = ["taskset", "-c", "0"]  # one core, for nerith and its peer alike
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


def prepare_core(cdir, quick):
    """kjv1, kjv10, syn (one million distinct words) and its word list."""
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
                return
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


def read_stamp(path):
    try:
        with open(path) as f:
            return f.read()
    except OSError:
        return None


def prepare_syn10m(cdir, quick):
    """Ten million distinct words (300,000 with --quick) and their word list."""
    n = SYN10M_QUICK if quick else SYN10M
    stamp_text = f"version {CORPUS_VERSION} seed {SEED + 1} synwords {n}\n"
    stamp = os.path.join(cdir, "stamp-syn10m")
    paths = [os.path.join(cdir, "syn10m.txt"), os.path.join(cdir, "syn10mwords.txt")]
    if read_stamp(stamp) == stamp_text and all(os.path.exists(p) for p in paths):
        return
    print(f"Preparing {n:,} synthetic words in", os.path.relpath(cdir, REPO),
          "(once; about a minute for ten million) ...", flush=True)
    text, wordlist = synthetic(n, SEED + 1)
    write_atomic(paths[0], text)
    del text
    write_atomic(paths[1], wordlist)
    with open(stamp, "w") as f:
        f.write(stamp_text)


def kjv_pieces(kjv, count, limit):
    """count consecutive pieces of whole lines of kjv, each at most limit bytes."""
    pieces = []
    cur = []
    size = 0
    for line in kjv.split(b"\n"):
        line += b"\n"
        if size + len(line) > limit and cur:
            pieces.append(b"".join(cur))
            if len(pieces) == count:
                break
            cur, size = [], 0
        cur.append(line)
        size += len(line)
    else:
        if cur and len(pieces) < count:
            pieces.append(b"".join(cur))
    return pieces


def prepare_small(cdir, quick):
    """text300.txt: the first 300 bytes of kjv1, cut after a word; small/: the
    2 KB texts, consecutive pieces of kjv1, and small.list with their paths."""
    n = SMALL_RUNS_QUICK if quick else SMALL_RUNS
    # The list holds absolute paths: a corpus directory elsewhere makes it anew.
    runs = SMALL_LOOP_QUICK if quick else SMALL_LOOP
    stamp_text = f"version {CORPUS_VERSION} small {n} runs {runs} cat 1 bytes {SMALL_BYTES} dir {cdir}\n"
    stamp = os.path.join(cdir, "stamp-small")
    listpath = os.path.join(cdir, "small.list")
    t300 = os.path.join(cdir, "text300.txt")
    if read_stamp(stamp) == stamp_text and os.path.exists(listpath) and os.path.exists(t300):
        return
    with open(os.path.join(cdir, "kjv1.txt"), "rb") as f:
        kjv = f.read()
    # 299 bytes of words and blanks, then a line end: exactly 300 bytes, one line.
    words = kjv[:400].replace(b"\n", b" ").split()
    line = b""
    for w in words:
        if len(line) + len(w) + 1 > 299:
            break
        line += (b" " if line else b"") + w
    line = line.ljust(299, b" ") + b"\n"
    write_atomic(t300, line)
    sdir = os.path.join(cdir, "small")
    fresh_dir(sdir)
    pieces = kjv_pieces(kjv, n, SMALL_BYTES)
    if len(pieces) < n:
        sys.exit(f"bench: kjv1 has only {len(pieces)} pieces of {SMALL_BYTES} bytes, "
                 f"{n} wanted")
    names = []
    for i, piece in enumerate(pieces):
        p = os.path.join(sdir, f"{i:04d}.txt")
        write_atomic(p, piece)
        names.append(p)
    write_atomic(listpath, "".join(p + "\n" for p in names).encode())
    write_atomic(os.path.join(cdir, "smallruns.list"), "".join(p + "\n" for p in names[:runs]).encode())
    # The same texts as one: the peer of learning them in one call.
    cat = os.path.join(cdir, "smallcat.txt")
    write_atomic(cat, b"".join(pieces))
    write_atomic(os.path.join(cdir, "smallcat.list"), (cat + "\n").encode())
    with open(stamp, "w") as f:
        f.write(stamp_text)


# ---------------------------------------------------------------- rank corpus

RANK_LANGS = [("en", "manpages"), ("de", "manpages-de"), ("es", "manpages-es"),
              ("fr", "manpages-fr"), ("pl", "manpages-pl")]

ROFF_TEXT_MACROS = {"B", "I", "BR", "RB", "IR", "RI", "BI", "IB", "SH", "SS", "SM", "SB"}


def roff_to_text(data):
    """The running text of a man page's roff source: request lines are dropped
    (the text-bearing font and heading macros keep their arguments), escapes
    removed. Deterministic and rough, which is all a profile needs."""
    out = []
    for line in data.decode("utf-8", "replace").splitlines():
        if line.startswith((".", "'")):
            parts = line[1:].split(None, 1)
            if not parts or parts[0] not in ROFF_TEXT_MACROS or len(parts) < 2:
                continue
            line = parts[1].replace('"', "")
        line = re.sub(r"\\f(\[[^\]]*\]|\(..|.)", "", line)
        line = re.sub(r"\\\*(\[[^\]]*\]|\(..|.)", "", line)
        line = re.sub(r"\\(\[[^\]]*\]|\(..)", " ", line)
        line = line.replace("\\-", "-").replace("\\e", "\\").replace("\\ ", " ")
        line = re.sub(r"\\[&,/|^c%:]", "", line)
        line = re.sub(r"\\(.)", r"\1", line)
        line = line.strip()
        if line:
            out.append(line)
    return ("\n".join(out) + "\n").encode("utf-8") if out else b""


def man_sources():
    """[(class name, [page paths])] for the man pages of RANK_LANGS, or None
    when one of the packages is missing or ships no pages here."""
    found = []
    for name, pkg in RANK_LANGS:
        try:
            r = subprocess.run(["dpkg", "-L", pkg], stdout=subprocess.PIPE,
                               stderr=subprocess.DEVNULL, stdin=subprocess.DEVNULL)
        except OSError:
            return None
        if r.returncode != 0:
            return None
        pages = sorted(p for p in r.stdout.decode("utf-8", "replace").splitlines()
                       if p.startswith("/usr/share/man/") and p.endswith(".gz")
                       and os.path.isfile(p) and not os.path.islink(p))
        if not pages:
            return None
        found.append((name, pages))
    return found


def package_versions():
    try:
        r = subprocess.run(["dpkg-query", "-W", "-f", "${Package} ${Version}\n"]
                           + [pkg for _, pkg in RANK_LANGS], stdout=subprocess.PIPE,
                           stderr=subprocess.DEVNULL, stdin=subprocess.DEVNULL)
        return " ".join(r.stdout.decode().split())
    except OSError:
        return "unknown"


def prepare_lang(cdir, quick):
    """Five classes of text, each a learning text of a few hundred KB and a pool
    of held-out lines from which the texts to rank are cut."""
    import gzip
    learn = RANK_LEARN_QUICK if quick else RANK_LEARN
    per_class = RANK_TEXTS_QUICK // 5 if quick else RANK_TEXTS // 5
    ngruns = RANK_GRUNS_QUICK if quick else RANK_GRUNS
    srcs = man_sources()
    source = ("man pages: " + package_versions()) if srcs else "KJV, five parts"
    stamp_text = (f"version {CORPUS_VERSION} seed {SEED} learn {learn} texts {per_class} "
                  f"gruns {ngruns} source {source} dir {cdir}\n")
    ldir = os.path.join(cdir, "lang")
    stamp = os.path.join(ldir, "stamp")
    if read_stamp(stamp) == stamp_text:
        return
    print("Preparing the ranking corpus (" + source + ") ...", flush=True)
    fresh_dir(ldir)
    streams = []
    if srcs:
        for name, pages in srcs:
            parts = []
            for p in pages:
                with gzip.open(p, "rb") as f:
                    parts.append(roff_to_text(f.read()))
            streams.append((name, b"".join(parts)))
    else:
        with open(os.path.join(cdir, "kjv1.txt"), "rb") as f:
            lines = f.read().split(b"\n")
        step = len(lines) // 5
        for i in range(5):
            chunk = lines[i * step:(i + 1) * step]
            streams.append(("kjv" + "abcde"[i], b"".join(x + b"\n" for x in chunk)))
    classes = []
    pools = []
    for name, data in streams:
        want = min(learn, len(data) // 2)
        cut = data.rfind(b"\n", 0, want) + 1
        lp = os.path.join(ldir, f"learn-{name}.txt")
        write_atomic(lp, data[:cut])
        classes.append((name, lp))
        pools.append([x for x in data[cut:].split(b"\n") if x.strip()])
    tdir = os.path.join(ldir, "texts")
    os.makedirs(tdir)
    rng = random.Random(SEED)
    texts = []
    for j in range(per_class):
        for i, (name, _) in enumerate(classes):
            pool = pools[i]
            want = rng.randint(50, 1000)
            k = rng.randrange(len(pool))
            buf = b""
            while len(buf) < want:
                buf += pool[k % len(pool)] + b"\n"
                k += 1
            buf = buf[:want - 1].decode("utf-8", "ignore").encode("utf-8") + b"\n"
            p = os.path.join(tdir, f"{len(texts):04d}-{name}.txt")
            write_atomic(p, buf)
            texts.append((p, name))
    write_atomic(os.path.join(ldir, "texts.list"), "".join(p + "\n" for p, _ in texts).encode())
    write_atomic(os.path.join(ldir, "truth.tsv"),
                 "".join(f"{p}\t{n}\n" for p, n in texts).encode())
    pairs = [(t, b) for t in range(len(texts)) for b in range(len(classes))]
    chosen = sorted(random.Random(SEED + 2).sample(range(len(pairs)), ngruns))
    write_atomic(os.path.join(ldir, "gruns.list"),
                 "".join(f"{classes[pairs[c][1]][0]}\t{texts[pairs[c][0]][0]}\n"
                         for c in chosen).encode())
    write_atomic(os.path.join(ldir, "classes.tsv"),
                 "".join(f"{n}\t{p}\n" for n, p in classes).encode())
    with open(stamp, "w") as f:
        f.write(stamp_text)


def prepare_lang1m(cdir, quick):
    """The learning texts of the large ranking bases: each class's learning
    text followed by a million distinct synthetic words of its own seed, so
    that each base holds about a million records; and a list of the first
    text to rank alone (what a run costs before its texts)."""
    n = RANK_BIG_QUICK if quick else RANK_BIG
    ldir = os.path.join(cdir, "lang1m")
    stamp_text = f"version {CORPUS_VERSION} seed {SEED + 100} words {n} dir {cdir}\n"
    stamp = os.path.join(ldir, "stamp")
    if read_stamp(stamp) == stamp_text:
        return
    print(f"Preparing the large ranking bases' texts ({n:,} words each) ...", flush=True)
    fresh_dir(ldir)
    with open(os.path.join(cdir, "lang", "classes.tsv")) as f:
        classes = [tuple(x.rstrip("\n").split("\t")) for x in f if x.strip()]
    out = []
    for i, (name, learn) in enumerate(classes):
        text, _ = synthetic(n, SEED + 100 + i)
        with open(learn, "rb") as f:
            data = f.read()
        p = os.path.join(ldir, f"learn-{name}.txt")
        write_atomic(p, data + text)
        out.append((name, p))
    write_atomic(os.path.join(ldir, "classes.tsv"), "".join(f"{a}\t{b}\n" for a, b in out).encode())
    with open(os.path.join(cdir, "lang", "texts.list")) as f:
        first = f.readline()
    write_atomic(os.path.join(ldir, "first.list"), first.encode())
    with open(stamp, "w") as f:
        f.write(stamp_text)


class Corpora:
    """Where every corpus lives; each group is built only when a case needs it,
    and kept for later runs."""

    GROUP = {"kjv1": "core", "kjv10": "core", "syn": "core", "synwords": "core",
             "syn10m": "syn10m", "syn10mwords": "syn10m", "text300": "small",
             "small": "small", "smallruns": "small", "smallcat": "small", "lang": "lang", "lang1m": "lang1m"}

    def __init__(self, outdir, quick):
        self.quick = quick
        self.cdir = os.path.join(outdir, "corpus", "quick" if quick else "full")
        os.makedirs(self.cdir, exist_ok=True)
        self.paths = {n: os.path.join(self.cdir, n + ".txt") for n in
                      ("kjv1", "kjv10", "syn", "synwords", "syn10m", "syn10mwords", "text300")}
        self.paths["small"] = os.path.join(self.cdir, "small.list")
        self.paths["smallruns"] = os.path.join(self.cdir, "smallruns.list")
        self.paths["smallcat"] = os.path.join(self.cdir, "smallcat.list")
        self.paths["lang"] = os.path.join(self.cdir, "lang", "texts.list")
        self.lang_dir = os.path.join(self.cdir, "lang")
        self.paths["lang1m"] = self.paths["lang"]  # the same texts, ranked against larger bases
        self.big_dir = os.path.join(self.cdir, "lang1m")
        self.ready = set()
        self.sizes = {}

    def __getitem__(self, name):
        return self.paths[name]

    def prepare(self, names):
        groups = {self.GROUP[n] for n in names if n in self.GROUP}
        order = ["core", "syn10m", "small", "lang", "lang1m"]
        for g in order:
            if g in groups or (g == "core" and groups & {"small", "lang", "lang1m"}) or \
                    (g == "lang" and "lang1m" in groups):
                if g not in self.ready:
                    {"core": prepare_core, "syn10m": prepare_syn10m, "small": prepare_small,
                     "lang": prepare_lang, "lang1m": prepare_lang1m}[g](self.cdir, self.quick)
                    self.ready.add(g)
        for n, g in self.GROUP.items():
            if g in self.ready:
                self.sizes[n] = self.text_bytes(n)

    def list_paths(self, name):
        with open(self.paths[name]) as f:
            return [x.rstrip("\n") for x in f if x.strip()]

    def text_bytes(self, name):
        if name in ("small", "smallruns", "smallcat", "lang", "lang1m"):
            return sum(os.path.getsize(p) for p in self.list_paths(name))
        return os.path.getsize(self.paths[name])

    def classes(self):
        with open(os.path.join(self.lang_dir, "classes.tsv")) as f:
            return [tuple(x.rstrip("\n").split("\t")) for x in f if x.strip()]

    def big_classes(self):
        with open(os.path.join(self.big_dir, "classes.tsv")) as f:
            return [tuple(x.rstrip("\n").split("\t")) for x in f if x.strip()]

    def count(self, name):
        return len(self.list_paths(name))

    def files(self):
        """The plain files to warm into the page cache."""
        out = [p for n, p in self.paths.items() if self.GROUP[n] in self.ready]
        for n in ("small", "lang"):
            if self.GROUP[n] in self.ready:
                out.extend(self.list_paths(n))
        if "lang" in self.ready:
            out.extend(p for _, p in self.classes())
        return out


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


BASE_FILE = re.compile(r"^[A-Za-z0-9_-]+\.(msf|0[0-4])$")


def base_files(directory, name=None):
    """The fuzzybase files in directory: of the base name, or of every base."""
    if name is not None:
        prefix = name + "."
        return sorted(n for n in os.listdir(directory)
                      if n.startswith(prefix) and BASE_FILE.match(n))
    return sorted(n for n in os.listdir(directory) if BASE_FILE.match(n))


def copy_base(src, dst):
    for name in base_files(src):
        shutil.copyfile(os.path.join(src, name), os.path.join(dst, name))


def base_bytes(directory, name=None):
    return sum(os.path.getsize(os.path.join(directory, n))
               for n in base_files(directory, name))


def fresh_dir(path):
    if os.path.exists(path):
        shutil.rmtree(path)
    os.makedirs(path)


# ---------------------------------------------------------------- cases


class Case:
    """One timed command.

    argv: list of strings; the word {base} stands for the fuzzybase's base name
    and {basefiles} for its files, one argument each.
    needs: name of a prepared fuzzybase (or set of bases) copied into the work
    directory first.
    produces: after the first good run, the work directory's fuzzybase is kept
    under this name for the cases that need it.
    size_of: 'text' (MB/s over the input) or 'base' (over the base files).
    probe: called before the first run as probe(bench, case, workdir); a string
    it returns skips the case with that reason.
    drop_work: remove the work directory after each run (the large bases).
    warm: a command run untimed in the work directory before each timed run,
    after the base is copied there (nerith-rank's first run, which writes the
    bases' rank models beside them, so that the timed run finds them).
    """

    def __init__(self, cid, label, argv, tool, input_name, size_of="text", needs=None,
                 produces=None, stdin_data=None, ref=None, note="", probe=None,
                 drop_work=False, warm=None):
        self.cid, self.label, self.argv, self.tool = cid, label, argv, tool
        self.input_name, self.size_of = input_name, size_of
        self.needs, self.produces = needs, produces
        self.stdin_data, self.ref, self.note = stdin_data, ref, note
        self.probe, self.drop_work, self.warm = probe, drop_work, warm
        self.results = []
        self.status = "ok"
        self.stopped = False
        self.size = None
        self.runs_planned = 0
        self.probed = False

    def times(self):
        return [r.wall for r in self.results if r.ok]

    def median(self):
        t = self.times()
        return statistics.median(t) if t and self.status == "ok" else None

    def peak_mb(self):
        t = [r.rss_kb for r in self.results if r.ok]
        return max(t) / 1024.0 if t and self.status == "ok" else None


def words_label(n):
    if n >= 1_000_000 and n % 1_000_000 == 0:
        return f"{n // 1_000_000} M"
    if n >= 1000 and n % 1000 == 0:
        return f"{n // 1000} k"
    return str(n)


def probe_more_figures(bench, case, workdir):
    """The --by l3 row is only of interest when nerith-rank prints more than
    sfreq and the four figures of G (then its default may be another one)."""
    c = bench.corpora
    names = [n for n, _ in c.classes()]
    argv = [bench.args.rank, "-f", "tsv"]
    for n in names:
        argv += ["-b", n]
    argv.append(c.list_paths("lang")[0])
    try:
        r = subprocess.run(argv, cwd=workdir, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                           stdin=subprocess.DEVNULL, timeout=60)
    except (OSError, subprocess.TimeoutExpired) as e:
        return f"skipped (nerith-rank did not run: {e})"
    if r.returncode != 0:
        return f"failed (exit {r.returncode})"
    header = r.stdout.split(b"\n", 1)[0].split(b"\t")
    if len(header) <= 8:
        return "skipped (nerith-rank prints only sfreq and the four figures)"
    return None


def build_cases(c, args, include):
    """c: the corpora. The order is the round-robin order: producers come
    before the cases that need their bases."""
    tool, wordcount, loop, floor = args.tool, args.wordcount, args.loop, args.diskfloor
    nloop = SMALL_LOOP_QUICK if args.quick else SMALL_LOOP
    py = [sys.executable, os.path.join(HERE, "wordcount.py")]
    nsyn = 30_000 if args.quick else 1_000_000
    n10 = SYN10M_QUICK if args.quick else SYN10M
    nsmall = SMALL_RUNS_QUICK if args.quick else SMALL_RUNS
    ntexts = RANK_TEXTS_QUICK if args.quick else RANK_TEXTS
    ngruns = RANK_GRUNS_QUICK if args.quick else RANK_GRUNS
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
    cases.append(Case("wc1:kjv10", "wc -w kjv10, one core", PIN + ["wc", "-w", c["kjv10"]],
                      False, "kjv10", note="taskset -c 0"))
    cases.append(Case("A1:kjv10", "A kjv10, one core", PIN + nerith + ["A", "{base}", c["kjv10"]],
                      True, "kjv10", needs="empty", ref="wc1:kjv10", note="taskset -c 0"))
    cases.append(Case("AS:kjv10", "AS kjv10 into new base",
                      nerith + ["AS", "{base}", c["kjv10"]], True, "kjv10", needs="empty"))
    cases.append(Case("G:kjv10", "G kjv10 vs kjv10 base",
                      nerith + ["G", "{base}", c["kjv10"], "cmp.txt"], True, "kjv10",
                      needs="kjv10"))
    cases.append(Case("G1:kjv10", "G kjv10 vs its base, one core",
                      PIN + nerith + ["G", "{base}", c["kjv10"], "cmp.txt"], True, "kjv10",
                      needs="kjv10", ref="wc1:kjv10", note="taskset -c 0"))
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
    cases.append(Case("G300:syn", f"G 300 B text vs syn base ({words_label(nsyn)})",
                      nerith + ["G", "{base}", c["text300"], "cmp.txt"], True, "text300",
                      needs="syn", ref="cat:syn",
                      note="the base as A left it: every record in the unsorted tails"))
    cases.append(Case("cat:syn", "cat of syn base files", ["cat", "{basefiles}"], False, "syn",
                      size_of="base", needs="syn",
                      note="the six files, just copied (in the page cache), to /dev/null"))
    cases.append(Case("floor:syn", "syn base's bytes written and flushed",
                      [floor, "copy", "out.bin", "{basefiles}"], False, "syn", needs="syn",
                      note="the floor under A of syn: its base's bytes (in the page cache) "
                      "written to a new file and flushed; per MB of the syn text"))
    cases.append(Case("sort:synwords", "LC_ALL=C sort syn words",
                      ["sort", "-o", "sorted.txt", c["synwords"]], False, "synwords"))
    cases.append(Case("sort1:synwords", "LC_ALL=C sort --parallel=1",
                      ["sort", "--parallel=1", "-o", "sorted.txt", c["synwords"]], False,
                      "synwords", note="sort uses several threads unless told otherwise; "
                      "this row is the single-threaded reference"))
    w10 = words_label(n10)
    cases.append(Case("A:syn10m", f"A syn10m ({w10} words) into new base",
                      nerith + ["A", "{base}", c["syn10m"]], True, "syn10m", needs="empty",
                      produces="syn10m", drop_work=True))
    cases.append(Case("S:syn10m", "S of syn10m base", nerith + ["S", "{base}"], True, "syn10m",
                      size_of="base", needs="syn10m", ref="sort:syn10mwords", drop_work=True))
    cases.append(Case("G300:syn10m", "G 300 B text vs syn10m base",
                      nerith + ["G", "{base}", c["text300"], "cmp.txt"], True, "text300",
                      needs="syn10m", ref="cat:syn10m", drop_work=True))
    cases.append(Case("cat:syn10m", "cat of syn10m base files", ["cat", "{basefiles}"], False,
                      "syn10m", size_of="base", needs="syn10m", drop_work=True))
    cases.append(Case("floor:syn10m", "syn10m base's bytes written and flushed",
                      [floor, "copy", "out.bin", "{basefiles}"], False, "syn10m",
                      needs="syn10m", drop_work=True))
    cases.append(Case("sort:syn10mwords", "LC_ALL=C sort syn10m words",
                      ["sort", "-o", "sorted.txt", c["syn10mwords"]], False, "syn10mwords",
                      drop_work=True))
    cases.append(Case("Aloop:small", f"{nloop} runs of A, 2 KB texts, one base",
                      [loop, c["smallruns"]] + nerith + ["A", "{base}", "{1}"], True, "smallruns",
                      needs="empty", ref="wcloop:small",
                      note="a different piece of kjv1 each run, into one base, new at the start"))
    cases.append(Case("wcloop:small", f"{nloop} runs of wc -w, same texts",
                      [loop, c["smallruns"], "wc", "-w", "{1}"], False, "smallruns"))
    cases.append(Case("floorloop:small", f"{nloop} runs of the flushes alone",
                      [loop, c["smallruns"], floor, "rewrite"], False, "smallruns",
                      note="the floor under the small runs: each run rewrites one page of "
                      "each of six files (a base of ~750 KB), starts their write-back and "
                      "flushes the five buckets, then the header, as A's close does"))
    cases.append(Case("floorpages:small", f"{nloop} runs of the flushes of A's pages alone",
                      [loop, c["smallruns"], floor, "rewrite-pages"], False, "smallruns",
                      note="the same with as many pages of each file as a run of A on these "
                      "texts changes on average (1, 3, 5, 15, 16 of the buckets, 9 of the header)"))
    cases.append(Case("Aargs:small", f"A of the {nsmall} 2 KB texts named in one run",
                      nerith + ["A", "{base}", "{listed:" + c["small"] + "}"], True, "small",
                      needs="empty", ref="Acmd:small",
                      note="one nerith A run, every text a word of its command line"))
    cases.append(Case("Acmd:small", "A of the same texts as one file",
                      nerith + ["A", "{base}", os.path.join(c.cdir, "smallcat.txt")], True,
                      "smallcat", needs="empty"))
    if args.learnmany:
        cases.append(Case("Amany:small", f"{nsmall} 2 KB texts learnt in one call",
                          [args.learnmany, "{base}", c["small"]], True, "small", needs="empty",
                          ref="Acat:small",
                          note="bench/learnmany: the library's learn of a list of paths, "
                          "one opening, the flushes at its close"))
        cases.append(Case("Acat:small", "the same texts as one file, one call",
                          [args.learnmany, "{base}", c["smallcat"]], True, "smallcat",
                          needs="empty"))
    lang_list = c["lang"]
    gruns = os.path.join(c.lang_dir, "gruns.list")
    cases.append(Case("Grun:lang", f"{ngruns} G runs of the {ntexts * 5} comparisons",
                      [loop, gruns] + nerith + ["G", "{1}", "{2}", "cmp.txt"], True, "lang",
                      needs="lang", ref="rank:lang" if args.rank else None,
                      note=f"a fixed sample of {ngruns} (text, base) pairs, against copies "
                      "of the five bases made before the loop; the R1 row extrapolates "
                      f"to all {ntexts * 5}"))
    cases.append(Case("textcat:lang", f"python TextCat, {ntexts} texts x 5",
                      [sys.executable, os.path.join(HERE, "textcat.py"), "--texts", lang_list,
                       "{classes}"], False, "lang", ref="rank:lang" if args.rank else None,
                      note="textcat.py: 1-5-gram rank profiles, out-of-place distance; "
                      "its time includes building the five profiles"))
    if args.rank:
        cases.append(Case("rank:lang", f"nerith-rank, {ntexts} texts x 5 bases",
                          [args.rank, "-f", "tsv", "{bflags}", "-T", lang_list], True, "lang",
                          needs="lang"))
        cases.append(Case("rankl3:lang", "nerith-rank --by l3",
                          [args.rank, "-f", "tsv", "--by", "l3", "{bflags}", "-T", lang_list],
                          True, "lang", needs="lang", probe=probe_more_figures))
    if args.rank:
        nbig = words_label(RANK_BIG_QUICK if args.quick else RANK_BIG)
        first = os.path.join(c.big_dir, "first.list")
        rank = [args.rank, "-f", "tsv", "-q", "{bflags}", "-T"]
        # The bases' first run writes their rank models beside them; the
        # rows below time a later run (the first made untimed, as the bases
        # are), the cold rows the first run itself.
        warm = rank + [first]
        cases.append(Case("rank:lang1m", f"nerith-rank, {ntexts} texts x 5 bases of {nbig} words",
                          rank + [lang_list], True, "lang1m", needs="lang1m", warm=warm,
                          note="the texts of rank:lang against five bases of a class's "
                          "learning text and a million distinct words each, their rank "
                          "models made by an untimed first run"))
        cases.append(Case("rank1:lang1m", "the same on one thread, pinned",
                          PIN + [args.rank, "-j", "1"] + rank[1:] + [lang_list], True, "lang1m",
                          needs="lang1m", warm=warm))
        cases.append(Case("rank1first:lang1m", "the same, the first text alone",
                          PIN + [args.rank, "-j", "1"] + rank[1:] + [first], True, "lang1m",
                          needs="lang1m", warm=warm, note="what the run costs before its texts: "
                          "opening the bases and building the measures"))
        cases.append(Case("rankcold:lang1m", "rank:lang1m as the bases' first run",
                          rank + [lang_list], True, "lang1m", needs="lang1m",
                          note="no rank model beside the bases: the run makes and writes them"))
        cases.append(Case("rank1cold:lang1m", "the same on one thread, pinned",
                          PIN + [args.rank, "-j", "1"] + rank[1:] + [lang_list], True, "lang1m",
                          needs="lang1m"))
        cases.append(Case("nb1:lang1m", f"char n-gram naive Bayes, {ntexts} texts x 5, pinned",
                          PIN + [args.charnb, "predict", "{nbmodel}", lang_list], False, "lang1m",
                          needs="charnb", note="charnb.cc: byte 1-4-grams of the words, "
                          "Lidstone 0.1, learnt (untimed) from the large bases' texts; "
                          "predict loads the model, then ranks the texts"))
        cases.append(Case("nb1first:lang1m", "the same, the first text alone",
                          PIN + [args.charnb, "predict", "{nbmodel}", first], False, "lang1m",
                          needs="charnb"))
    if include:
        rx = re.compile(include)
        keep = [k for k in cases if rx.search(k.cid)]
        # A case whose base another case makes brings that case along.
        producers = {k.produces: k for k in cases if k.produces}
        want = {k.cid for k in keep}
        for k in keep:
            p = producers.get(k.needs)
            if p is not None and p.cid not in want:
                want.add(p.cid)
        if "open:syn" in want:
            want.add("A:syn")
        cases = [k for k in cases if k.cid in want]
    return cases


# ---------------------------------------------------------------- the run


class Bench:
    def __init__(self, args, corpora):
        self.args = args
        self.corpora = corpora
        self.base_size = {}  # name of a produced base -> bytes of its files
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

    def make_lang(self):
        """The five bases of the ranking corpus, each learnt (AS: learnt and
        sorted) from its class's learning text, in one directory."""
        d = os.path.join(self.bases, "lang")
        fresh_dir(d)
        for name, learn in self.corpora.classes():
            r = self.untimed_tool("prep-lang", [self.args.tool, "N", name], d,
                                  stdin_data=b"\n\n\n\n")
            if r.ok:
                r = self.untimed_tool("prep-lang", [self.args.tool, "AS", name, learn], d)
            if not r.ok:
                self.base_state["lang"] = f"N/AS {name}: {r.describe()}"
                return
        self.base_state["lang"] = None
        self.base_size["lang"] = base_bytes(d)

    def make_lang1m(self):
        """The five large ranking bases (N and AS of each class's large learning
        text), and the model of the naive Bayes peer learnt from the same texts."""
        d = os.path.join(self.bases, "lang1m")
        fresh_dir(d)
        for name, learn in self.corpora.big_classes():
            r = self.untimed_tool("prep-lang1m", [self.args.tool, "N", name], d,
                                  stdin_data=b"\n\n\n\n")
            if r.ok:
                r = self.untimed_tool("prep-lang1m", [self.args.tool, "AS", name, learn], d)
            if not r.ok:
                self.base_state["lang1m"] = f"N/AS {name}: {r.describe()}"
                return
        self.base_state["lang1m"] = None
        self.base_size["lang1m"] = base_bytes(d)
        argv = [self.args.charnb, "learn", self.nb_model()]
        for n, p in self.corpora.big_classes():
            argv += ["--class", f"{n}={p}"]
        r = self.untimed_tool("prep-charnb", argv, d)
        if not r.ok:
            self.base_state["charnb"] = f"charnb learn: {r.describe()}"
        else:
            self.base_state["charnb"] = None

    def nb_model(self):
        return os.path.join(self.bases, "charnb.model")

    def base_ready(self, name):
        if name == "syn-dead" and name not in self.base_state:
            self.make_dead()
        if name == "lang" and name not in self.base_state:
            self.make_lang()
        if name in ("lang1m", "charnb") and name not in self.base_state:
            self.make_lang1m()
        return self.base_state.get(name, f"no case produced the {name} base")

    def expand(self, argv, workdir):
        out = []
        for a in argv:
            if a == "{base}":
                out.append(BASE)
            elif a == "{basefiles}":
                out.extend(base_files(workdir, BASE))
            elif a.startswith("{listed:") and a.endswith("}"):
                # The paths of a list file, one argument each.
                with open(a[len("{listed:"):-1]) as f:
                    out.extend(line.rstrip("\n") for line in f if line.strip())
            elif a == "{nbmodel}":
                out.append(self.nb_model())
            elif a == "{bflags}":
                for n, _ in self.corpora.classes():
                    out += ["-b", n]
            elif a == "{classes}":
                for n, p in self.corpora.classes():
                    out += ["--class", f"{n}={p}"]
            else:
                out.append(a)
        return out

    def run_case(self, case, corpora):
        if case.stopped:
            return
        if case.size is None and case.size_of == "text":
            case.size = corpora.sizes[case.input_name]
        workdir = os.path.join(self.work, re.sub(r"[^A-Za-z0-9_.-]", "_", case.cid))
        fresh_dir(workdir)
        if case.needs:
            missing = self.base_ready(case.needs)
            if missing is not None:
                case.status = f"failed (no {case.needs} base: {missing})"
                case.stopped = True
                return
            if case.needs != "charnb":  # the peer's model is read where it was made
                copy_base(os.path.join(self.bases, case.needs), workdir)
        if case.size is None:
            if case.size_of == "base":
                case.size = base_bytes(workdir)
            else:
                case.size = corpora.sizes[case.input_name]
        if case.warm:
            w = self.untimed_tool(case.cid + "-warm", self.expand(case.warm, workdir), workdir)
            if not w.ok:
                case.status = f"failed (the untimed first run: {w.describe()})"
                case.stopped = True
                return
        if case.probe and not case.probed:
            case.probed = True
            why = case.probe(self, case, workdir)
            if why:
                case.status = why
                case.stopped = True
                return
        os.sync()  # earlier writes reach the disk before the clock starts
        argv = self.expand(case.argv, workdir)
        r = self.runner.run(argv, workdir, self.log(case.cid), stdin_data=case.stdin_data)
        case.results.append(r)
        if case.produces and r.ok and case.produces not in self.base_size:
            self.base_size[case.produces] = base_bytes(workdir, BASE)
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
        if case.drop_work:
            shutil.rmtree(workdir, ignore_errors=True)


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


def machine_memory():
    try:
        with open("/proc/meminfo") as f:
            for line in f:
                if line.startswith("MemTotal:"):
                    return f"{int(line.split()[1]) / 2**20:.0f} GiB RAM"
    except (OSError, ValueError, IndexError):
        pass
    return "RAM unknown"


def load_average():
    try:
        return "/".join(f"{x:.1f}" for x in os.getloadavg())
    except OSError:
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
    ap.add_argument("--runs", type=int, default=None, help="runs per case (default 7; 2 with --quick)")
    ap.add_argument("--quick", action="store_true", help="small corpora, a fast smoke run")
    ap.add_argument("--tool", required=True, help="the nerith binary to time")
    ap.add_argument("--measure", required=True, help="the measuring launcher (bench/measure.cc)")
    ap.add_argument("--wordcount", required=True, help="the C++ peer (bench/wordcount.cc)")
    ap.add_argument("--loop", required=True, help="the run-it-N-times driver (bench/loop.cc)")
    ap.add_argument("--charnb", required=True, help="the compiled bench/charnb.cc")
    ap.add_argument("--learnmany", default=None,
                    help="the library's learning of many texts in one call (bench/learnmany.cc); "
                    "without it the L1 row is skipped")
    ap.add_argument("--diskfloor", required=True,
                    help="the disk's own cost of a run's durable writing (bench/diskfloor.cc)")
    ap.add_argument("--rank", default=None,
                    help="the nerith-rank binary (default: beside --tool, when it is there)")
    ap.add_argument("--out", default=os.path.join(HERE, "out"), help="output directory")
    ap.add_argument("--timeout", type=float, default=600.0,
                    help="seconds one run may take before it counts as a timeout (default 600)")
    ap.add_argument("--only", default=None, help="regular expression: run only the matching case ids")
    ap.add_argument("--commit", default=None, help="the tool's commit, when not this checkout's")
    args = ap.parse_args()
    runs = args.runs if args.runs is not None else (2 if args.quick else 7)
    if runs < 1:
        ap.error("--runs must be at least 1")
    args.tool = os.path.abspath(args.tool)
    args.measure = os.path.abspath(args.measure)
    args.wordcount = os.path.abspath(args.wordcount)
    args.loop = os.path.abspath(args.loop)
    if args.learnmany:
        args.learnmany = os.path.abspath(args.learnmany)
    args.diskfloor = os.path.abspath(args.diskfloor)
    args.charnb = os.path.abspath(args.charnb)
    args.out = os.path.abspath(args.out)
    rank_note = None
    if args.rank is None:
        # Beside the tool, or where the build puts it.
        here = os.path.dirname(args.tool)
        for guess in (os.path.join(here, "nerith-rank"), os.path.join(here, "src", "rank", "nerith-rank")):
            if os.access(guess, os.X_OK):
                args.rank = guess
                break
        else:
            rank_note = "nerith-rank is not in the build: its rows are skipped"
    elif not os.access(args.rank, os.X_OK):
        sys.exit(f"bench: --rank {args.rank}: not an executable")
    if args.rank:
        args.rank = os.path.abspath(args.rank)
    os.makedirs(args.out, exist_ok=True)

    corpora = Corpora(args.out, args.quick)
    cases = build_cases(corpora, args, args.only)
    needed = {k.input_name for k in cases} | {k.needs for k in cases if k.needs}
    needed.add("kjv1")
    corpora.prepare(needed)
    for p in corpora.files():  # into the page cache before anything is timed
        with open(p, "rb") as f:
            while f.read(1 << 20):
                pass

    bench = Bench(args, corpora)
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
        "memory": machine_memory(),
        "load_start": load_average(),
        "runs": runs,
        "mode": "quick" if args.quick else "full",
    }
    print(f"nerith benchmark  {meta['date']}")
    print(f"machine: {platform.system()} {platform.release()}, {meta['memory']}; "
          f"load average (1/5/15 min) at the start {meta['load_start']}")
    print(f"tool commit {commit}; {nproc} cores ({meta['cpu']}); {runs} runs per case; "
          f"{meta['mode']} corpora; measuring floor {floor.rss_kb / 1024:.1f} MB peak")
    for name in ("kjv1", "kjv10", "syn", "synwords", "syn10m", "syn10mwords", "text300",
                 "small", "lang"):
        if name not in corpora.sizes:
            continue
        extra = ""
        if name in ("small", "lang"):
            extra = f" in {corpora.count(name)} texts"
        print(f"  {name:11} {corpora.sizes[name] / 1e6:8.2f} MB{extra}  "
              f"{os.path.relpath(corpora[name], REPO)}")
    if rank_note:
        print("  " + rank_note)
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
            "cpu_s": statistics.median([r.user + r.system for r in k.results if r.ok])
            if t else None,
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

    header = ["case", "input MB", "ok", "median s", "min-max s", "spr%", "cpu s", "MB/s",
              "peak MB",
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
            fmt(row["cpu_s"]),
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
        "cpu s: median user + system CPU seconds (of the command and the children it waited for);",
        "  far below the wall time, it says the command waited for a core or the disk.",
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
    OPS = {"<=": lambda v, t: v <= t, "<": lambda v, t: v < t,
           ">=": lambda v, t: v >= t, ">": lambda v, t: v > t}

    def target(tid, text, cids, fn, op, limit, against, unit="x", skip=None):
        """fn() returns (value, detail); the row passes when value op limit."""
        t = {"id": tid, "text": text, "value": None, "unit": unit,
             "target": f"{op} {limit:g}{unit}", "verdict": "FAIL", "against": against,
             "detail": ""}
        ran = [cid for cid in cids if cid in byid]
        if skip:
            t["verdict"], t["detail"] = "SKIP", skip
        elif not ran:
            return  # none of its cases was selected (--only)
        elif len(ran) < len(cids):
            t["verdict"] = "-"
            t["detail"] = "not selected: " + ", ".join(c for c in cids if c not in byid)
        else:
            skipped = [byid[cid].status for cid in ran if byid[cid].status.startswith("skipped")]
            why = missing(*cids)
            if skipped:
                t["verdict"], t["detail"] = "SKIP", skipped[0]
            elif why:
                t["detail"] = f"not measured: {why}"
            else:
                value, detail = fn()
                t["value"], t["detail"] = value, detail
                t["verdict"] = "PASS" if OPS[op](value, limit) else "FAIL"
        targets.append(t)

    def cpu(cid):
        k = byid[cid]
        return statistics.median([r.user + r.system for r in k.results if r.ok])

    def vs(a, b, scale=1.0):
        def fn():
            ca, cb = scale * cpu(a), cpu(b)
            cr = f", cpu {ca / cb:.2f}x" if cb > 0 else ""
            return scale * m(a) / m(b), f"{scale * m(a):.3f} s vs {m(b):.3f} s{cr}"
        return fn

    def vs_mb(a, b):
        return lambda: (per_mb(a) / per_mb(b),
                        f"{per_mb(a) * 1000:.1f} vs {per_mb(b) * 1000:.1f} ms/MB")

    nsyn = 30_000 if args.quick else 1_000_000
    n10 = SYN10M_QUICK if args.quick else SYN10M
    w1, w10 = words_label(nsyn), words_label(n10)
    nsmall = SMALL_RUNS_QUICK if args.quick else SMALL_RUNS
    nloop = SMALL_LOOP_QUICK if args.quick else SMALL_LOOP
    ntexts = RANK_TEXTS_QUICK if args.quick else RANK_TEXTS
    ngruns = RANK_GRUNS_QUICK if args.quick else RANK_GRUNS
    norank = None if args.rank else "nerith-rank is not in the build"

    target("T1", "A kjv10, pinned to one core", ["A1:kjv10", "wc1:kjv10"],
           vs("A1:kjv10", "wc1:kjv10"), "<=", 0.8, "wc -w kjv10, pinned")
    target("T2", "G kjv10 vs its base, pinned to one core", ["G1:kjv10", "wc1:kjv10"],
           vs("G1:kjv10", "wc1:kjv10"), "<=", 0.8, "wc -w kjv10, pinned")
    target("T3a", "A kjv10, all cores", ["A:kjv10", "wc:kjv10"],
           vs("A:kjv10", "wc:kjv10"), "<=", 0.35, "wc -w kjv10")
    target("T3b", "G kjv10 vs its base, all cores", ["G:kjv10", "wc:kjv10"],
           vs("G:kjv10", "wc:kjv10"), "<=", 0.35, "wc -w kjv10")
    target("T4a", f"A per MB at {w1} distinct words (syn)", ["A:syn", "A:kjv10"],
           vs_mb("A:syn", "A:kjv10"), "<=", 1.5, "A kjv10 per MB")
    target("T4b", f"A per MB at {w10} distinct words (syn10m)", ["A:syn10m", "A:kjv10"],
           vs_mb("A:syn10m", "A:kjv10"), "<=", 1.5, "A kjv10 per MB")
    target("F4a", "floor of T4a: syn's base written durably", ["floor:syn", "A:kjv10"],
           vs_mb("floor:syn", "A:kjv10"), "<=", 1.5, "A kjv10 per MB")
    target("F4b", "floor of T4b: syn10m's base written durably", ["floor:syn10m", "A:kjv10"],
           vs_mb("floor:syn10m", "A:kjv10"), "<=", 1.5, "A kjv10 per MB")
    target("T5a", f"G 300 B text vs unsorted {w1} base", ["G300:syn", "cat:syn"],
           vs("G300:syn", "cat:syn"), "<=", 2.0, "cat of the base's files")
    target("T5b", f"G 300 B text vs unsorted {w10} base", ["G300:syn10m", "cat:syn10m"],
           vs("G300:syn10m", "cat:syn10m"), "<=", 2.0, "cat of the base's files")
    target("T6", f"{nloop} runs of A, 2 KB texts, one base", ["Aloop:small", "wcloop:small"],
           vs("Aloop:small", "wcloop:small"), "<=", 2.5, f"{nloop} runs of wc -w")
    target("F6", "floor of T6: the flushes of the runs alone", ["floorloop:small", "wcloop:small"],
           vs("floorloop:small", "wcloop:small"), "<=", 2.5, f"{nloop} runs of wc -w")
    nolearn = None if args.learnmany else "bench/learnmany was not built"
    target("L1", f"{nsmall} 2 KB texts learnt in one call / as one text",
           ["Amany:small", "Acat:small"], vs("Amany:small", "Acat:small"), "<=", 1.5,
           "the same texts concatenated, learnt in one call", skip=nolearn)
    target("L1b", f"A of {nsmall} 2 KB texts named in one run / of their concatenation",
           ["Aargs:small", "Acmd:small"], vs("Aargs:small", "Acmd:small"), "<=", 1.5,
           "nerith A of the same texts as one file")
    target("L2", f"A of {w1} distinct words / writing its base durably", ["A:syn", "floor:syn"],
           vs("A:syn", "floor:syn"), "<=", 2.5, "floor:syn")
    target("L3", f"{nloop} runs of A, 2 KB texts, one base", ["Aloop:small", "wcloop:small"],
           vs("Aloop:small", "wcloop:small"), "<=", 2.0, f"{nloop} runs of wc -w")
    target("FL3", "floor of L3: the flushes of the runs alone", ["floorloop:small", "wcloop:small"],
           vs("floorloop:small", "wcloop:small"), "<=", 2.0, f"{nloop} runs of wc -w")
    target("FL3p", "floor of L3: the flushes of the pages the runs change", ["floorpages:small", "wcloop:small"],
           vs("floorpages:small", "wcloop:small"), "<=", 2.0, f"{nloop} runs of wc -w")
    target("L4", f"S of {w1} words", ["S:syn", "sort:synwords"],
           vs("S:syn", "sort:synwords"), "<=", 0.8, "LC_ALL=C sort of the words")
    target("T7a", f"S of {w1} words", ["S:syn", "sort:synwords"],
           vs("S:syn", "sort:synwords"), "<=", 1.0, "LC_ALL=C sort of the words")
    target("T7b", f"S of {w10} words", ["S:syn10m", "sort:syn10mwords"],
           vs("S:syn10m", "sort:syn10mwords"), "<=", 1.0, "LC_ALL=C sort of the words")

    def mem10():
        size = bench.base_size.get("syn10m")
        peak = pk("A:syn10m")
        return peak / (size / 2**20), f"peak {peak:.0f} MiB, base {size / 2**20:.0f} MiB"

    target("T8", f"peak memory of A at {w10} words", ["A:syn10m"], mem10, "<=", 1.5,
           "the base's size on disk")
    factor = ntexts * 5 / ngruns
    target("R1", f"rank {ntexts} texts x 5 bases: as G runs", ["Grun:lang", "rank:lang"],
           vs("Grun:lang", "rank:lang", factor), ">=", 20, "nerith-rank",
           skip=norank)
    if norank and "Grun:lang" in byid and byid["Grun:lang"].median():
        targets[-1]["detail"] += (f"; the {ntexts * 5} G runs take {factor * m('Grun:lang'):.2f} s"
                                  f" (extrapolated from {ngruns})")
    elif targets and targets[-1]["id"] == "R1" and targets[-1]["value"] is not None:
        targets[-1]["detail"] += f" (G runs extrapolated from {ngruns})"
    target("R2", "rank: python TextCat", ["textcat:lang", "rank:lang"],
           vs("textcat:lang", "rank:lang"), ">", 1, "nerith-rank", skip=norank)
    if norank and "textcat:lang" in byid and byid["textcat:lang"].median():
        targets[-1]["detail"] += f"; TextCat takes {m('textcat:lang'):.2f} s"
    target("R3", "rank: default --by", ["rank:lang", "rankl3:lang"],
           vs("rank:lang", "rankl3:lang"), "<=", 2.0, "nerith-rank --by l3", skip=norank)

    def seconds(cid):
        return lambda: (m(cid), f"{m(cid):.3f} s, cpu {cpu(cid):.3f} s")

    def per_text(a, a1, b, b1):
        def fn():
            ta, tb = m(a) - m(a1), m(b) - m(b1)
            return ta / tb, (f"{ta / (ntexts - 1) * 1000:.3f} vs {tb / (ntexts - 1) * 1000:.3f} ms "
                             "a text (each run less its first text alone)")
        return fn

    def mem_big(cid="rank:lang1m"):
        size = bench.base_size.get("lang1m")
        peak = pk(cid)
        return peak / (size / 2**20), f"peak {peak:.0f} MiB, bases {size / 2**20:.0f} MiB"

    nbig = words_label(RANK_BIG_QUICK if args.quick else RANK_BIG)
    target("R4", f"rank {ntexts} texts x 5 bases of {nbig} words, all cores (s)",
           ["rank:lang1m"], seconds("rank:lang1m"), "<=", 1.0, "seconds", skip=norank)
    target("R5", "the same on one thread (s)", ["rank1:lang1m"], seconds("rank1:lang1m"),
           "<=", 3.0, "seconds", skip=norank)
    target("R6", "rank per text / char n-gram naive Bayes predict per text, one thread",
           ["rank1:lang1m", "rank1first:lang1m", "nb1:lang1m", "nb1first:lang1m"],
           per_text("rank1:lang1m", "rank1first:lang1m", "nb1:lang1m", "nb1first:lang1m"),
           "<=", 1.0, "charnb predict", skip=norank)
    target("R7", "peak memory of rank:lang1m / the bases' files", ["rank:lang1m"], mem_big,
           "<=", 1.5, "the bases' size on disk", skip=norank)
    target("R4c", "R4 as the bases' first run (rank models made) (s)", ["rankcold:lang1m"],
           seconds("rankcold:lang1m"), "<=", 1.0, "seconds", skip=norank)
    target("R5c", "R5 as the bases' first run (s)", ["rank1cold:lang1m"], seconds("rank1cold:lang1m"),
           "<=", 3.0, "seconds", skip=norank)
    target("R7c", "R7 as the bases' first run", ["rankcold:lang1m"], lambda: mem_big("rankcold:lang1m"),
           "<=", 1.5, "the bases' size on disk", skip=norank)

    target("E1", "A kjv10", ["A:kjv10", "wc:kjv10"], vs("A:kjv10", "wc:kjv10"), "<=", 2.0,
           "wc -w kjv10")
    target("E2", "A kjv10", ["A:kjv10", "cpp:kjv10"], vs("A:kjv10", "cpp:kjv10"), "<", 1.0,
           "the C++ counter")
    target("E3", "G kjv10 vs its base", ["G:kjv10", "wc:kjv10"], vs("G:kjv10", "wc:kjv10"),
           "<=", 2.0, "wc -w kjv10")
    for i, (cid, what) in enumerate((("P:syn", "P"), ("D:syn", "D"), ("O:syn", "O"),
                                     ("open:syn", "opening scan"))):
        target(f"E{4 + i}", f"{what} of syn base", [cid, "A:syn"], vs(cid, "A:syn"), "<", 1.0,
               "A of syn")
    target("E8", "peak memory A kjv10 over A kjv1", ["A:kjv10", "A:kjv1"],
           lambda: (pk("A:kjv10") - pk("A:kjv1"),
                    f"{pk('A:kjv10'):.1f} vs {pk('A:kjv1'):.1f} MB"), "<=", FEW_MB,
           "peak of A kjv1", unit=" MB")

    theader = ["id", "row", "today", "target", "verdict", "against", "detail"]
    tcells = []
    for t in targets:
        v = "-" if t["value"] is None else f"{t['value']:.2f}{t['unit']}"
        tcells.append([t["id"], t["text"], v, t["target"], t["verdict"], t["against"],
                       t["detail"]])
    tw = [len(h) for h in theader]
    for c in tcells:
        for i, cell in enumerate(c):
            tw[i] = max(tw[i], len(cell))
    tlines = []
    for c in [theader, ["-" * w for w in tw]] + tcells:
        tlines.append("  ".join(cell.rjust(tw[i]) if i in (2, 3) else cell.ljust(tw[i])
                                for i, cell in enumerate(c)).rstrip())

    out = []
    out.append(f"nerith benchmark  {meta['date']}")
    out.append(f"machine: {platform.system()} {platform.release()}, {meta['memory']}; "
               f"load average (1/5/15 min) at the start {meta['load_start']}, "
               f"at the end {load_average()}")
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
    out.append("Targets (ratios of medians of this run; informational). T: speed and memory "
               "of this round; F: the floor the disk sets under the T row of its number (what writing "
               "and flushing the bytes alone costs, against the same peer); R: ranking; "
               "E: earlier targets.")
    out.extend("  " + x for x in tlines)
    if rank_note:
        out.append("  (" + rank_note + ")")
    report = "\n".join(out) + "\n"
    print()
    print("\n".join(out[1:2] + out[3:]))

    suffix = "-quick" if args.quick else ""
    csv_path = os.path.join(args.out, f"results{suffix}.csv")
    txt_path = os.path.join(args.out, f"results{suffix}.txt")
    fields = (list(rows[0].keys()) if rows else ["case", "label", "status", "ref", "x_ref",
                                                 "note"]) + ["target", "commit", "nproc",
                                                             "date", "mode"]
    with open(csv_path, "w", newline="") as f:
        w = csv.DictWriter(f, fieldnames=fields)
        w.writeheader()
        for row in rows:
            r2 = {}
            for key, v in row.items():
                r2[key] = f"{v:.6g}" if isinstance(v, float) else v
            r2.update(commit=commit, nproc=nproc, date=meta["date"], mode=meta["mode"])
            w.writerow(r2)
        for t in targets:
            w.writerow({"case": f"target:{t['id']}", "label": t["text"], "status": t["verdict"],
                        "ref": t["against"],
                        "x_ref": "" if t["value"] is None else f"{t['value']:.6g}",
                        "target": t["target"], "note": t["detail"], "commit": commit,
                        "nproc": nproc, "date": meta["date"], "mode": meta["mode"]})
    with open(txt_path, "w") as f:
        f.write(report)
    print(f"\nwrote {os.path.relpath(csv_path, REPO)} and {os.path.relpath(txt_path, REPO)}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
