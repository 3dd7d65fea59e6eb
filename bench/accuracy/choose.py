"""Scores the parts a default measure can be made of, on what may be chosen by.

    choose.py OUT TOOL      score the parts (cached in OUT/choose.pkl), then search

Only two kinds of figures are computed, never the test split:
- lang, project and bible5: the tune texts against bases learnt (by TOOL) from
  the learn split;
- the five Bible tasks of the gospel kind: each learn and tune chapter held out
  in turn against bases of the other learn and tune chapters (as crossval.py).

For every text it keeps, per candidate base, the value of each part (larger
is nearer) and the two baselines' verdicts, so that mixtures of the parts can
be searched without scoring again. The search and its rule are at the end:
blend's mixtures are judged by the chance that they stay at or above the
better baseline on every cell at once, estimated from the choosing texts.
"""
from __future__ import annotations

import math
import multiprocessing as mp
import pickle
import sys
from pathlib import Path

import baselines
import crossval
import evaluate
import measures
import ntext
import prepare


class Parts(measures.Measures):
    """The measures of measures.py, with their token and n-gram halves apart
    and a few neighbours of their parameters."""

    FW = [100, 300, 1000]
    MFW = [100, 300, 1000]

    def __init__(self, bases):
        super().__init__(bases)
        k = len(bases)
        ranked = measures.ranked_by_share(self.tok, self.M)
        self.fws = {}
        for F in self.FW:
            fw = ranked[:F]
            other = [M - sum(t.get(w, 0) for w in fw) for t, M in zip(self.tok, self.M)]
            self.fws[F] = (fw, set(fw), other)
        dw = [measures.delta_words(t) for t in self.tok]
        dM = [sum(t.values()) for t in dw]
        dranked = measures.ranked_by_share(dw, dM)
        self.dzs = {}
        for W in self.MFW:
            mfw = dranked[:W]
            mu, sd = [], []
            for w in mfw:
                xs = [t.get(w, 0) / M if M else 0.0 for t, M in zip(dw, dM)]
                m = sum(xs) / k
                mu.append(m)
                sd.append(math.sqrt(sum((x - m) ** 2 for x in xs) / k))
            z = [[((t.get(w, 0) / M if M else 0.0) - m) / s if s > 0 else 0.0
                  for w, m, s in zip(mfw, mu, sd)] for t, M in zip(dw, dM)]
            self.dzs[W] = (mfw, mu, sd, z)
        # Dirichlet smoothing of the token model towards the candidates' pooled counts.
        self.pool = {}
        for t in self.tok:
            for w, c in t.items():
                self.pool[w] = self.pool.get(w, 0) + c
        self.poolM = sum(self.M)

    def parts(self, text) -> dict:
        tt = measures.normalised(text.tokens)
        N = sum(tt.values())
        out = {"N": N}
        for a in (0.1, 1.0):
            v = []
            for t, M in zip(self.tok, self.M):
                den = math.log(M + a * self.V)
                v.append(sum(c * (math.log(t.get(w, 0) + a) - den) for w, c in tt.items()) / max(N, 1))
            out["tok%g" % a] = v
        for mu in (100.0, 1000.0, 10000.0):
            v = []
            for t, M in zip(self.tok, self.M):
                s = 0.0
                for w, c in tt.items():
                    bg = (self.pool.get(w, 0) + 0.5) / (self.poolM + 0.5 * self.V)
                    s += c * math.log((t.get(w, 0) + mu * bg) / (M + mu))
                v.append(s / max(N, 1))
            out["dir%g" % mu] = v
        nmax = self.p["gram_max"]
        tg = measures.gram_counts(tt, nmax)
        for ga in (0.1,):
            out["gram%g" % ga] = measures.gram_scores(tg, list(zip(self.gr, self.gT)), self.gV, ga, nmax)
        for F, (fw, fwset, other) in self.fws.items():
            fa = self.p["fw_alpha"]
            v = []
            for t, M, o in zip(self.tok, self.M, other):
                den = math.log(M + fa * (len(fw) + 1))
                s = 0.0
                for w, c in tt.items():
                    m = t.get(w, 0) if w in fwset else o
                    s += c * (math.log(m + fa) - den)
                v.append(s / N if N else 0.0)
            out["fw%d" % F] = v
        dt = measures.delta_words(tt)
        DN = sum(dt.values())
        for W, (mfw, mu, sd, z) in self.dzs.items():
            zt = [((dt.get(w, 0) / DN if DN else 0.0) - m) / s if s > 0 else 0.0
                  for w, m, s in zip(mfw, mu, sd)]
            nt = math.sqrt(sum(x * x for x in zt))
            cos, dl = [], []
            for zc in z:
                nc = math.sqrt(sum(x * x for x in zc))
                dot = sum(x * y for x, y in zip(zt, zc))
                cos.append(dot / (nt * nc) if nt > 0 and nc > 0 else -1.0)
                dl.append(-sum(abs(x - y) for x, y in zip(zt, zc)) / max(len(zt), 1))
            out["cos%d" % W] = cos
            out["delta%d" % W] = dl
        return out


