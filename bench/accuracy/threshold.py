"""A two-class task as a filter: false positives and negatives at a threshold of p.

    threshold.py OUT [TASK [WANTED [FP_MAX]]]     (default codeprose, prose, 0.005)

Run after evaluate.py (it reads the bases it learnt). A text is flagged as
the unwanted class when that class's p (the column nerith-rank prints, from
measures.py) is at least t. A false positive is a wanted text flagged, a false
negative an unwanted one let through. t is chosen on the tune texts (against
bases of the learn split): the t with the fewest errors among those whose
false-positive rate is at most FP_MAX (of those, the fewest false positives,
then the highest t); then the test texts (against bases of
the learn and tune splits) are reported at that t, beside t = 0.5 (the
nearest base).
"""
from __future__ import annotations

import sys
from pathlib import Path

import evaluate
import fzb
import measures
import ntext


def p_unwanted(out: Path, task: str, split: str, unwanted: str) -> list:
    """(truth is unwanted, p of unwanted) for each held-out text of the split."""
    sub = task if split == "tune" else task + "-final"
    classes = sorted(p.stem for p in (out / "corpus" / task / "learn").glob("*.txt"))
    m = measures.Measures([fzb.read(str(out / "bases" / sub / c)) for c in classes])
    u = classes.index(unwanted)
    got = []
    for it in evaluate.read_manifest(out, task):
        if it["split"] != split:
            continue
        raw = (out / "corpus" / task / it["path"]).read_bytes()
        got.append((it["class"] == unwanted, m.score(ntext.count(raw))["p"][u]))
    return got


def rates(got: list, t: float) -> tuple:
    wanted = [p for bad, p in got if not bad]
    bad = [p for b, p in got if b]
    fp = sum(p >= t for p in wanted)
    fn = sum(p < t for p in bad)
    return fp, len(wanted), fn, len(bad)


def main() -> None:
    out = Path(sys.argv[1])
    task = sys.argv[2] if len(sys.argv) > 2 else "codeprose"
    wanted = sys.argv[3] if len(sys.argv) > 3 else "prose"
    fp_max = float(sys.argv[4]) if len(sys.argv) > 4 else 0.005
    classes = sorted(p.stem for p in (out / "corpus" / task / "learn").glob("*.txt"))
    assert len(classes) == 2 and wanted in classes, classes
    unwanted = classes[1 - classes.index(wanted)]
    tune = p_unwanted(out, task, "tune", unwanted)
    test = p_unwanted(out, task, "test", unwanted)
    # Every p of the tune texts is a place the errors can change.
    cands = sorted({p for _, p in tune} | {0.5})
    # Of the thresholds with the fewest errors, the one with the fewest
    # false positives, then the highest: a wanted text is the dearer loss.
    best = None
    for t in cands:
        fp, nw, fn, nb = rates(tune, t)
        key = (fp + fn, fp, -t)
        if fp / nw <= fp_max and (best is None or key < best[0]):
            best = (key, t)
    t = best[1] if best else 0.5
    print("%s: %s wanted, %s unwanted; flagged when p(%s) >= t" % (task, wanted, unwanted, unwanted))
    print("t chosen on tune (fewest errors with at most %.1f%% false positives, then the highest): %.6g"
          % (100 * fp_max, t))
    print("%-6s %-10s %14s %14s %9s" % ("split", "t", "false pos.", "false neg.", "accuracy"))
    for name, got in (("tune", tune), ("test", test)):
        for tt in (0.5, t):
            fp, nw, fn, nb = rates(got, tt)
            print("%-6s %-10.6g %5d/%-4d %4.1f%% %5d/%-4d %4.1f%% %8.1f%%" % (
                name, tt, fp, nw, 100 * fp / nw, fn, nb, 100 * fn / nb, 100 * (1 - (fp + fn) / (nw + nb))))


if __name__ == "__main__":
    main()
