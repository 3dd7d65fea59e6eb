"""Chooses the default measure's parameters by leaving one family out.

    lofo.py OUT TOOL [--jobs N] [--tasks a,b] [--gated] [--more] [--top K] [--test]

Scores, on the tune texts only (against bases of the learn split), the parts
the default measure is made of for every text and base: the token model's
log-likelihood for a few smoothing constants and with damped counts, the
n-gram model's for each order, the prior, fwnb over 300 and 100 tokens and a
Cosine Delta; and the plain peers. The Bible tasks of the gospel kind are
scored instead on every learn and tune chapter left out in turn (their tune
cells are a few dozen chapters). Then, for every family, chooses the
parameters on the other families and reports the held-out family's accuracy
with them: the figure a user's own corpus can expect. The choice on all
families together is the default (MEASURES.md); the column bayes0 is
measures.py's bayes when the parts were scored (for the figures in the
notes, the first round's). --test scores that choice
once on the test texts, for the report. The parts are cached in
OUT/lofo-parts.pickle, OUT/lofo-folds.pickle and OUT/lofo-parts-test.pickle.
--gated adds the settings whose frequent tokens' share is gated by how alike
the bases are (basestat.py, which must have run: OUT/basestat.pickle).
--more adds, after those, the settings with the separator runs' n-grams and
the character pairs (moreparts.py must have added their parts to the
caches); --top K prints the first K settings by the rule.
"""
from __future__ import annotations

import argparse
import itertools
import math
import multiprocessing as mp
import os
import pickle
import sys
from pathlib import Path

import baselines
import crossval
import evaluate
import fzb
import measures
import ntext

# A family is a task, or several tasks of one kind: the tasks of a family are
# held out together.
FAMILY = {"lang": "manlang", "project": "manproject", "bible5": "bible", "gospels": "bible",
          "histories": "bible", "prophets": "bible", "torah": "bible", "epistles": "bible",
          "fortune-lang": "fortune-lang", "fortune-topic": "fortune-topic", "msgs": "msgs",
          "debdesc": "debdesc", "codeprose": "codeprose"}
TASKS = list(FAMILY)
PEERS = ["cavnar", "delta", "charnb", "wordnb"]
STYLE_TASKS = ["gospels", "histories", "prophets", "torah", "epistles"]
WORD_ALPHAS = [0.05, 0.2, 1.0]
# The n-grams' constant is nb's: bayes reads nb's table of n-gram
# log-probabilities, the largest of the measures (a grid over 0.01, 0.1 and
# 0.5 chose 0.5, a text ahead on gospels and prophets, behind on the others).
GRAM_ALPHAS = [0.1]
GRAM_MAX = 4


