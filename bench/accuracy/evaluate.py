"""Scores every held-out text against the bases of its task and prints accuracies.

    evaluate.py OUT TOOL [--rank NERITH_RANK] [--tasks a,b] [--splits tune] [--set key=value]...

OUT is the output directory that prepare.py filled; TOOL the nerith binary
that learns the bases. For each task it learns one fuzzybase per class from
OUT/corpus/TASK/learn/CLASS.txt into OUT/bases/TASK/, reads the bases' files,
and computes for every held-out text the four figures, the measures of
measures.py and the four peers of baselines.py; a text counts as identified when its class
is the nearest (ties go to the first class in order). With --rank, the
columns nerith-rank prints (-f json) are scored too, as "rank:NAME".

Writes OUT/results.csv (task, length, split, method, correct, n, accuracy)
and OUT/predictions.csv (one row per text and method).
"""
from __future__ import annotations

import argparse
import csv
import json
import math
import multiprocessing as mp
import os
import shutil
import subprocess
import sys
from pathlib import Path

import baselines
import figures
import fzb
import measures
import ntext

FIGURES = ["sfreq", "l1", "l2", "l3", "l4"]
BASELINES = ["cavnar", "delta", "charnb", "wordnb"]


def learn_bases(out: Path, task: str, tool: str, source: str = "learn") -> list[str]:
    """One base per class from OUT/corpus/TASK/SOURCE/CLASS.txt, in OUT/bases/TASK[-final]/."""
    learn = out / "corpus" / task / source
    bdir = out / "bases" / (task if source == "learn" else task + "-" + source)
    bdir.mkdir(parents=True, exist_ok=True)
    names = []
    for txt in sorted(learn.glob("*.txt")):
        cls = txt.stem
        base = bdir / cls
        msf = Path(str(base) + ".msf")
        if not msf.exists() or msf.stat().st_mtime < txt.stat().st_mtime:
            subprocess.run([tool, "N", str(base)], input=b"\n\n\n\n", stdout=subprocess.DEVNULL,
                           check=True)
            subprocess.run([tool, "A", str(base), str(txt)], stdout=subprocess.DEVNULL, check=True)
        names.append(cls)
    return names


def read_manifest(out: Path, task: str) -> list[dict]:
    with open(out / "corpus" / task / "manifest.tsv") as f:
        return list(csv.DictReader(f, delimiter="\t"))


# The tune texts are held against bases of the learn split; the test texts,
# once every choice has been made, against bases of the learn and tune splits
# (the "final" bases), for every method and baseline alike.
SOURCE = {"tune": "learn", "test": "final"}


class Side:
    """The bases of one split's texts and every model built from them."""

    def __init__(self, out: Path, task: str, tool: str, source: str, params: dict):
        self.classes = learn_bases(out, task, tool, source)
        sub = task if source == "learn" else task + "-" + source
        self.base_paths = [str(out / "bases" / sub / c) for c in self.classes]
        self.bases = [fzb.read(p) for p in self.base_paths]
        self.prepared = [figures.Prepared(b) for b in self.bases]
        raw = [(out / "corpus" / task / source / (c + ".txt")).read_bytes() for c in self.classes]
        self.cavnar = baselines.CavnarTrenkle(raw)
        self.delta = baselines.BurrowsDelta(raw)
        self.charnb = baselines.CharNB(raw)
        self.wordnb = baselines.WordNB(raw)
        self.measures = measures.Measures(self.bases, **params)


class Task:
    """Everything one task needs: its bases, models and held-out texts."""

    def __init__(self, out: Path, task: str, tool: str, params: dict, splits=("tune", "test")):
        self.name = task
        self.out = out
        self.items = [it for it in read_manifest(out, task) if it["split"] in splits]
        self.sides = {s: Side(out, task, tool, SOURCE[s], params) for s in splits}
        self.classes = next(iter(self.sides.values())).classes
        assert all(s.classes == self.classes for s in self.sides.values())

    def score_item(self, item: dict) -> dict:
        side = self.sides[item["split"]]
        raw = (self.out / "corpus" / self.name / item["path"]).read_bytes()
        counts = ntext.count(raw)
        cols = {}
        rows = [figures.four(p, counts) for p in side.prepared]
        for f in FIGURES:
            cols[f] = ([r[f] for r in rows], figures.LARGER_IS_NEARER[f])
        ms = side.measures.score(counts)
        for m in measures.Measures.names:
            cols[m] = (ms[m], measures.Measures.larger_is_nearer[m])
        cols["cavnar"] = (side.cavnar.score(raw), False)
        cols["delta"] = (side.delta.score(raw), False)
        cols["charnb"] = (side.charnb.score(raw), True)
        cols["wordnb"] = (side.wordnb.score(raw), True)
        return cols


