"""The four figures of a comparison (what `nerith G` writes), from a base and a text.

Computed in O(length of the text) per comparison: the sums over every record
and every table cell are taken once per base, and a text only corrects the
terms of the words, characters and pairs it has. The values agree with the
tool's to rounding (the order of the sums differs).

  Sfreq = sum over the live records r of sqrt|m_r^2 - c_r^2|, m_r = masterfreq/mastersum,
          c_r = count in text/csum; the text's words the base lacks are records too.
  L2 = Sfreq / number of those records
  L1 = 0 (no token pairs are ever recorded)
  L3 = sum over 95 x 95 pairs of sqrt|p^2 - q^2| / 9216 (p, q the pair shares of base, text)
  L4 = sum over 95 characters of sqrt|p^2 - q^2| / 96
"""
from __future__ import annotations

import math


class Prepared:
    def __init__(self, base):
        self.base = base
        M = base.mastersum
        self.M = M
        self.word_sum = math.fsum(m / M for m in base.words.values()) if M else 0.0
        cm = sum(base.chars)
        tm = sum(base.pairs)
        self.cm, self.tm = cm, tm
        self.char_sum = math.fsum(c / cm for c in base.chars) if cm else 0.0
        self.pair_sum = math.fsum(c / tm for c in base.pairs) if tm else 0.0


def four(p: Prepared, text) -> dict:
    b = p.base
    words = b.words
    M, N = p.M, text.total
    s = p.word_sum
    new = 0
    for w, c in text.tokens.items():
        cf = c / N if N else 0.0
        m = words.get(w)
        if m is None:
            s += cf
            new += 1
        else:
            mf = m / M if M else 0.0
            s += math.sqrt(abs(mf * mf - cf * cf)) - mf
    nrec = b.nrecords + new
    l2 = s / nrec if nrec else 0.0
    ccs = sum(text.chars)
    cts = sum(text.pairs.values())
    l4 = 0.0
    if p.cm > 0 and ccs > 0:
        l4 = p.char_sum
        for i, c in enumerate(text.chars):
            if c:
                q = c / ccs
                pm = b.chars[i] / p.cm
                l4 += math.sqrt(abs(pm * pm - q * q)) - pm
    l3 = 0.0
    if p.tm > 0 and cts > 0:
        l3 = p.pair_sum
        for k, c in text.pairs.items():
            q = c / cts
            pm = b.pairs[k] / p.tm
            l3 += math.sqrt(abs(pm * pm - q * q)) - pm
    return {"sfreq": s, "l1": 0.0, "l2": l2, "l3": l3 / 9216, "l4": l4 / 96}


# Which way each figure points: False, smaller is nearer.
LARGER_IS_NEARER = {"sfreq": False, "l1": True, "l2": False, "l3": False, "l4": False}