_T = None


def _tune_item(i):
    t, items = _T
    it = items[i]
    raw = (t.out / "corpus" / t.name / it["path"]).read_bytes()
    c = ntext.count(raw)
    r = t.parts.parts(c)
    r["truth"] = t.classes.index(it["class"])
    r["cavnar"] = evaluate.nearest(t.cavnar.score(raw), False)
    r["delta"] = evaluate.nearest(t.delta.score(raw), False)
    r["cell"] = (t.name, it["length"])
    return r


def tune_task(out, task, tool):
    global _T
    t = evaluate.Task(out, task, tool, {}, splits=("tune",))
    side = t.sides["tune"]
    t.parts, t.cavnar, t.delta = Parts(side.bases), side.cavnar, side.delta
    items = t.items
    _T = (t, items)
    with mp.get_context("fork").Pool(6) as pool:
        return pool.map(_tune_item, range(len(items)), chunksize=8)


def _fold(i):
    docs = crossval._DOCS
    cls, raw, counts = docs[i]
    classes = sorted({d[0] for d in docs})
    learn = {c: [d for j, d in enumerate(docs) if d[0] == c and j != i] for c in classes}
    bases = [crossval.as_base(c, [d[2] for d in learn[c]]) for c in classes]
    raws = [b"".join(d[1] for d in learn[c]) for c in classes]
    r = Parts(bases).parts(counts)
    r["truth"] = classes.index(cls)
    r["cavnar"] = evaluate.nearest(baselines.CavnarTrenkle(raws).score(raw), False)
    r["delta"] = evaluate.nearest(baselines.BurrowsDelta(raws).score(raw), False)
    return r


def loo_task(task):
    chapters = prepare.bible_chapters()
    if task == "gospels":
        cls_of = {b: b.lower() for b in prepare.GOSPELS}
    else:
        cls_of = {b.replace("_", " "): k for k, books in prepare.BOOK_SETS[task].items()
                  for b in books.split()}
    docs = [(cls_of[b], t) for b, c, t in chapters
            if b in cls_of and prepare.chapter_split("%s %d" % (b, c)) != "test"]
    crossval._DOCS[:] = [(c, t, ntext.count(t)) for c, t in docs]
    with mp.get_context("fork").Pool(6) as pool:
        got = pool.map(_fold, range(len(crossval._DOCS)))
    for r in got:
        r["cell"] = (task, "loo")
    return got


TUNE = ["lang", "project", "bible5"]
LOO = ["gospels", "histories", "prophets", "torah", "epistles"]


def collect(out: Path, tool: str) -> list:
    cache = out / "choose.pkl"
    if cache.exists():
        return pickle.loads(cache.read_bytes())
    rows = []
    for task in TUNE:
        rows += tune_task(out, task, tool)
        print("scored", task, file=sys.stderr, flush=True)
    for task in LOO:
        rows += loo_task(task)
        print("scored", task, file=sys.stderr, flush=True)
    cache.write_bytes(pickle.dumps(rows))
    return rows


# ---------------------------------------------------------------- the search