def nearest(values: list[float], larger: bool) -> int:
    best = 0
    for i, v in enumerate(values):
        if (v > values[best]) if larger else (v < values[best]):
            best = i
    return best


_TASK = None


def _score(i: int):
    return i, _TASK.score_item(_TASK.items[i])


def score_task(t: Task, jobs: int) -> list[dict]:
    global _TASK
    _TASK = t
    with mp.get_context("fork").Pool(jobs) as pool:
        got = dict(pool.map(_score, range(len(t.items)), chunksize=16))
    return [got[i] for i in range(len(t.items))]


def rank_columns(t: Task, rank: str, jobs: int) -> list[dict]:
    """The columns of nerith-rank -f json for every item, as {name: ([values], larger)}."""
    by_item = {}
    for split, side in t.sides.items():
        idx = [i for i, it in enumerate(t.items) if it["split"] == split]
        paths = [str(t.out / "corpus" / t.name / t.items[i]["path"]) for i in idx]
        cmd = [rank, "-f", "json", "-q", "-j", str(jobs), "-T", "-"]
        for b in side.base_paths:
            cmd += ["-b", b]
        res = subprocess.run(cmd, input=("\n".join(paths) + "\n").encode(),
                             stdout=subprocess.PIPE, check=True)
        by_text = {}
        for line in res.stdout.decode().splitlines():
            o = json.loads(line)
            by_text.setdefault(o["text"], {})[o["base"]] = o
        for i, p in zip(idx, paths):
            rows = by_text[p]
            first = next(iter(rows.values()))
            cols = {}
            for k in first:
                if k in ("text", "base", "rank"):
                    continue
                larger = figures.LARGER_IS_NEARER.get(k, measures.Measures.larger_is_nearer.get(k, False))
                cols["c++:" + k] = ([float(rows[b if b in rows else os.path.basename(b)][k])
                                     for b in side.base_paths], larger)
            by_item[i] = cols
    return [by_item[i] for i in range(len(t.items))]


def check_figures(t: Task, tool: str, n: int = 2) -> float:
    """Largest relative difference of the four figures from `nerith G` on copies."""
    worst = 0.0
    scratch = t.out / "check"
    for item in t.items[:n]:
        side = t.sides[item["split"]]
        for base, prep in zip(side.base_paths[:2], side.prepared[:2]):
            if scratch.exists():
                shutil.rmtree(scratch)
            scratch.mkdir(parents=True)
            for ext in ["msf", "00", "01", "02", "03", "04"]:
                shutil.copy(base + "." + ext, scratch / ("b." + ext))
            cmp = scratch / "cmp.txt"
            text = t.out / "corpus" / t.name / item["path"]
            subprocess.run([tool, "G", str(scratch / "b"), str(text), str(cmp)],
                           stdout=subprocess.DEVNULL, check=True)
            got = {}
            for line in cmp.read_text(errors="replace").splitlines():
                for key in ["Sfreq:", "L2:", "L3:", "L4:"]:
                    if key in line:
                        got[key[:-1].lower()] = float(line.split(key)[1].split()[0])
            mine = figures.four(prep, ntext.count(text.read_bytes()))
            for k, v in got.items():
                # The tool prints 8 decimals: compare at that precision.
                worst = max(worst, abs(round(mine[k], 8) - v) / max(abs(v), 1e-8))
    shutil.rmtree(scratch, ignore_errors=True)
    return worst


def accuracies(t: Task, scored: list[dict]) -> dict:
    acc = {}
    for item, cols in zip(t.items, scored):
        truth = t.classes.index(item["class"])
        for m, (vals, larger) in cols.items():
            key = (item["length"], item["split"], m)
            c, n = acc.get(key, (0, 0))
            acc[key] = (c + (nearest(vals, larger) == truth), n + 1)
    return acc


def order_lengths(ls):
    """Cut lengths, then size bins ("64-255", "1024+") by their lower end, then whole texts."""
    def key(x):
        head = x.split("-")[0].rstrip("+")
        return (x == "whole", x != "line", int(head) if head.isdigit() else 0)
    return sorted(ls, key=key)


def print_table(task: str, acc: dict, methods: list[str], f=sys.stdout) -> None:
    lengths = order_lengths({k[0] for k in acc})
    f.write("\n%s\n" % task)
    head = "%-10s" % "method" + "".join("%9s %-6s" % (l, s) for l in lengths for s in ("tune", "test"))
    f.write(head + "\n")
    for m in methods:
        row = "%-10s" % m
        for l in lengths:
            for s in ("tune", "test"):
                c, n = acc.get((l, s, m), (0, 0))
                row += "%9s %-6s" % ("%.1f" % (100.0 * c / n) if n else "-", "")
        f.write(row + "\n")
    ns = "%-10s" % "texts" + "".join("%9s %-6s" % (acc.get((l, s, methods[0]), (0, 0))[1], "")
                                     for l in lengths for s in ("tune", "test"))
    f.write(ns + "\n")


