"""The measures beside the four figures: the reference the C++ module follows.

All of them use only what a fuzzybase holds: its live words and separator runs
with their masterfreq, and (pairs) its 95 x 95 pair table. A text is counted
as the tool counts it (ntext.Counts). Definitions, parameters and references
are in MEASURES.md; the values here are the ones nerith-rank prints.

The candidate bases are given in order; every measure is built once from all
of them (the vocabulary sizes of the smoothing and the z-scores of Cosine
Delta are taken over the candidates), then scores any number of texts.
"""
from __future__ import annotations

import math
from collections import Counter

from ntext import SEPARATORS

# Defaults, chosen on the tune split (see MEASURES.md).
DEFAULTS = {
    "word_alpha": 0.1,      # Lidstone constant of the token model
    "gram_alpha": 0.1,      # Lidstone constant of the n-gram model
    "gram_max": 4,          # n-grams of 1 .. gram_max bytes
    "mfw": 300,             # tokens of Cosine Delta
    "mix": 1.0,             # weight of the n-gram model in the mixture
    "pair_alpha": 0.5,      # Lidstone constant of the pair model
}


def norm(tok: bytes) -> bytes:
    """A stored token as the measures see it: the line end is not part of it.

    A word at the end of a line is stored with its line feed, a separator run
    there ends in one; for the measures "end\\n" is "end" and ".\\n" is ". ".
    """
    if tok[0] in SEPARATORS:
        return tok.replace(b"\r", b" ").replace(b"\n", b" ")
    return tok.rstrip(b"\r\n") or tok


def is_word(tok: bytes) -> bool:
    return tok[0] not in SEPARATORS


def grams(word: bytes, nmax: int):
    """The n-grams (1..nmax bytes) of a word padded with one blank on each side."""
    p = b" " + word + b" "
    L = len(p)
    for n in range(1, nmax + 1):
        for i in range(L - n + 1):
            g = p[i:i + n]
            if n == 1 and g == b" ":
                continue        # the padding alone says nothing
            yield n, g


def normalised(tokens: dict) -> Counter:
    c = Counter()
    for t, k in tokens.items():
        c[norm(t)] += k
    return c


def gram_counts(tokens: Counter, nmax: int):
    per = [Counter() for _ in range(nmax + 1)]
    for t, k in tokens.items():
        if is_word(t):
            for n, g in grams(t, nmax):
                per[n][g] += k
    return per


class Measures:
    names = ["words", "grams", "nb", "cosdelta", "pairs"]
    larger_is_nearer = {"words": True, "grams": True, "nb": True, "cosdelta": False,
                        "pairs": True}

    def __init__(self, bases, **params):
        p = dict(DEFAULTS)
        p.update(params)
        self.p = p
        self.tok = [normalised(b.words) for b in bases]
        vocab = set().union(*self.tok)
        self.V = len(vocab) + 1
        self.M = [sum(t.values()) for t in self.tok]
        nmax = p["gram_max"]
        self.gr = [gram_counts(t, nmax) for t in self.tok]
        self.gV = [len(set().union(*(g[n] for g in self.gr))) + 1 for n in range(nmax + 1)]
        self.gT = [[sum(g[n].values()) for n in range(nmax + 1)] for g in self.gr]
        # Cosine Delta: the most frequent tokens by mean share over the candidates.
        k = len(bases)
        share = Counter()
        for t, M in zip(self.tok, self.M):
            for w, c in t.items():
                share[w] += c / M / k
        self.mfw = [w for w, _ in sorted(share.items(), key=lambda kv: (-kv[1], kv[0]))[:p["mfw"]]]
        self.mu, self.sd = [], []
        for w in self.mfw:
            xs = [t.get(w, 0) / M for t, M in zip(self.tok, self.M)]
            m = sum(xs) / k
            self.mu.append(m)
            self.sd.append(math.sqrt(sum((x - m) ** 2 for x in xs) / k))
        self.z = []
        for t, M in zip(self.tok, self.M):
            self.z.append([(t.get(w, 0) / M - m) / s if s > 0 else 0.0
                           for w, m, s in zip(self.mfw, self.mu, self.sd)])
        self.pairs = [b.pairs for b in bases]
        self.rows = [[sum(pr[i * 95:(i + 1) * 95]) for i in range(95)] for pr in self.pairs]

    def score(self, text) -> dict:
        p = self.p
        tt = normalised(text.tokens)
        N = sum(tt.values())
        a = p["word_alpha"]
        out = {}
        words = []
        for t, M in zip(self.tok, self.M):
            den = math.log(M + a * self.V)
            s = math.fsum(c * (math.log(t.get(w, 0) + a) - den) for w, c in tt.items())
            words.append(s / N if N else 0.0)
        out["words"] = words
        nmax = p["gram_max"]
        tg = gram_counts(tt, nmax)
        G = sum(sum(g.values()) for g in tg[1:])
        ga = p["gram_alpha"]
        gv = []
        for gr, gT in zip(self.gr, self.gT):
            s = 0.0
            for n in range(1, nmax + 1):
                den = math.log(gT[n] + ga * self.gV[n])
                s += math.fsum(c * (math.log(gr[n].get(g, 0) + ga) - den) for g, c in tg[n].items())
            gv.append(s / G if G else 0.0)
        out["grams"] = gv
        out["nb"] = [w + p["mix"] * g for w, g in zip(words, gv)]
        zt = [(tt.get(w, 0) / N - m) / s if (s > 0 and N) else 0.0
              for w, m, s in zip(self.mfw, self.mu, self.sd)]
        nt = math.sqrt(math.fsum(x * x for x in zt))
        cd = []
        for zc in self.z:
            nc = math.sqrt(math.fsum(x * x for x in zc))
            dot = math.fsum(x * y for x, y in zip(zt, zc))
            cd.append(1.0 - dot / (nt * nc) if nt > 0 and nc > 0 else 1.0)
        out["cosdelta"] = cd
        pa = p["pair_alpha"]
        P = sum(text.pairs.values())
        pv = []
        for pr, rows in zip(self.pairs, self.rows):
            s = math.fsum(c * (math.log(pr[k] + pa) - math.log(rows[k // 95] + 95 * pa))
                          for k, c in text.pairs.items())
            pv.append(s / P if P else 0.0)
        out["pairs"] = pv
        return out