# Held-out texts per cell in the test split (the split's sizes, not its
# results): how far a lead on the choosing texts carries to the reported ones.
N_TEST = {("lang", "50"): 569, ("lang", "200"): 569, ("lang", "1000"): 535,
          ("project", "1000"): 169, ("project", "whole"): 191, ("bible5", "whole"): 248,
          ("gospels", "loo"): 22, ("histories", "loo"): 40, ("prophets", "loo"): 52,
          ("torah", "loo"): 33, ("epistles", "loo"): 14}


def part(r, name):
    """A named part of a row, larger is nearer; nb as measures.py makes it."""
    if name == "nb":
        return [a + 0.5 * b for a, b in zip(r["tok1"], r["gram0.1"])]
    return r[name]


def prepare_rows(rows, names):
    for r in rows:
        r["z"] = {n: measures.zscores(part(r, n)) for n in names}
    by = {}
    for r in rows:
        by.setdefault(r["cell"], []).append(r)
    better = {}
    for cell, rs in by.items():
        better[cell] = max(("cavnar", "delta"), key=lambda m: sum(r[m] == r["truth"] for r in rs))
    return by, better


def mixture(short: dict, long: dict, n0: float):
    """Each part's z-score weighs short + (long - short) * N / (N + n0)."""
    names = sorted(set(short) | set(long))

    def decide(r):
        s = r["N"] / (r["N"] + n0)
        tot = [0.0] * len(r["z"][names[0]])
        for n in names:
            w = short.get(n, 0.0) + (long.get(n, 0.0) - short.get(n, 0.0)) * s
            tot = [t + w * x for t, x in zip(tot, r["z"][n])]
        return evaluate.nearest(tot, True)
    return decide


def judge(by, better, decide):
    """Accuracy per cell, and the criterion: the sum over the cells of the log
    of the chance that the lead over the better baseline on the choosing texts
    holds on a test set of that cell's size (normal approximation, the spread
    of the per-text difference at least 0.05)."""
    acc, crit = {}, 0.0
    for cell, rs in sorted(by.items()):
        diff = [(decide(r) == r["truth"]) - (r[better[cell]] == r["truth"]) for r in rs]
        ok = sum((decide(r) == r["truth"]) for r in rs)
        acc[cell] = 100.0 * ok / len(rs)
        d = sum(diff) / len(diff)
        sd = max(math.sqrt(sum((x - d) ** 2 for x in diff) / len(diff)), 0.05)
        p = 0.5 * (1 + math.erf(d * math.sqrt(N_TEST[cell]) / sd / math.sqrt(2)))
        crit += math.log(max(p, 1e-300))
    return acc, crit


def search(rows):
    names = ["nb", "fw300", "cos100", "cos300", "cos1000"]
    by, better = prepare_rows(rows, names)
    cells = sorted(by)
    print("%-24s" % "" + "".join("%10s" % ("%s/%s" % c)[:9] for c in cells) + "   mean  criterion")
    line = lambda label, acc, crit: print("%-24s" % label + "".join("%10.1f" % acc[c] for c in cells)
                                          + "  %5.2f  %8.3f" % (sum(acc.values()) / len(acc), crit))
    for m in ("cavnar", "delta"):
        acc = {c: 100.0 * sum(r[m] == r["truth"] for r in by[c]) / len(by[c]) for c in cells}
        line(m, acc, 0.0)
    acc, crit = judge(by, better, mixture({"nb": 1}, {"fw300": 1}, 100))
    line("nb -> fw300, 100", acc, crit)
    got = []
    for W in (100, 300, 1000):
        for c in (0.15, 0.2, 0.25, 0.3, 0.35, 0.4):
            for n0 in (100, 200, 300, 500):
                acc, crit = judge(by, better, mixture({"nb": 1}, {"fw300": 1 - c, "cos%d" % W: c}, n0))
                got.append((crit, "cos%d %.2f, %d" % (W, c, n0), acc))
    for crit, label, acc in sorted(got, key=lambda g: -g[0]):
        line(label, acc, crit)


if __name__ == "__main__":
    search(collect(Path(sys.argv[1]), sys.argv[2]))