class Parts:
    def __init__(self, out: Path, task: str, tool: str, split: str = "tune"):
        source = evaluate.SOURCE[split]
        self.classes = evaluate.learn_bases(out, task, tool, source)
        sub = task if source == "learn" else task + "-" + source
        paths = [str(out / "bases" / sub / c) for c in self.classes]
        bases = [fzb.read(p) for p in paths]
        raw = [(out / "corpus" / task / source / (c + ".txt")).read_bytes() for c in self.classes]
        self.peers = {"cavnar": baselines.CavnarTrenkle(raw), "delta": baselines.BurrowsDelta(raw),
                      "charnb": baselines.CharNB(raw), "wordnb": baselines.WordNB(raw)}
        self.m = measures.Measures(bases)
        tot = sum(self.m.M)
        self.prior = [math.log(M / tot) if M else -1e300 for M in self.m.M]
        self.items = [it for it in evaluate.read_manifest(out, task) if it["split"] == split]
        self.dir = out / "corpus" / task

    def score(self, item: dict) -> dict:
        raw = (self.dir / item["path"]).read_bytes()
        return self.score_raw(raw, ntext.count(raw), self.classes.index(item["class"]), item["length"])

    def score_raw(self, raw: bytes, counts, truth: int, length: str) -> dict:
        m = self.m
        res = {"truth": truth, "length": length}
        for k, p in self.peers.items():
            res[k] = p.score(raw)
        ms = m.score(counts)
        for k in ("nb", "blend"):
            res[k] = ms[k]
        tt = measures.normalised(counts.tokens)
        N = sum(tt.values())
        res["N"] = N
        res["fw"] = [v * N for v in ms["fwnb"]]
        res["cd1000"] = ms["cosdelta"]
        res["bayes"] = ms["bayes"]
        res.update(self.extra(tt))
        res["prior"] = self.prior
        for a in WORD_ALPHAS:
            res["W%g" % a] = [sum(c * (math.log(t.get(w, 0) + a) - math.log(M + a * m.V))
                                  for w, c in tt.items()) for t, M in zip(m.tok, m.M)]
        tg = measures.gram_counts(tt, GRAM_MAX)
        res["G"] = sum(sum(g.values()) for g in tg[1:])
        for n in range(1, GRAM_MAX + 1):
            for b in GRAM_ALPHAS:
                out = []
                for gr, gT in zip(m.gr, m.gT):
                    den = math.log(gT[n] + b * m.gV[n])
                    d = gr[n]
                    out.append(sum(c * (math.log(d.get(g, 0) + b) - den) for g, c in tg[n].items()))
                res["G%d_%g" % (n, b)] = out
        return res

    def extra(self, tt: dict) -> dict:
        """Parts beside those of the present default: the frequent tokens'
        sum over fewer tokens, Cosine Delta over the first 100 words, and the
        token model with the text's counts damped (log(1 + c))."""
        m = self.m
        res = {}
        for F in (100,):
            top = m.fw[:F]
            fs = set(top)
            sums = []
            for t, M in zip(m.tok, m.M):
                other = M - sum(t.get(w, 0) for w in top)
                den = math.log(M + 0.5 * (len(top) + 1))
                sums.append(sum(c * (math.log((t.get(w, 0) if w in fs else other) + 0.5) - den)
                                for w, c in tt.items()))
            res["fw%d" % F] = sums
        dt = measures.delta_words(tt)
        DN = sum(dt.values())
        h = 100
        zt = [((dt.get(w, 0) / DN if DN else 0.0) - mu) / sd if sd > 0 else 0.0
              for w, mu, sd in zip(m.mfw[:h], m.mu[:h], m.sd[:h])]
        res["cd100"] = measures.cosine_delta(zt, m.z, h)
        a = 0.2
        res["Wlog"] = [sum(math.log1p(c) * (math.log(t.get(w, 0) + a) - math.log(M + a * m.V))
                           for w, c in tt.items()) for t, M in zip(m.tok, m.M)]
        return res


class FoldParts(Parts):
    """The parts of one chapter held out of a Bible task of the gospel kind,
    against bases of the task's other learn and tune chapters (crossval.py)."""

    def __init__(self, docs: list, i: int):
        self.classes = sorted({d[0] for d in docs})
        learn = {c: [d for j, d in enumerate(docs) if d[0] == c and j != i] for c in self.classes}
        bases = [crossval.as_base(c, [d[2] for d in learn[c]]) for c in self.classes]
        raw = [b"".join(d[1] for d in learn[c]) for c in self.classes]
        self.peers = {"cavnar": baselines.CavnarTrenkle(raw), "delta": baselines.BurrowsDelta(raw),
                      "charnb": baselines.CharNB(raw), "wordnb": baselines.WordNB(raw)}
        self.m = measures.Measures(bases)
        tot = sum(self.m.M)
        self.prior = [math.log(M / tot) if M else -1e300 for M in self.m.M]


_DOCS = []


def _fold(i):
    cls, raw, counts = _DOCS[i]
    fp = FoldParts(_DOCS, i)
    return fp.score_raw(raw, counts, fp.classes.index(cls), "leave-one-out")


def fold_parts(out: Path, tasks: list, jobs: int) -> dict:
    """The parts of every learn and tune chapter of the Bible tasks of the
    gospel kind, each left out in turn; cached in OUT/lofo-folds.pickle."""
    cache = out / "lofo-folds.pickle"
    got = pickle.loads(cache.read_bytes()) if cache.exists() else {}
    for t in tasks:
        if t in got:
            continue
        _DOCS[:] = [(c, x, ntext.count(x)) for c, x in crossval.learn_and_tune(t)]
        with mp.get_context("fork").Pool(jobs) as pool:
            got[t] = pool.map(_fold, range(len(_DOCS)))
        print("left out in turn %s: %d chapters" % (t, len(got[t])), file=sys.stderr, flush=True)
        cache.write_bytes(pickle.dumps(got))
    return got


