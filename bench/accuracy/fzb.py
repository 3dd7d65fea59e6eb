"""A fuzzybase read straight from its six files, without the tool.

name.msf: 37068 bytes, little-endian: mastersum, totalwords, csum,
highestfreq (int32), avefreq (double), four description lines of 80 bytes,
lasttoken, two lists of ten token pairs (12 bytes each), 95 character counts,
95 x 95 pair counts (row by row). name.00 .. name.04: rs and ru (int32), then
66-byte records: the word (57 bytes, zero-terminated), masterfreq and
currentfreq (int32), flag (bit 0: marked for deletion).
"""
from __future__ import annotations

import struct
from dataclasses import dataclass

MSF_SIZE = 37068
RECORD = 66


@dataclass
class Base:
    name: str
    mastersum: int
    words: dict          # live word bytes -> masterfreq (records not marked)
    nrecords: int        # live records
    chars: list          # 95 counts
    pairs: list          # 9025 counts, row-major


def read(name: str) -> Base:
    with open(name + ".msf", "rb") as f:
        mh = f.read(MSF_SIZE)
    chars = list(struct.unpack_from("<95i", mh, 588))
    pairs = list(struct.unpack_from("<9025i", mh, 968))
    words = {}
    nrec = 0
    total = 0
    for b in range(5):
        with open("%s.%02x" % (name, b), "rb") as f:
            data = f.read()
        rs, ru = struct.unpack_from("<ii", data, 0)
        for j in range(rs + ru):
            off = 8 + RECORD * j
            rec = data[off:off + RECORD]
            if len(rec) < RECORD:
                break
            mf, = struct.unpack_from("<i", rec, 57)
            flag = rec[65]
            total += mf
            # Opening marks every record without a positive count.
            if mf <= 0 or flag & 1:
                continue
            w = rec[:57].split(b"\0", 1)[0]
            words[w] = words.get(w, 0) + mf
            nrec += 1
    # mastersum as opening recomputes it: the sum over every record, marked
    # ones included, though the comparison skips those.
    return Base(name, total, words, nrec, chars, pairs)
