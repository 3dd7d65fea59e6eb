"""The two standard methods the measures are held against, from the raw learning texts.

Cavnar & Trenkle (1994), "N-Gram-Based Text Categorization": the text is cut
into words of letters (lower-cased), each padded with an underscore on both
sides; its character n-grams, n = 1..5, are counted and ranked (most frequent
first, ties by the n-gram), and the first 300 form its profile. The distance
of a text to a class is the out-of-place measure: for each n-gram of the
text's profile, the difference of its ranks in the two profiles, or 300 when
the class profile lacks it. Smaller is nearer.

Burrows (2002), "'Delta': a Measure of Stylistic Difference and a Guide to
Likely Authorship": the 100 most frequent words (letters, lower-cased) of the
learning texts, ranked by their mean relative frequency over the classes; for
each word, its relative frequencies in the classes give a mean and a standard
deviation; Delta = mean over the words of |z_text - z_class|, z = (f - mean)/sd.
Smaller is nearer.
"""
from __future__ import annotations

import math
import re
from collections import Counter

WORD = re.compile(r"[^\W\d_]+")
PROFILE = 300
MFW = 100


def words(text: bytes) -> list[str]:
    return WORD.findall(text.decode("utf-8", "replace").lower())


def ngram_profile(text: bytes, size: int = PROFILE) -> dict:
    c = Counter()
    for w in words(text):
        p = "_" + w + "_"
        L = len(p)
        for n in range(1, 6):
            for i in range(L - n + 1):
                c[p[i:i + n]] += 1
    ranked = sorted(c.items(), key=lambda kv: (-kv[1], kv[0]))[:size]
    return {g: r for r, (g, _) in enumerate(ranked)}


class CavnarTrenkle:
    name = "cavnar"
    larger_is_nearer = False

    def __init__(self, learn_texts: list[bytes]):
        self.profiles = [ngram_profile(t) for t in learn_texts]

    def score(self, text: bytes) -> list[float]:
        tp = ngram_profile(text)
        out = []
        for cp in self.profiles:
            d = 0
            for g, r in tp.items():
                rc = cp.get(g)
                d += PROFILE if rc is None else abs(r - rc)
            out.append(float(d))
        return out


class BurrowsDelta:
    name = "delta"
    larger_is_nearer = False

    def __init__(self, learn_texts: list[bytes]):
        freqs = []
        for t in learn_texts:
            c = Counter(words(t))
            n = sum(c.values()) or 1
            freqs.append({w: k / n for w, k in c.items()})
        allw = set().union(*freqs)
        k = len(freqs)
        mean = {w: sum(f.get(w, 0.0) for f in freqs) / k for w in allw}
        self.mfw = [w for w, _ in sorted(mean.items(), key=lambda kv: (-kv[1], kv[0]))[:MFW]]
        self.mu, self.sd, self.z = [], [], []
        for w in self.mfw:
            xs = [f.get(w, 0.0) for f in freqs]
            m = sum(xs) / k
            sd = math.sqrt(sum((x - m) ** 2 for x in xs) / k)
            self.mu.append(m)
            self.sd.append(sd)
        self.z = [[(f.get(w, 0.0) - m) / s if s > 0 else 0.0
                   for w, m, s in zip(self.mfw, self.mu, self.sd)] for f in freqs]

    def score(self, text: bytes) -> list[float]:
        c = Counter(words(text))
        n = sum(c.values()) or 1
        zt = [(c.get(w, 0) / n - m) / s if s > 0 else 0.0
              for w, m, s in zip(self.mfw, self.mu, self.sd)]
        return [sum(abs(a - b) for a, b in zip(zt, zc)) / len(zt) for zc in self.z]


# Two plain naive Bayes classifiers (multinomial, Lidstone-smoothed, the
# classes' priors their shares of the learning text), as a user of the field
# would first try. Larger is nearer: the log-posterior up to a constant.

GRAM_MAX = 4
CHAR_ALPHA = 0.5
WORD_ALPHA = 1.0
WORD_TOKEN = re.compile(r"\w+")


def byte_grams(text: bytes) -> Counter:
    """The byte 1..4-grams of the raw text, line ends and blanks included."""
    c = Counter()
    L = len(text)
    for n in range(1, GRAM_MAX + 1):
        for i in range(L - n + 1):
            c[text[i:i + n]] += 1
    return c


def word_tokens(text: bytes) -> Counter:
    return Counter(WORD_TOKEN.findall(text.decode("utf-8", "replace").lower()))


class _NaiveBayes:
    larger_is_nearer = True
    alpha = 1.0

    def features(self, text: bytes) -> Counter:
        raise NotImplementedError

    def __init__(self, learn_texts: list[bytes]):
        self.counts = [self.features(t) for t in learn_texts]
        self.totals = [sum(c.values()) for c in self.counts]
        self.V = len(set().union(*self.counts)) + 1
        size = [len(t) for t in learn_texts]
        self.prior = [math.log(s / sum(size)) if s else -1e300 for s in size]

    def score(self, text: bytes) -> list[float]:
        f = self.features(text)
        a = self.alpha
        out = []
        for c, T, pr in zip(self.counts, self.totals, self.prior):
            den = math.log(T + a * self.V)
            s = pr
            for g, k in f.items():
                s += k * (math.log(c.get(g, 0) + a) - den)
            out.append(s)
        return out


class CharNB(_NaiveBayes):
    """Naive Bayes over the raw text's byte 1..4-grams."""
    name = "charnb"
    alpha = CHAR_ALPHA

    def features(self, text: bytes) -> Counter:
        return byte_grams(text)


class WordNB(_NaiveBayes):
    """Naive Bayes over the counts of the text's words (letters and digits, lower case)."""
    name = "wordnb"
    alpha = WORD_ALPHA

    def features(self, text: bytes) -> Counter:
        return word_tokens(text)