_P = None


def _one(i):
    return _P.score(_P.items[i])


def parts(out: Path, tool: str, tasks: list, jobs: int, split: str = "tune") -> dict:
    cache = out / ("lofo-parts.pickle" if split == "tune" else "lofo-parts-%s.pickle" % split)
    got = pickle.loads(cache.read_bytes()) if cache.exists() else {}
    global _P
    for t in tasks:
        if t in got:
            continue
        _P = Parts(out, t, tool, split)
        with mp.get_context("fork").Pool(jobs) as pool:
            got[t] = pool.map(_one, range(len(_P.items)), chunksize=8)
        print("scored %s: %d %s texts" % (t, len(got[t]), split), file=sys.stderr, flush=True)
        cache.write_bytes(pickle.dumps(got))
    return got


def argmax(v):
    b = 0
    for i, x in enumerate(v):
        if x > v[b]:
            b = i
    return b


def candidate_score(r: dict, p: dict) -> list:
    """The default measure of one text for parameters p, from its parts.

    The content model (the token model, weight wt, and lam times the
    n-grams' log-likelihood), giving way as the text grows to a style model:
    the frequent tokens' sum (fwk: 300 or 100 of them), and optionally
    Cosine Delta over the first 100 words, as a sum over the text (cd)."""
    k = len(r["prior"])
    w = r[p.get("W") or "W%g" % p["alpha"]]
    wt = p.get("wt", 1.0)
    s = [p.get("prior", 0.0) * r["prior"][i] + wt * w[i] for i in range(k)]
    for n in range(1, p.get("nmax", GRAM_MAX) + 1):
        g = r["G%d_%g" % (n, p.get("beta", 0.1))]
        for i in range(k):
            s[i] += p["lam"] * g[i]
    # The separator runs' n-grams and the character pairs (moreparts.py),
    # beside the words' n-grams in the content model.
    if p.get("sep"):
        for i in range(k):
            s[i] += p["sep"] * r["S"][i]
    if p.get("pair"):
        pr = r[p.get("pairk", "P0.5")]
        for i in range(k):
            s[i] += p["pair"] * pr[i]
    if p.get("fw"):
        # The frequent tokens take over as the text grows; with a gate, only
        # as far as the bases overlap (basestat.py: bases that differ in
        # subject overlap little and want the content model).
        N = r["N"]
        sh = p["fw"] * N / (N + p["n0"]) * gate(r, p.get("gate"))
        fw = r[p.get("fwk", "fw")]
        ps = p.get("pairstyle", 0.0)
        pr = r[p.get("pairk", "P0.5")] if ps else None
        for i in range(k):
            s[i] = (1 - sh) * s[i] + sh * (fw[i] * p["fwscale"] + (ps * pr[i] if ps else 0.0))
        if p.get("cd"):
            for i in range(k):
                s[i] -= p["cd"] * sh * N * r["cd100"][i]
    return s


def gate(r: dict, g) -> float:
    """The frequent tokens' share for the bases' overlap: none below o0,
    all above o0 + width, linear between; or the overlap to a power."""
    if not g:
        return 1.0
    o = r["stat"][g[0]]
    if g[1] == "pow":
        return o ** g[2]
    return min(1.0, max(0.0, (o - g[1]) / g[2]))


def gated_grid():
    """The settings with a gate: the frequent tokens' share times a function
    of how much the bases overlap (their tokens, or their frequent tokens)."""
    gates = [(st, o0, w) for st in ("overlap", "fwoverlap") for o0 in (0.4, 0.5, 0.6, 0.7, 0.8)
             for w in (0.1, 0.2, 0.4)]
    gates += [(st, "pow", k) for st in ("overlap", "fwoverlap") for k in (1, 2, 4, 8)]
    for lam, fwk, n0, cd, g in itertools.product([0.17, 0.25, 0.5], ["fw", "fw100"], [100, 300, 1000],
                                                 [0, 0.25], gates):
        yield {"W": "W0.2", "lam": lam, "wt": 1.0, "fw": 1.0, "fwk": fwk, "n0": n0, "cd": cd,
               "fwscale": 1.0, "gate": g}


