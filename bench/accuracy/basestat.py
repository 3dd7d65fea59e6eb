"""Statistics of a set of bases alone, computed once when they are opened.

    basestat.py OUT [--jobs N]

How far the candidates differ in subject: the mean over pairs of bases of the
overlap of their token distributions, sum_t min(p_a(t), p_b(t)) (1 for bases
alike, 0 for bases with no token in common), and the share of the pairs'
L1 distance that lies in the frequent tokens (fwnb's 300). For every task
(the bases of the learn split) and every fold of the Bible tasks of the gospel
kind (the other learn and tune chapters); cached in OUT/basestat.pickle for
lofo.py.
"""
from __future__ import annotations

import argparse
import multiprocessing as mp
import pickle
import sys
from pathlib import Path

import crossval
import evaluate
import fzb
import lofo
import measures
import ntext


def overlap(tok: list, M: list) -> float:
    """Mean over pairs of bases of sum_t min(p_a(t), p_b(t))."""
    k = len(tok)
    if k < 2:
        return 1.0
    s, n = 0.0, 0
    for a in range(k):
        for b in range(a + 1, k):
            if not M[a] or not M[b]:
                n += 1
                continue
            ta, tb = tok[a], tok[b]
            if len(tb) < len(ta):
                ta, tb, Ma, Mb = tb, ta, M[b], M[a]
            else:
                Ma, Mb = M[a], M[b]
            s += sum(min(c / Ma, tb.get(w, 0) / Mb) for w, c in ta.items())
            n += 1
    return s / n


def stats(tok: list) -> dict:
    M = [sum(t.values()) for t in tok]
    fw = measures.ranked_by_share(tok, M)[:300]
    return {"overlap": overlap(tok, M), "fwoverlap": measures.frequent_overlap(tok, fw)}


def of_bases(bases) -> dict:
    return stats([measures.normalised(b.words) for b in bases])


_DOCS = []


def _fold(i):
    classes = sorted({d[0] for d in _DOCS})
    learn = {c: [d[2] for j, d in enumerate(_DOCS) if d[0] == c and j != i] for c in classes}
    return of_bases([crossval.as_base(c, learn[c]) for c in classes])


def main() -> None:
    ap = argparse.ArgumentParser()
    ap.add_argument("out")
    ap.add_argument("--jobs", type=int, default=5)
    a = ap.parse_args()
    out = Path(a.out)
    cache = out / "basestat.pickle"
    got = pickle.loads(cache.read_bytes()) if cache.exists() else {}
    for split in ("tune", "test"):
        for t in lofo.TASKS:
            if (t, split) in got:
                continue
            source = evaluate.SOURCE[split]
            # The classes in the order lofo.py gives them (evaluate.learn_bases).
            names = [p.stem for p in sorted((out / "corpus" / t / source).glob("*.txt"))]
            d = out / "bases" / (t if source == "learn" else t + "-" + source)
            got[(t, split)] = of_bases([fzb.read(str(d / c)) for c in names])
            print(t, split, got[(t, split)], file=sys.stderr, flush=True)
    for t in lofo.STYLE_TASKS:
        if (t, "folds") in got:
            continue
        _DOCS[:] = [(c, x, ntext.count(x)) for c, x in crossval.learn_and_tune(t)]
        with mp.get_context("fork").Pool(a.jobs) as pool:
            got[(t, "folds")] = pool.map(_fold, range(len(_DOCS)))
        print(t, "folds", len(got[(t, "folds")]), got[(t, "folds")][0], file=sys.stderr, flush=True)
    cache.write_bytes(pickle.dumps(got))


if __name__ == "__main__":
    main()
