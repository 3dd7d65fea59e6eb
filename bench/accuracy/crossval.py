"""Leave one chapter out over the learn and tune chapters of a Bible task.

    crossval.py OUT [TASK]      (gospels, bible5 or one of prepare.BOOK_SETS)

The gospel task has 22 tune and 22 test chapters: one chapter moves an
accuracy by 4.5 points. This gives a steadier figure for choosing, without
the test chapters: each learn or tune chapter in turn is held out, the bases
are the other learn and tune chapters of each class, and every method names
the nearest. The bases are built in Python from the texts as the tool would
learn them (ntext.py, checked against bases the tool learnt), so no fuzzybase
files are written.
"""
from __future__ import annotations

import multiprocessing as mp
import sys
from collections import Counter
from pathlib import Path

import baselines
import evaluate
import figures
import fzb
import measures
import ntext
import prepare


def as_base(name: str, counts: list) -> fzb.Base:
    words, chars, pairs = Counter(), [0] * 95, [0] * 9025
    for c in counts:
        words.update(c.tokens)
        for i, v in enumerate(c.chars):
            chars[i] += v
        for k, v in c.pairs.items():
            pairs[k] += v
    return fzb.Base(name, sum(words.values()), dict(words), len(words), chars, pairs)


_DOCS = []


def _fold(i: int) -> dict:
    cls, raw, counts = _DOCS[i]
    classes = sorted({d[0] for d in _DOCS})
    learn = {c: [d for j, d in enumerate(_DOCS) if d[0] == c and j != i] for c in classes}
    bases = [as_base(c, [d[2] for d in learn[c]]) for c in classes]
    raws = [b"".join(d[1] for d in learn[c]) for c in classes]
    cols = {}
    prepared = [figures.Prepared(b) for b in bases]
    rows = [figures.four(p, counts) for p in prepared]
    for f in evaluate.FIGURES:
        cols[f] = evaluate.nearest([r[f] for r in rows], figures.LARGER_IS_NEARER[f])
    ms = measures.Measures(bases).score(counts)
    for m in measures.Measures.names:
        cols[m] = evaluate.nearest(ms[m], measures.Measures.larger_is_nearer[m])
    cols["cavnar"] = evaluate.nearest(baselines.CavnarTrenkle(raws).score(raw), False)
    cols["delta"] = evaluate.nearest(baselines.BurrowsDelta(raws).score(raw), False)
    truth = classes.index(cls)
    return {k: v == truth for k, v in cols.items()}


def learn_and_tune(task: str) -> list:
    """(class, chapter text) for every learn and tune chapter of the task."""
    chapters = prepare.bible_chapters()
    if task == "gospels":
        return [(b.lower(), t) for b, c, t in chapters
                if b in prepare.GOSPELS and prepare.chapter_split("%s %d" % (b, c)) != "test"]
    if task in prepare.BOOK_SETS:
        cls_of = {b.replace("_", " "): k for k, books in prepare.BOOK_SETS[task].items()
                  for b in books.split()}
        return [(cls_of[b], t) for b, c, t in chapters
                if b in cls_of and prepare.chapter_split("%s %d" % (b, c)) != "test"]
    group_of = {b.replace("_", " "): g for g, books in prepare.BOOK_GROUPS for b in books.split()}
    return [(group_of[b], t) for b, c, t in chapters
            if b in group_of and prepare.chapter_split("%s %d" % (b, c)) != "test"]


def main() -> None:
    task = sys.argv[2] if len(sys.argv) > 2 else "gospels"
    docs = learn_and_tune(task)
    _DOCS[:] = [(c, t, ntext.count(t)) for c, t in docs]
    with mp.get_context("fork").Pool(6) as pool:
        got = pool.map(_fold, range(len(_DOCS)))
    print("%s, one chapter left out at a time over %d learn and tune chapters:" % (task, len(got)))
    for m in got[0]:
        print("  %-10s %5.1f" % (m, 100.0 * sum(g[m] for g in got) / len(got)))
    Path(sys.argv[1]).mkdir(parents=True, exist_ok=True)


if __name__ == "__main__":
    main()
