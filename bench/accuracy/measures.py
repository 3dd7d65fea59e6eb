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

from ntext import SEPARATORS

# The measure nerith-rank orders by when --by is not given.
DEFAULT = "bayes"

# Defaults, chosen on the tune split (see MEASURES.md).
DEFAULTS = {
    "word_alpha": 1.0,      # Lidstone constant of the token model
    "gram_alpha": 0.1,      # Lidstone constant of the n-gram model
    "gram_max": 4,          # n-grams of 1 .. gram_max bytes
    "mix": 0.5,             # weight of the n-gram model in nb
    "fw": 300,              # frequent tokens of fwnb
    "fw_alpha": 0.5,        # Lidstone constant of fwnb
    "mfw": 1000,            # most frequent words of Cosine Delta
    # blend: chosen by leaving texts out over learn and tune, all tasks at once (choose.py)
    "blend_n0": 300,        # text tokens at which blend weighs nb and the rest alike
    "blend_delta": 0.3,     # Cosine Delta's share of the rest (fwnb has the remainder)
    "blend_mfw": 100,       # blend's Cosine Delta: the first of the most frequent words
    # bayes: chosen by leaving one family out at a time (lofo.py)
    "bayes_alpha": 0.2,     # Lidstone constant of its token model
    "bayes_gram": 0.25,     # weight of the n-grams' log-likelihood (nb's n-grams)
    "bayes_n0": 300,        # text tokens at which fwnb's sum weighs as much
    # weight of the separator runs' n-grams' log-likelihood (their own table,
    # Lidstone sep_alpha, orders 1 .. gram_max)
    "bayes_sep": 0.5,
    "sep_alpha": 0.1,
    # weight of the character pairs' log-likelihood (the base's 95 x 95
    # pair table as a chain, Lidstone pair_alpha) in the content model, and
    # beside fwnb's sum in the style model
    "bayes_pair": 0.1,
    "bayes_pair_style": 0.25,
    "pair_alpha": 0.5,
    # fwnb's share times a gate: 0 up to this overlap of the candidates'
    # frequent tokens, 1 from bayes_gate_lo + bayes_gate_width
    "bayes_gate_lo": 0.8,
    "bayes_gate_width": 0.1,
    # p = softmax(bayes / T), T = p_scale * (1 + N) ** p_power, fitted on tune
    "p_scale": 0.707107,
    "p_power": 0.75,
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


def normalised(tokens: dict) -> dict:
    """Token counts after norm(), in the order of first occurrence."""
    c = {}
    for t, k in tokens.items():
        n = norm(t)
        c[n] = c.get(n, 0) + k
    return c


def delta_words(tokens: dict) -> dict:
    """The words Cosine Delta counts: no separator runs, ASCII letters in lower case."""
    c = {}
    for t, k in tokens.items():
        if is_word(t):
            w = t.lower()
            c[w] = c.get(w, 0) + k
    return c


def gram_counts(tokens: dict, nmax: int) -> list:
    per = [{} for _ in range(nmax + 1)]
    for t, k in tokens.items():
        if is_word(t):
            for n, g in grams(t, nmax):
                d = per[n]
                d[g] = d.get(g, 0) + k
    return per


def sep_gram_counts(tokens: dict, nmax: int) -> list:
    """The byte n-grams (1..nmax) of the separator runs, each run as it is
    (no padding: a run is all separators), counted with the run's count.
    One base's tokens in, its table out: the only per-base statistic this
    part needs."""
    per = [{} for _ in range(nmax + 1)]
    for t, k in tokens.items():
        if not is_word(t):
            L = len(t)
            for n in range(1, min(nmax, L) + 1):
                d = per[n]
                for i in range(L - n + 1):
                    g = t[i:i + n]
                    d[g] = d.get(g, 0) + k
    return per


def pair_logp(pairs: list, a: float) -> list:
    """log P(y | x) for the 95 x 95 character pairs of one base (row-major),
    Lidstone a: (pair(x, y) + a) / (row(x) + 95 a)."""
    out = []
    for x in range(95):
        row = pairs[x * 95:(x + 1) * 95]
        den = math.log(sum(row) + 95 * a)
        out.extend(math.log(v + a) - den for v in row)
    return out


def gram_scores(tg: list, bases: list, gV: list, ga: float, nmax: int) -> list:
    """Mean log-probability of a text's byte n-grams (counts tg, from
    gram_counts) under each base's n-gram counts, Lidstone-smoothed by ga.
    bases: (counts by n, totals by n) for each candidate."""
    G = sum(sum(g.values()) for g in tg[1:])
    out = []
    for gr, gT in bases:
        s = 0.0
        for n in range(1, nmax + 1):
            den = math.log(gT[n] + ga * gV[n])
            d = gr[n]
            for g, c in tg[n].items():
                s += c * (math.log(d.get(g, 0) + ga) - den)
        out.append(s / G if G else 0.0)
    return out


def ranked_by_share(tokens: list, totals: list) -> list:
    """The words of the candidates' counts, most shared first: by the mean
    over the candidates of each word's share of its candidate's total (ties
    by the word)."""
    k = len(tokens)
    share = {}
    for t, M in zip(tokens, totals):
        for w, c in t.items():
            share[w] = share.get(w, 0.0) + (c / M / k if M else 0.0)
    return [w for w, _ in sorted(share.items(), key=lambda kv: (-kv[1], kv[0]))]


def frequent_overlap(tokens: list, fw: list) -> float:
    """How alike the candidates' frequent tokens are: over every pair of
    bases, the mean of sum_i min(p_a(i), p_b(i)), p_x(i) the share of
    frequent token i among base x's frequent tokens (0 for a base with none).
    Summed token by token in fw's order, the shares ascending, each times the
    number after it (the sum over pairs of their minimum)."""
    k = len(tokens)
    if k < 2:
        return 1.0
    head = [sum(t.get(w, 0) for w in fw) for t in tokens]
    s = 0.0
    for w in fw:
        sh = sorted(t.get(w, 0) / H if H else 0.0 for t, H in zip(tokens, head))
        for j, x in enumerate(sh):
            s += x * (k - 1 - j)
    return s / (k * (k - 1) / 2)


def cosine_delta(zt: list, zs: list, h: int) -> list:
    """Cosine Delta of a text's z-scores against each base's, over the first
    h words: 1 - cos, or 1 where either vector is all zero."""
    t = zt[:h]
    nt = math.sqrt(sum(x * x for x in t))
    out = []
    for zc in zs:
        c = zc[:h]
        nc = math.sqrt(sum(x * x for x in c))
        dot = sum(x * y for x, y in zip(t, c))
        out.append(1.0 - dot / (nt * nc) if nt > 0 and nc > 0 else 1.0)
    return out


def softmax(v: list, T: float) -> list:
    """exp(v / T) normalised to sum 1, the largest first subtracted."""
    top = max(v)
    e = [math.exp((x - top) / T) for x in v]
    z = sum(e)
    return [x / z for x in e]


def zscores(v: list) -> list:
    """Each value's distance from the mean over the candidates, in standard deviations."""
    k = len(v)
    m = sum(v) / k
    sd = math.sqrt(sum((x - m) ** 2 for x in v) / k)
    return [(x - m) / sd if sd > 0 else 0.0 for x in v]


class Measures:
    names = ["nb", "fwnb", "cosdelta", "blend", "bayes", "p"]
    larger_is_nearer = {"nb": True, "fwnb": True, "cosdelta": False, "blend": True, "bayes": True,
                        "p": True}

    def __init__(self, bases, **params):
        p = dict(DEFAULTS)
        p.update(params)
        self.p = p
        k = len(bases)
        # Tokens: Lidstone over the vocabulary of all candidates, plus one for
        # every token none of them has.
        self.tok = [normalised(b.words) for b in bases]
        self.V = len(set().union(*self.tok)) + 1
        self.M = [sum(t.values()) for t in self.tok]
        # n-grams, each order with its own vocabulary and total.
        nmax = p["gram_max"]
        self.gr = [gram_counts(t, nmax) for t in self.tok]
        self.gV = [len(set().union(*(g[n] for g in self.gr))) + 1 for n in range(nmax + 1)]
        self.gT = [[sum(g[n].values()) for n in range(nmax + 1)] for g in self.gr]
        # fwnb: the most frequent tokens by mean share over the candidates; every
        # other token is one token "other".
        self.fw = ranked_by_share(self.tok, self.M)[:p["fw"]]
        fwset = set(self.fw)
        self.fw_other = [M - sum(t.get(w, 0) for w in self.fw) for t, M in zip(self.tok, self.M)]
        self.fwset = fwset
        # bayes: the separator runs' n-grams, each order with its own
        # vocabulary and total.
        self.sg = [sep_gram_counts(t, nmax) for t in self.tok]
        self.sV = [len(set().union(*(g[n] for g in self.sg))) + 1 for n in range(nmax + 1)]
        self.sT = [[sum(g[n].values()) for n in range(nmax + 1)] for g in self.sg]
        # bayes: the character pairs, each row of a base's table a
        # distribution of the next character.
        pa = p["pair_alpha"]
        self.pair_logp = [pair_logp(b.pairs, pa) for b in bases]
        # bayes: fwnb's share gated by how alike the frequent tokens are.
        o = frequent_overlap(self.tok, self.fw)
        self.gate = min(1.0, max(0.0, (o - p["bayes_gate_lo"]) / p["bayes_gate_width"]))
        # Cosine Delta: the most frequent words by mean share over the candidates.
        dw = [delta_words(t) for t in self.tok]
        dM = [sum(t.values()) for t in dw]
        self.mfw = ranked_by_share(dw, dM)[:p["mfw"]]
        self.mu, self.sd = [], []
        for w in self.mfw:
            xs = [t.get(w, 0) / M if M else 0.0 for t, M in zip(dw, dM)]
            m = sum(xs) / k
            self.mu.append(m)
            self.sd.append(math.sqrt(sum((x - m) ** 2 for x in xs) / k))
        self.z = []
        for t, M in zip(dw, dM):
            xs = [t.get(w, 0) / M if M else 0.0 for w in self.mfw]
            self.z.append([(x - m) / s if s > 0 else 0.0 for x, m, s in zip(xs, self.mu, self.sd)])

    def score(self, text) -> dict:
        """{measure: [value per base]}, summed in a fixed order (the text's tokens as first met)."""
        p = self.p
        tt = normalised(text.tokens)
        N = sum(tt.values())
        a = p["word_alpha"]
        words = []
        for t, M in zip(self.tok, self.M):
            den = math.log(M + a * self.V)
            s = 0.0
            for w, c in tt.items():
                s += c * (math.log(t.get(w, 0) + a) - den)
            words.append(s / N if N else 0.0)
        nmax = p["gram_max"]
        tg = gram_counts(tt, nmax)
        gv = gram_scores(tg, list(zip(self.gr, self.gT)), self.gV, p["gram_alpha"], nmax)
        G = sum(sum(g.values()) for g in tg[1:])
        gsums = [v * G for v in gv]
        nb = [w + p["mix"] * g for w, g in zip(words, gv)]
        fa = p["fw_alpha"]
        fwv, fwsums = [], []
        for t, M, other in zip(self.tok, self.M, self.fw_other):
            den = math.log(M + fa * (len(self.fw) + 1))
            s = 0.0
            for w, c in tt.items():
                m = t.get(w, 0) if w in self.fwset else other
                s += c * (math.log(m + fa) - den)
            fwv.append(s / N if N else 0.0)
            fwsums.append(s)
        dt = delta_words(tt)
        DN = sum(dt.values())
        zt = [((dt.get(w, 0) / DN if DN else 0.0) - m) / s if s > 0 else 0.0
              for w, m, s in zip(self.mfw, self.mu, self.sd)]

        cd = cosine_delta(zt, self.z, len(zt))
        # blend: nb, fwnb and the Cosine Delta of the first blend_mfw words,
        # z-scored across the candidates; nb gives way as the text grows.
        cdh = cosine_delta(zt, self.z, p["blend_mfw"])
        s = N / (N + p["blend_n0"])
        c = p["blend_delta"]
        bl = [(1 - s) * a + s * ((1 - c) * b - c * d)
              for a, b, d in zip(zscores(nb), zscores(fwv), zscores(cdh))]
        # bayes: the sums (not means) of the token and n-gram models, giving
        # way to fwnb's sum as the text grows.
        ba = p["bayes_alpha"]
        sb = self.gate * N / (N + p["bayes_n0"])
        ts = sep_gram_counts(tt, nmax)
        sa = p["sep_alpha"]
        bv = []
        for t, M, gs, fs, sg, sT, pl in zip(self.tok, self.M, gsums, fwsums, self.sg, self.sT, self.pair_logp):
            den = math.log(M + ba * self.V)
            s = 0.0
            for w, c in tt.items():
                s += c * (math.log(t.get(w, 0) + ba) - den)
            ss = 0.0
            for n in range(1, nmax + 1):
                sden = math.log(sT[n] + sa * self.sV[n])
                d = sg[n]
                for g, c in ts[n].items():
                    ss += c * (math.log(d.get(g, 0) + sa) - sden)
            pr = 0.0
            for k, c in sorted(text.pairs.items()):
                pr += c * pl[k]
            bv.append((1 - sb) * (s + p["bayes_gram"] * gs + p["bayes_sep"] * ss + p["bayes_pair"] * pr)
                      + sb * (fs + p["bayes_pair_style"] * pr))
        T = p["p_scale"] * (1.0 + N) ** p["p_power"]
        pv = softmax(bv, T)
        return {"nb": nb, "fwnb": fwv, "cosdelta": cd, "blend": bl, "bayes": bv, "p": pv}
