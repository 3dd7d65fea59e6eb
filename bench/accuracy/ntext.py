"""A text counted the way nerith counts it when it learns or compares.

Lines are read as the tool reads them: a carriage return and line feed count
as one line feed, a line longer than 767 bytes arrives in pieces, each piece
is cut at 512 bytes (and at a zero byte, where the tool's string ends). Each
piece adds its characters and adjacent pairs to the character tables, then is
split into words and separator runs: every run of separators is a token of
its own, the piece's last byte is never looked at on its own (so a line feed
after a word stays in that word), a piece that starts with a separator has
its separator run as its first token, and at most 400 token entries are
filled from a piece (the first of them empty when it starts with a run). A
token is stored as its first 56 bytes.
"""
from __future__ import annotations

from collections import Counter
from dataclasses import dataclass, field

SEPARATORS = frozenset(b" !@#$%^&*()-_+=[]{}\\|:;\"'<>,./?~`\r\n")
READ_LIMIT = 767      # bytes one read of a line can take, the line feed included
CUT = 512             # bytes of a piece that are used
MAX_TOKENS = 400      # entries of the token array
WORD_BYTES = 56       # bytes of a word that are stored


def slot(byte: int) -> int:
    """Character slot of a byte: code minus 32 read as a signed char, clamped to 0..94."""
    c = byte - 256 if byte >= 128 else byte
    return min(max(c - 32, 0), 94)


_SLOT = [slot(b) for b in range(256)]


@dataclass
class Counts:
    tokens: Counter = field(default_factory=Counter)   # stored word bytes -> count
    total: int = 0                                     # tokens counted (csum)
    chars: list = field(default_factory=lambda: [0] * 95)
    pairs: dict = field(default_factory=Counter)       # slot*95+slot -> count (only non-zero)


def pieces(data: bytes):
    """The pieces the tool reads one at a time, before the cut."""
    data = data.replace(b"\r\n", b"\n")
    pos, n = 0, len(data)
    while pos < n:
        j = data.find(b"\n", pos, pos + READ_LIMIT)
        end = j + 1 if j >= 0 else min(pos + READ_LIMIT, n)
        yield data[pos:end]
        pos = end


def split_piece(s: bytes) -> list[bytes]:
    """The tokens of one cut piece, in order, as the tool hands them to storage."""
    n = len(s)
    if n == 0:
        return []
    seps = SEPARATORS
    spans = [[0, n]]           # the last span is open until the next run
    i = 0
    while i + 1 < n:
        if s[i] in seps:
            k = 1
            while i + k < n and s[i + k] in seps:
                k += 1
            spans[-1][1] = i
            if len(spans) >= MAX_TOKENS:
                break
            spans.append([i, i + k])
            if len(spans) >= MAX_TOKENS:
                break
            spans.append([i + k, n])
            i += k + 1         # the byte after a run is not looked at
        else:
            i += 1
    out = []
    # A piece that starts with a run has an empty first entry before it.
    for a, b in spans[1:] if s[0] in seps and n > 1 else spans:
        if a >= b:
            break              # an empty token ends the list
        out.append(s[a:b][:WORD_BYTES])
    return out


def count(data: bytes) -> Counts:
    c = Counts()
    chars, pairs, toks = c.chars, c.pairs, c.tokens
    S = _SLOT
    for piece in pieces(data):
        z = piece.find(b"\0")
        if z >= 0:
            piece = piece[:z]
        piece = piece[:CUT]
        prev = -1
        for b in piece:
            sb = S[b]
            chars[sb] += 1
            if prev >= 0:
                pairs[prev * 95 + sb] += 1
            prev = sb
        for t in split_piece(piece):
            toks[t] += 1
            c.total += 1
    return c


def count_file(path) -> Counts:
    with open(path, "rb") as f:
        return count(f.read())
