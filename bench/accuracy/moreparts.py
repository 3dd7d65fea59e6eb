"""Parts beside lofo.py's, added to its cached records without scoring again.

    moreparts.py OUT [--jobs N] [--splits tune,folds,test]

Two models of what a base holds that bayes does not read yet:

- "S": the separator runs' byte n-grams (1..4 bytes of each run as the
  measures see it, no padding), counted from the base's separator tokens
  with their counts (measures.sep_gram_counts); Lidstone 0.1, each order its
  own vocabulary over the candidates, as nb's n-grams of words. A run the
  base never had ("    " of a deeper indentation, "):" of code) still gets
  the credit of its pieces.
- "P%g": the character pairs of the text (across word boundaries: the only
  table that sees a word next to its separators) under each base's 95 x 95
  pair table, as a chain: log (pair(x, y) + a) / (row(x) + 95 a).

Each record of OUT/lofo-parts*.pickle and OUT/lofo-folds.pickle gets the
sums per base under those keys (in the records' own order).
"""
from __future__ import annotations

import argparse
import math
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

PAIR_ALPHAS = [0.5]
SEP_ALPHA = 0.1


class Model:
    def __init__(self, bases):
        tok = [measures.normalised(b.words) for b in bases]
        nmax = measures.DEFAULTS["gram_max"]
        self.sg = [measures.sep_gram_counts(t, nmax) for t in tok]
        self.sV = [len(set().union(*(g[n] for g in self.sg))) + 1 for n in range(nmax + 1)]
        self.sT = [[sum(g[n].values()) for n in range(nmax + 1)] for g in self.sg]
        self.pairs = [b.pairs for b in bases]
        self.rows = [[sum(p[x * 95:(x + 1) * 95]) for x in range(95)] for p in self.pairs]
        self.nmax = nmax

    def parts(self, counts) -> dict:
        tt = measures.normalised(counts.tokens)
        res = {}
        ts = measures.sep_gram_counts(tt, self.nmax)
        out = []
        for gr, gT in zip(self.sg, self.sT):
            s = 0.0
            for n in range(1, self.nmax + 1):
                den = math.log(gT[n] + SEP_ALPHA * self.sV[n])
                d = gr[n]
                for g, c in ts[n].items():
                    s += c * (math.log(d.get(g, 0) + SEP_ALPHA) - den)
            out.append(s)
        res["S"] = out
        res["SN"] = sum(sum(g.values()) for g in ts[1:])
        for a in PAIR_ALPHAS:
            out = []
            for p, r in zip(self.pairs, self.rows):
                s = 0.0
                for k, c in counts.pairs.items():
                    s += c * (math.log(p[k] + a) - math.log(r[k // 95] + 95 * a))
                out.append(s)
            res["P%g" % a] = out
        res["PN"] = sum(counts.pairs.values())
        return res


_M = None
_ITEMS = None


def _item(i):
    d, it = _ITEMS[i]
    return _M.parts(ntext.count((d / it["path"]).read_bytes()))


_DOCS = []


def _fold(i):
    classes = sorted({d[0] for d in _DOCS})
    learn = {c: [d[2] for j, d in enumerate(_DOCS) if d[0] == c and j != i] for c in classes}
    return Model([crossval.as_base(c, learn[c]) for c in classes]).parts(_DOCS[i][2])


def add(out: Path, split: str, jobs: int) -> None:
    global _M, _ITEMS
    if split == "folds":
        cache = out / "lofo-folds.pickle"
        got = pickle.loads(cache.read_bytes())
        for t, rows in got.items():
            if rows and "S" in rows[0]:
                continue
            _DOCS[:] = [(c, x, ntext.count(x)) for c, x in crossval.learn_and_tune(t)]
            assert len(_DOCS) == len(rows)
            with mp.get_context("fork").Pool(jobs) as pool:
                extra = pool.map(_fold, range(len(_DOCS)))
            for r, e in zip(rows, extra):
                r.update(e)
            print("more parts, folds of %s" % t, file=sys.stderr, flush=True)
        cache.write_bytes(pickle.dumps(got))
        return
    cache = out / ("lofo-parts.pickle" if split == "tune" else "lofo-parts-%s.pickle" % split)
    got = pickle.loads(cache.read_bytes())
    source = evaluate.SOURCE[split]
    for t, rows in got.items():
        if rows and "S" in rows[0]:
            continue
        classes = [p.stem for p in sorted((out / "corpus" / t / source).glob("*.txt"))]
        d = out / "bases" / (t if source == "learn" else t + "-" + source)
        _M = Model([fzb.read(str(d / c)) for c in classes])
        items = [it for it in evaluate.read_manifest(out, t) if it["split"] == split]
        assert len(items) == len(rows)
        _ITEMS = [(out / "corpus" / t, it) for it in items]
        with mp.get_context("fork").Pool(jobs) as pool:
            extra = pool.map(_item, range(len(items)), chunksize=16)
        for r, e in zip(rows, extra):
            r.update(e)
        print("more parts, %s %s" % (t, split), file=sys.stderr, flush=True)
    cache.write_bytes(pickle.dumps(got))


def main() -> None:
    ap = argparse.ArgumentParser()
    ap.add_argument("out")
    ap.add_argument("--jobs", type=int, default=6)
    ap.add_argument("--splits", default="tune,folds")
    a = ap.parse_args()
    for s in a.splits.split(","):
        add(Path(a.out), s, a.jobs)


if __name__ == "__main__":
    main()
