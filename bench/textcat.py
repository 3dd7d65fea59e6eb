#!/usr/bin/env python3
"""An n-gram text classifier of the classic rank-profile kind, a peer of nerith-rank.

    textcat.py --class NAME=FILE [--class NAME=FILE]... --texts LIST

Builds one profile per class from its learning text, then prints for every
text named in LIST (one path a line) a line "path<TAB>nearest class".

A profile is the 300 most frequent character n-grams of lengths 1 to 5 of a
text's words (runs of letters, lower-cased, each padded with '_' on both
sides), ranked by frequency. The distance of a text from a class is the
out-of-place measure: for each n-gram of the text's profile, how many ranks
it lies from its rank in the class profile, or 300 when the class lacks it.
The nearest class has the smallest sum; ties go to the class named first.
Standard library only; reads files as UTF-8, bytes that are not replaced.
"""

import argparse
import collections
import re
import sys

TOP = 300
MAXN = 5
WORD = re.compile(r"[^\W\d_]+")


def profile(text):
    counts = collections.Counter()
    for w in WORD.findall(text.lower()):
        w = "_" + w + "_"
        n = len(w)
        for k in range(1, MAXN + 1):
            counts.update(w[i:i + k] for i in range(n - k + 1))
    ranked = sorted(counts.items(), key=lambda kv: (-kv[1], kv[0]))[:TOP]
    return {g: r for r, (g, _) in enumerate(ranked)}


def distance(doc, cls):
    d = 0
    for g, r in doc.items():
        c = cls.get(g)
        d += TOP if c is None else abs(c - r)
    return d


def read(path):
    with open(path, "rb") as f:
        return f.read().decode("utf-8", "replace")


def main():
    ap = argparse.ArgumentParser(description=__doc__,
                                 formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--class", dest="classes", action="append", required=True,
                    metavar="NAME=FILE", help="a class and its learning text")
    ap.add_argument("--texts", required=True, help="file with the texts' paths, one a line")
    args = ap.parse_args()
    classes = []
    for given in args.classes:
        name, sep, path = given.partition("=")
        if not sep:
            ap.error(f"--class wants NAME=FILE, not {given!r}")
        classes.append((name, profile(read(path))))
    with open(args.texts, encoding="utf-8") as f:
        paths = [line.rstrip("\n") for line in f if line.strip()]
    out = []
    for p in paths:
        doc = profile(read(p))
        best = min(range(len(classes)), key=lambda i: (distance(doc, classes[i][1]), i))
        out.append(f"{p}\t{classes[best][0]}\n")
    sys.stdout.write("".join(out))
    return 0


if __name__ == "__main__":
    sys.exit(main())