def more_grid():
    """The settings with the separator runs' n-grams and the character
    pairs (moreparts.py) beside the third round's choice: its gate, its
    share, its n-grams' weight or the second round's."""
    gates = [("fwoverlap", 0.8, 0.1), ("fwoverlap", 0.7, 0.2), ("fwoverlap", 0.8, 0.2)]
    for lam, sep, pair, ps, g, n0 in itertools.product([0.17, 0.25, 0.5], [0, 0.1, 0.25, 0.5, 1],
                                                       [0, 0.1, 0.25, 0.5, 1], [0, 0.25, 1], gates,
                                                       [300, 1000]):
        if sep == 0 and pair == 0 and ps == 0:
            continue        # among the gated settings already
        yield {"W": "W0.2", "lam": lam, "wt": 1.0, "fw": 1.0, "fwk": "fw", "n0": n0, "cd": 0,
               "fwscale": 1.0, "gate": g, "sep": sep, "pair": pair, "pairstyle": ps}


def grid():
    """The previous round's 240 settings, then this round's: the token
    model's counts damped or not, the n-grams' weight up to nb's and beyond,
    fwnb over 300 or 100 tokens, and Cosine Delta's sum beside it."""
    for alpha, beta, nmax, lam, prior in itertools.product(
            WORD_ALPHAS, GRAM_ALPHAS, [3, 4], [0.1, 0.17, 0.25, 0.5], [0.0, 1.0]):
        yield {"alpha": alpha, "beta": beta, "nmax": nmax, "lam": lam, "prior": prior}
        for fw, n0 in [(0.5, 1000), (1.0, 300), (1.0, 1000), (1.0, 3000)]:
            yield {"alpha": alpha, "beta": beta, "nmax": nmax, "lam": lam, "prior": prior,
                   "fw": fw, "n0": n0, "fwscale": 1.0}
    seen = set()
    for W, lam, fwk, n0, cd, wt in itertools.chain(
            itertools.product(["W0.2", "Wlog"], [0.1, 0.17, 0.25], ["fw", "fw100"], [100, 300, 1000, 3000],
                              [0, 0.25, 0.5, 1], [1.0]),
            itertools.product(["W0.2", "Wlog"], [0.17, 0.25, 0.5, 1], ["fw", "fw100"], [300, 1000, 3000],
                              [0, 0.25], [1.0, 0.5])):
        key = (W, lam, fwk, n0, cd, wt)
        if key in seen:
            continue
        seen.add(key)
        yield {"W": W, "lam": lam, "wt": wt, "fw": 1.0, "fwk": fwk, "n0": n0, "cd": cd, "fwscale": 1.0}


def cells(scored: dict) -> dict:
    """(task, length) -> list of per-text records."""
    out = {}
    for t, rows in scored.items():
        for r in rows:
            out.setdefault((t, r["length"]), []).append(r)
    return out


def accuracy(rows, f) -> float:
    return sum(argmax(f(r)) == r["truth"] for r in rows) / len(rows)


def peer_acc(rows, m) -> float:
    larger = m not in ("cavnar", "delta")
    return sum(evaluate.nearest(r[m], larger) == r["truth"] for r in rows) / len(rows)


def judge(cs: dict, keys: list, p: dict, best_peer: dict) -> tuple:
    """The rule: the worst margin over the best peer of the cells, then the mean accuracy."""
    margins, accs = [], []
    for k in keys:
        a = accuracy(cs[k], lambda r: candidate_score(r, p))
        accs.append(a)
        margins.append(a - best_peer[k])
    return (min(margins), sum(accs) / len(accs)), accs


_CELLS = None


def _row(i):
    cs, keys, cands = _CELLS
    p = cands[i]
    return [accuracy(cs[k], lambda r: candidate_score(r, p)) for k in keys]


