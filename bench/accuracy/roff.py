"""Plain text from a manual page's roff source, quickly and deterministically.

Not a formatter: it keeps the words a reader sees and drops the markup.
Request and macro lines are dropped, except the text-bearing macros of the
man and mdoc packages (headings, font macros, tags), whose arguments are kept;
font, size and motion escapes are removed; the common special characters are
mapped to their UTF-8 form; table format lines are dropped. Every output line
has its leading blanks removed and empty lines are left out.
"""
from __future__ import annotations

import re

# man macros whose arguments are text, joined with blanks between them.
_SPACED = {"SH", "SS", "B", "I", "SM", "SB", "TP", "IP", "TQ", "UR", "MT", "OP", "SY"}
# man macros that alternate fonts: the arguments run together.
_JOINED = {"BI", "BR", "IB", "IR", "RB", "RI"}
# mdoc macros whose arguments are text; callable macro names inside are dropped.
_MDOC = {"Nm", "Nd", "Sh", "Ss", "Op", "Fl", "Ar", "Pa", "Xr", "Dq", "Sq", "Qq", "Pq", "Em",
         "Sy", "Li", "Cm", "Va", "Fn", "Ft", "Fa", "Fo", "Dv", "Er", "Ev", "It", "Ql", "Tn",
         "Aq", "Bq", "Ic", "Ad", "Cd", "In", "Lk", "Mt", "St", "Ux", "Bx", "At", "Ox", "Nx",
         "Fx", "Dl", "D1", "No", "Ns", "Oo", "Oc", "Ta"}

_SPECIAL = {
    "em": "\u2014", "en": "\u2013", "bu": "\u2022", "aq": "'", "dq": '"', "lq": "\u201c",
    "rq": "\u201d", "oq": "\u2018", "cq": "\u2019", "co": "\u00a9", "rg": "\u00ae",
    "hy": "-", "mi": "-", "pl": "+", "mu": "\u00d7", "de": "\u00b0", "ti": "~", "ha": "^",
    "ga": "`", "aa": "\u00b4", "ba": "|", "rs": "\\", "sl": "/", "lt": "<", "gt": ">",
    "<=": "\u2264", ">=": "\u2265", "->": "\u2192", "<-": "\u2190", "Fo": "\u00ab",
    "Fc": "\u00bb", "fo": "\u2039", "fc": "\u203a", "tm": "\u2122", "ss": "\u00df",
    ":a": "\u00e4", ":o": "\u00f6", ":u": "\u00fc", ":A": "\u00c4", ":O": "\u00d6",
    ":U": "\u00dc", "'e": "\u00e9", "`e": "\u00e8", "'a": "\u00e1", "`a": "\u00e0",
    "^e": "\u00ea", ",c": "\u00e7", "~n": "\u00f1", "'o": "\u00f3", "'i": "\u00ed",
    "'u": "\u00fa", "~a": "\u00e3", "~o": "\u00f5", "^a": "\u00e2", "^o": "\u00f4",
}
_STRINGS = {"lq": "\u201c", "rq": "\u201d", "R": "\u00ae", "Tm": "\u2122", "Aq": "'"}

_ESC = re.compile(
    r"\\(?:"
    r"f(?:\[[^\]]*\]|\(..|.)"            # font
    r"|s[+-]?(?:\d\d?|\(\d\d|\[[^\]]*\])"  # size
    r"|\((..)"                           # special character \(xx
    r"|\[([^\]]*)\]"                     # special character \[name]
    r"|\*(?:\((..)|\[([^\]]*)\]|(.))"    # string
    r"|n[+-]?(?:\(..|\[[^\]]*\]|.)"      # number register
    r"|[hvwlLNxXDSbkoZCHRY]'[^']*'"      # escapes with a delimited argument
    r"|[hvwlLNxXDSbkoZCHRY]\[[^\]]*\]"
    r"|(.)"                              # any other escaped character
    r"|$)", re.S)


def _escape(m: re.Match) -> str:
    sp, br, s2, sb, s1, other = m.group(1), m.group(2), m.group(3), m.group(4), m.group(5), m.group(6)
    if sp is not None:
        return _SPECIAL.get(sp, "")
    if br is not None:
        if br.startswith("u") and re.fullmatch(r"u[0-9A-Fa-f]{4,6}", br):
            return chr(int(br[1:], 16))
        return _SPECIAL.get(br, "")
    for s in (s2, sb, s1):
        if s is not None:
            return _STRINGS.get(s, "")
    if other is not None:
        if other in "-":
            return "-"
        if other in "e\\":
            return "\\"
        if other in " ~0":
            return " "
        if other in "&c|^%)!{}:/,\n\t":
            return ""
        if other in "'`\".":
            return {"'": "\u00b4", "`": "`", '"': "", ".": "."}[other]
        return other
    return ""


def _args(s: str) -> list[str]:
    out, cur, q, i = [], [], False, 0
    while i < len(s):
        ch = s[i]
        if ch == '"':
            if q and i + 1 < len(s) and s[i + 1] == '"':
                cur.append('"')
                i += 2
                continue
            q = not q
        elif ch in " \t" and not q:
            if cur:
                out.append("".join(cur))
                cur = []
        else:
            cur.append(ch)
        i += 1
    if cur:
        out.append("".join(cur))
    return out


def _text(s: str) -> str:
    # A comment runs to the end of the line.
    k = s.find('\\"')
    while k > 0 and s[k - 1] == "\\":
        k = s.find('\\"', k + 2)
    if k >= 0:
        s = s[:k]
    k = s.find("\\#")
    if k >= 0:
        s = s[:k]
    return _ESC.sub(_escape, s)


def to_text(src: str) -> str:
    out = []
    table_format = False
    ignoring = False
    for line in src.split("\n"):
        if ignoring:
            if line.startswith(".."):
                ignoring = False
            continue
        if line[:1] in (".", "'"):
            body = line[1:].lstrip(" \t")
            name, _, rest = body.partition(" ")
            name = name.strip()
            if name == "ig":
                ignoring = True
                continue
            if name == "TS":
                table_format = True
                continue
            if name in _SPACED or name in _JOINED or name in _MDOC:
                args = _args(_text(rest))
                if name in _MDOC:
                    args = [a for a in args if a not in _MDOC]
                t = ("" if name in _JOINED else " ").join(args)
            else:
                continue
        else:
            if table_format:
                if line.rstrip().endswith("."):
                    table_format = False
                continue
            t = _text(line).replace("\t", " ")
        t = t.strip(" \t")
        if t:
            out.append(t)
    return "\n".join(out) + ("\n" if out else "")