def summary(rows: list, f=sys.stdout) -> None:
    """The default measure against the better baseline and the best figure, test split."""
    acc = {(r[0], r[1], r[2], r[3]): int(r[4]) / int(r[5]) for r in rows}
    if not any(k[2] == "test" for k in acc):
        return      # only the tune texts were scored
    tasks = []
    for r in rows:
        if r[0] not in tasks:
            tasks.append(r[0])
    tasks = [(t, l) for t in tasks for l in order_lengths({r[1] for r in rows if r[0] == t})]
    d = measures.DEFAULT
    f.write("\ntest split: the default measure (%s) against the better baseline and the best figure\n" % d)
    f.write("%-10s %-7s %8s %16s %16s  %s\n" % ("task", "length", d, "better baseline", "best figure", ""))
    for task, length in tasks:
        got = acc.get((task, length, "test", d))
        if got is None:
            continue
        bl = max(BASELINES, key=lambda m: acc.get((task, length, "test", m), -1))
        fg = max(FIGURES, key=lambda m: acc.get((task, length, "test", m), -1))
        b = acc[(task, length, "test", bl)]
        verdict = "better" if got > b else "equal" if got == b else "WORSE"
        f.write("%-10s %-7s %7.1f%% %8.1f%% %-6s %8.1f%% %-6s  %s\n" % (
            task, length, 100 * got, 100 * b, bl, 100 * acc[(task, length, "test", fg)], fg, verdict))


def main() -> None:
    ap = argparse.ArgumentParser()
    ap.add_argument("out")
    ap.add_argument("tool")
    ap.add_argument("--rank", default=None,
                    help="nerith-rank (or the benchmark's driver, score) whose columns to score too")
    ap.add_argument("--tasks", default="lang,project,bible5,gospels,histories,prophets,torah,epistles,"
                    "fortune-lang,fortune-topic,msgs,debdesc,codeprose")
    ap.add_argument("--splits", default="tune,test",
                    help="which held-out texts to score (tune alone while choosing)")
    ap.add_argument("--jobs", type=int, default=min(6, os.cpu_count() or 1))
    ap.add_argument("--set", action="append", default=[], help="measure parameter key=value")
    a = ap.parse_args()
    params = {}
    for kv in a.set:
        k, v = kv.split("=", 1)
        params[k] = type(measures.DEFAULTS[k])(v)
    out = Path(a.out)
    rows, preds = [], []
    for task in a.tasks.split(","):
        t = Task(out, task, a.tool, params, tuple(a.splits.split(",")))
        worst = check_figures(t, a.tool)
        print("%s: %d classes (%s), %d held-out texts; the figures differ from those nerith G "
              "prints (8 decimals) by at most %.1e, relative"
              % (task, len(t.classes), " ".join(t.classes), len(t.items), worst), flush=True)
        scored = score_task(t, a.jobs)
        if a.rank:
            worst = {}
            for cols, extra in zip(scored, rank_columns(t, a.rank, a.jobs)):
                for k, (vals, _) in extra.items():
                    ref = cols.get(k[4:])
                    if ref is None:
                        continue
                    d = max(abs(x - y) / max(abs(y), 1e-300) if y else abs(x)
                            for x, y in zip(vals, ref[0]))
                    worst[k[4:]] = max(worst.get(k[4:], 0.0), d)
                cols.update(extra)
            print("%s: the columns of %s agree with the Python reference to: %s" % (
                task, os.path.basename(a.rank),
                ", ".join("%s %.1e" % kv for kv in sorted(worst.items()))), flush=True)
        acc = accuracies(t, scored)
        methods = list(scored[0].keys())
        print_table(task, acc, methods)
        for (l, s, m), (c, n) in sorted(acc.items()):
            rows.append((task, l, s, m, c, n, "%.4f" % (c / n)))
        for item, cols in zip(t.items, scored):
            for m, (vals, larger) in cols.items():
                preds.append((task, item["id"], item["length"], item["split"], item["class"], m,
                              t.classes[nearest(vals, larger)]))
    summary(rows)
    with open(out / "results.csv", "w", newline="") as f:
        w = csv.writer(f)
        w.writerow(["task", "length", "split", "method", "correct", "n", "accuracy"])
        w.writerows(rows)
    with open(out / "predictions.csv", "w", newline="") as f:
        w = csv.writer(f)
        w.writerow(["task", "id", "length", "split", "class", "method", "predicted"])
        w.writerows(preds)
    print("\nwritten: %s, %s" % (out / "results.csv", out / "predictions.csv"))


if __name__ == "__main__":
    main()