def main() -> None:
    ap = argparse.ArgumentParser()
    ap.add_argument("out")
    ap.add_argument("tool")
    ap.add_argument("--jobs", type=int, default=min(8, os.cpu_count() or 1))
    ap.add_argument("--tasks", default=",".join(TASKS))
    ap.add_argument("--parts-only", action="store_true", help="score and cache the parts, choose nothing")
    ap.add_argument("--gated", action="store_true",
                    help="add the settings whose frequent-token share is gated by the bases' overlap "
                         "(after the others, so that a tie keeps an ungated one; needs basestat.py's cache)")
    ap.add_argument("--top", type=int, default=0, help="print the first K settings by the rule")
    ap.add_argument("--more", action="store_true",
                    help="add the settings with separator-run n-grams and character pairs "
                         "(after the gated ones; needs moreparts.py's parts in the caches)")
    ap.add_argument("--test", action="store_true",
                    help="after the choice, score it once on the test texts (bases of learn and tune)")
    a = ap.parse_args()
    out = Path(a.out)
    tasks = a.tasks.split(",")
    scored = parts(out, a.tool, tasks, a.jobs)
    if a.parts_only:
        return
    scored = {t: scored[t] for t in tasks}
    stats = pickle.loads((out / "basestat.pickle").read_bytes()) if a.gated else {}
    annotate(scored, stats, "tune")
    cs = cells(scored)
    # The Bible tasks of the gospel kind have 14 to 57 tune chapters each;
    # their cells are every learn and tune chapter left out in turn instead
    # (the test chapters stay out), five to eight times as many texts.
    style = [t for t in STYLE_TASKS if t in tasks]
    folds = fold_parts(out, style, a.jobs)
    for t, rows in folds.items():
        for i, r in enumerate(rows):
            r["stat"] = stats.get((t, "folds"), [{}] * len(rows))[i]
        for k in [k for k in cs if k[0] == t]:
            del cs[k]
        cs[(t, "leave-one-out")] = rows
    keys = sorted(cs, key=lambda k: (TASKS.index(k[0]), evaluate.order_lengths([k[1]])))
    keys = [k for k in keys if len(cs[k]) >= 20]
    best_peer = {k: max(peer_acc(cs[k], m) for m in PEERS) for k in keys}
    cands = list(grid()) + (list(gated_grid()) if a.gated else []) + (list(more_grid()) if a.more else [])
    # Every candidate's accuracy on every cell, once.
    global _CELLS
    _CELLS = (cs, keys, cands)
    with mp.get_context("fork").Pool(a.jobs) as pool:
        table = dict(enumerate(pool.map(_row, range(len(cands)), chunksize=4)))

    def choose(on):
        idx = [j for j, k in enumerate(keys) if k in on]
        def crit(i):
            acc = table[i]
            return (min(acc[j] - best_peer[keys[j]] for j in idx), sum(acc[j] for j in idx) / len(idx))
        return max(range(len(cands)), key=crit)

    fams = sorted({FAMILY[t] for t in tasks})
    print("candidates: %d; cells (tune texts): %d" % (len(cands), len(keys)))
    allc = choose(set(keys))
    print("chosen on every family: %s" % cands[allc])
    if a.top:
        # The neighbourhood of the choice: the next settings by the rule.
        def crit_all(i):
            acc = table[i]
            return (min(acc[j] - best_peer[keys[j]] for j in range(len(keys))), sum(acc) / len(acc))
        order = sorted(range(len(cands)), key=lambda i: (crit_all(i), -i), reverse=True)
        for i in order[:a.top]:
            w, mean = crit_all(i)
            worst = min(range(len(keys)), key=lambda j: table[i][j] - best_peer[keys[j]])
            print("  worst %+5.1f (%s %s)  mean %6.3f  right %5d  %s" % (
                100 * w, *keys[worst], 100 * mean,
                sum(round(table[i][j] * len(cs[keys[j]])) for j in range(len(keys))), cands[i]))
    print("\n%-14s %-13s %5s %7s %7s %7s %7s %7s %7s %7s %9s %9s" % (
        "task", "length", "texts", "cavnar", "delta", "charnb", "wordnb", "nb", "blend", "bayes0",
        "chosen-on", "held-out"))
    held = {}
    for fam in fams:
        on = {k for k in keys if FAMILY[k[0]] != fam}
        held[fam] = choose(on)
    for j, k in enumerate(keys):
        rows = cs[k]
        fam = FAMILY[k[0]]
        print("%-14s %-13s %5d %7.1f %7.1f %7.1f %7.1f %7.1f %7.1f %7.1f %9.1f %9.1f" % (
            k[0], k[1], len(rows), *(100 * peer_acc(rows, m) for m in PEERS),
            100 * peer_acc(rows, "nb"), 100 * peer_acc(rows, "blend"), 100 * peer_acc(rows, "bayes"),
            100 * table[allc][j], 100 * table[held[fam]][j]))
    print()
    for fam in fams:
        print("without %-14s chose %s" % (fam, cands[held[fam]]))
    calibrate(scored, cands[allc])
    if a.test:
        parts(out, a.tool, tasks, a.jobs, "test")
        if a.more:
            import moreparts
            moreparts.add(out, "test", a.jobs)
        test = {t: v for t, v in parts(out, a.tool, tasks, a.jobs, "test").items() if t in tasks}
        annotate(test, stats, "test")
        confirm(test, cands[allc])


def annotate(scored: dict, stats: dict, split: str) -> None:
    """Each text gets the statistics of its bases (basestat.py)."""
    for t, rows in scored.items():
        for r in rows:
            r["stat"] = stats.get((t, split), {})


def confirm(scored: dict, p: dict) -> None:
    """The chosen setting on the test texts, beside the peers: a report,
    never an input to the choice."""
    cs = cells(scored)
    keys = sorted(cs, key=lambda k: (TASKS.index(k[0]), evaluate.order_lengths([k[1]])))
    print("\ntest texts (bases of the learn and tune splits), the setting chosen on every family:")
    print("%-14s %-9s %5s %7s %7s %7s %7s %7s %7s  %s" % (
        "task", "length", "texts", "cavnar", "delta", "charnb", "wordnb", "bayes0", "chosen", "against the best peer"))
    for k in keys:
        rows = cs[k]
        peers = {m: peer_acc(rows, m) for m in PEERS}
        best = max(PEERS, key=lambda m: peers[m])
        got = sum(argmax(candidate_score(r, p)) == r["truth"] for r in rows)
        top = round(peers[best] * len(rows))
        verdict = "level" if got == top else ("ahead by %d" % (got - top) if got > top else "behind by %d" % (top - got))
        print("%-14s %-9s %5d %7.1f %7.1f %7.1f %7.1f %7.1f %7.1f  %s %s" % (
            k[0], k[1], len(rows), *(100 * peers[m] for m in PEERS), 100 * peer_acc(rows, "bayes"),
            100 * got / len(rows), best, verdict))


def softmax(v, T):
    top = max(v)
    e = [math.exp((x - top) / T) for x in v]
    z = sum(e)
    return [x / z for x in e]


def calibrate(scored: dict, p: dict) -> None:
    """The temperature of p, T = scale * (1 + N) ** power, that gives the
    true classes of the tune texts the largest mean log-probability; then
    how well p is calibrated, and the two-class family at thresholds."""
    recs = []
    for t, rows in scored.items():
        for r in rows:
            recs.append((t, candidate_score(r, p), r["truth"], r["N"]))

    def loss(scale, power):
        s = 0.0
        for _, v, truth, N in recs:
            q = softmax(v, scale * (1.0 + N) ** power)[truth]
            s -= math.log(max(q, 1e-300))
        return s / len(recs)
    best = None
    for power in [0.0, 0.25, 0.5, 0.75, 1.0]:
        for scale in [0.25 * 2 ** (k / 2) for k in range(0, 16)]:
            lo = loss(scale, power)
            if best is None or lo < best[0]:
                best = (lo, scale, power)
    lo, scale, power = best
    print("\np: T = %.4g * (1 + N) ** %.2g; mean log loss on tune %.4f (T = 1: %.4f)"
          % (scale, power, lo, loss(1.0, 0.0)))
    # Reliability: texts by the p of their nearest base.
    bins = [0.5, 0.7, 0.9, 0.99, 1.01]
    got = {b: [0, 0] for b in bins}
    for _, v, truth, N in recs:
        q = softmax(v, scale * (1.0 + N) ** power)
        top = argmax(q)
        b = next(b for b in bins if q[top] < b)
        got[b][0] += 1
        got[b][1] += top == truth
    lo = 0.0
    for b in bins:
        n, c = got[b]
        if n:
            print("  nearest p in [%.2f, %.2f): %5d texts, %.1f%% right" % (lo, min(b, 1.0), n, 100 * c / n))
        lo = b
    print("\nset: p_scale=%.6g p_power=%.6g" % (scale, power))


if __name__ == "__main__":
    main()
