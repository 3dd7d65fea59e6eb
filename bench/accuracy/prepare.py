"""Builds the corpora of the accuracy benchmark from installed Debian packages.

Every task is a set of documents with a known class. Each document goes to
one of three splits by a stable hash of its task and name (see split()):
learn (its text goes into the class's fuzzybase), tune (held out, used to
choose measures and parameters) or test (held out, only reported). The held-out
documents become the texts to identify: cut to a byte length, or whole.

Output, under OUT/corpus/TASK/:
  learn/CLASS.txt      the class's learning documents, concatenated
  final/CLASS.txt      the same followed by its tune documents (same caps)
  items/SPLIT/LEN/ID   one held-out text per file
  manifest.tsv         id, class, split, length, path (relative to TASK/)
"""
from __future__ import annotations

import gzip
import hashlib
import os
import re
import subprocess
import sys
from pathlib import Path

import families
import roff

# ---------------------------------------------------------------- the split


def unit(key: str) -> float:
    """A stable number in [0, 1) for a key: the first 8 hex digits of its SHA-1."""
    return int(hashlib.sha1(key.encode("utf-8")).hexdigest()[:8], 16) / 2**32


def split(task: str, doc: str, learn: float, tune: float) -> str:
    u = unit(task + "\0" + doc)
    if u < learn:
        return "learn"
    if u < learn + tune:
        return "tune"
    return "test"


def cut_bytes(text: bytes, n: int) -> bytes:
    """The first n bytes, shortened to the last whole UTF-8 character."""
    t = text[:n]
    i = len(t)
    # Step back over continuation bytes; drop a lead byte whose sequence is cut.
    j = i
    while j > 0 and (t[j - 1] & 0xC0) == 0x80:
        j -= 1
    if j > 0 and t[j - 1] >= 0xC0:
        lead = t[j - 1]
        need = 2 if lead < 0xE0 else 3 if lead < 0xF0 else 4
        if i - (j - 1) < need:
            return t[:j - 1]
    return t


def snippet(task: str, doc: str, text: bytes, n: int) -> bytes | None:
    """n bytes (cut back to a character boundary) from a line start chosen by hash."""
    if len(text) < n + 1:
        return None
    starts = [0] + [m.end() for m in re.finditer(b"\n", text[:len(text) - n])]
    starts = [s for s in starts if s <= len(text) - n]
    s = starts[int(unit(task + "\0" + doc + "\0%d" % n) * len(starts))]
    return cut_bytes(text[s:s + n], n)

# ---------------------------------------------------------------- man pages


def read_page(path: str) -> str | None:
    """The plain text of a man page, or None for a link or a .so redirect."""
    if os.path.islink(path):
        return None
    with open(path, "rb") as f:
        raw = f.read()
    if path.endswith(".gz"):
        raw = gzip.decompress(raw)
    try:
        src = raw.decode("utf-8")
    except UnicodeDecodeError:
        src = raw.decode("latin-1")
    head = [l for l in src.split("\n")[:5] if l and not l.startswith(('.\\"', "'\\\""))]
    if head and head[0].startswith(".so "):
        return None
    return roff.to_text(src)


def page_owners() -> dict:
    """Man page path -> the package that installed it, from dpkg's file lists."""
    own = {}
    info = Path("/var/lib/dpkg/info")
    for lst in sorted(info.glob("*.list")):
        pkg = lst.name[:-5].split(":")[0]
        for line in lst.read_text(errors="replace").split("\n"):
            if line.startswith("/usr/share/man/"):
                own[line] = pkg
    return own


def pages(directory: str) -> list[str]:
    out = []
    for sec in range(1, 9):
        d = Path(directory) / ("man%d" % sec)
        if d.is_dir():
            out += [str(p) for p in sorted(d.iterdir()) if p.is_file()]
    return out

# ---------------------------------------------------------------- the Bible


BOOK_GROUPS = [
    ("law", "Genesis Exodus Leviticus Numbers Deuteronomy"),
    ("history", "Joshua Judges Ruth 1_Samuel 2_Samuel 1_Kings 2_Kings 1_Chronicles "
                "2_Chronicles Ezra Nehemiah Esther"),
    ("poetry", "Job Psalms Proverbs Ecclesiastes Song_of_Solomon"),
    ("prophets", "Isaiah Jeremiah Lamentations Ezekiel Daniel Hosea Joel Amos Obadiah Jonah "
                 "Micah Nahum Habakkuk Zephaniah Haggai Zechariah Malachi"),
    ("gospels_acts", "Matthew Mark Luke John Acts"),
]
GOSPELS = ["Matthew", "Mark", "Luke", "John"]
# More tasks of the gospel task's kind: a few books (or sets of books) that
# share their setting, their words and much of their matter, told apart by
# chapter. Chosen, with their split, before any method was run on them.
BOOK_SETS = {
    "histories": {"samuel": "1_Samuel 2_Samuel", "kings": "1_Kings 2_Kings",
                  "chronicles": "1_Chronicles 2_Chronicles"},
    "prophets": {"isaiah": "Isaiah", "jeremiah": "Jeremiah", "ezekiel": "Ezekiel",
                 "minor": "Hosea Joel Amos Obadiah Jonah Micah Nahum Habakkuk Zephaniah "
                          "Haggai Zechariah Malachi"},
    "torah": {"exodus": "Exodus", "leviticus": "Leviticus", "numbers": "Numbers",
              "deuteronomy": "Deuteronomy"},
    "epistles": {"romans": "Romans", "1corinthians": "1_Corinthians",
                 "2corinthians": "2_Corinthians", "hebrews": "Hebrews"},
}


def bible_chapters() -> list[tuple[str, int, bytes]]:
    """(book, chapter, text) for every chapter; verse numbers and headings left out."""
    out = subprocess.run(["bible", "-l80", "gen1:1-rev22:21"], check=True,
                         stdout=subprocess.PIPE).stdout
    chapters = []
    book, num, lines = None, 0, []
    head = re.compile(rb"^([1-3]? ?[A-Z][A-Za-z ]*?) (\d+)$")
    for line in out.split(b"\n"):
        m = head.match(line)
        if m:
            if book is not None:
                chapters.append((book, num, b"".join(lines)))
            book, num, lines = m.group(1).decode(), int(m.group(2)), []
            continue
        t = line.strip(b" ")
        t = re.sub(rb"^\d+ ", b"", t)
        if t:
            lines.append(t + b"\n")
    if book is not None:
        chapters.append((book, num, b"".join(lines)))
    return chapters

# ---------------------------------------------------------------- output


DOC_CAP = 40_000       # bytes a learning document gives its class at most


def chapter_split(name: str) -> str:
    """Chapters by their number within the book: 1 and 2 (mod 4) learn, 3 tune, 0 test.

    Every book is spread over the three splits in the same proportions, which a
    hash cannot promise for a task of a few dozen chapters per class.
    """
    k = int(name.rsplit(" ", 1)[1]) % 4
    return "learn" if k in (1, 2) else "tune" if k == 3 else "test"


def write_task(root: Path, task: str, docs: list, lengths: list, learn: float, tune: float,
               learn_cap: int, held_cap: int, splitter=None) -> None:
    """docs: (class, doc name, text bytes), in a fixed order."""
    tdir = root / task
    (tdir / "learn").mkdir(parents=True, exist_ok=True)
    (tdir / "final").mkdir(parents=True, exist_ok=True)
    learn_text = {}
    learn_size = {}
    tune_docs = {}
    held = {}
    # Documents ordered by their hash inside each class, so that caps take a
    # fixed, unbiased subset.
    for cls, name, text in sorted(docs, key=lambda d: (d[0], unit("order\0" + d[1]), d[1])):
        sp = splitter(name) if splitter else split(task, name, learn, tune)
        if sp == "learn":
            buf = learn_text.setdefault(cls, [])
            if learn_size.get(cls, 0) < learn_cap:
                # A few long pages (indexes, the shell's manual) would
                # otherwise make up much of a class: each gives its head.
                if len(text) > DOC_CAP:
                    text = text[:text.rfind(b"\n", 0, DOC_CAP) + 1] or text[:DOC_CAP]
                buf.append(text)
                learn_size[cls] = learn_size.get(cls, 0) + len(text)
        else:
            if sp == "tune":
                tune_docs.setdefault(cls, []).append(text)
            lst = held.setdefault((sp, cls), [])
            if len(lst) < held_cap:
                lst.append((name, text))
    for cls, buf in sorted(learn_text.items()):
        (tdir / "learn" / (cls + ".txt")).write_bytes(b"".join(buf))
        # The bases the test texts are held against: once everything has been
        # chosen on the tune split, its documents are learnt too, under the
        # same caps, as a model is refitted on all the data it may see.
        size = learn_size[cls]
        for text in tune_docs.get(cls, []):
            if size >= learn_cap:
                break
            if len(text) > DOC_CAP:
                text = text[:text.rfind(b"\n", 0, DOC_CAP) + 1] or text[:DOC_CAP]
            buf.append(text)
            size += len(text)
        (tdir / "final" / (cls + ".txt")).write_bytes(b"".join(buf))
    rows = []
    for (sp, cls), lst in sorted(held.items()):
        for name, text in lst:
            for n in lengths:
                if n == "line":
                    body = text.split(b"\n", 1)[0] + b"\n"    # its first line alone
                else:
                    body = text if n in ("whole", "bin") else snippet(task, name, text, n)
                if body is None or not body.strip():
                    continue
                if n == "bin":
                    n = size_bin(len(body))
                d = tdir / "items" / sp / str(n)
                d.mkdir(parents=True, exist_ok=True)
                ident = re.sub(r"[^A-Za-z0-9_.-]", "_", re.sub(r"\.gz$", "", name))
                (d / ident).write_bytes(body)
                rows.append((ident, cls, sp, str(n), "items/%s/%s/%s" % (sp, n, ident)))
    with open(tdir / "manifest.tsv", "w") as f:
        f.write("id\tclass\tsplit\tlength\tpath\n")
        for r in rows:
            f.write("\t".join(r) + "\n")


# Texts of a family whose documents are short and of every length are
# reported by their size in bytes, in these bins.
SIZE_BINS = [(64, "1-63"), (256, "64-255"), (1024, "256-1023"), (None, "1024+")]


def size_bin(n: int) -> str:
    for top, label in SIZE_BINS:
        if top is None or n < top:
            return label
    raise AssertionError


def lang_docs(owners: dict) -> list:
    docs = []
    langs = ["de", "es", "fr", "it", "nl", "pl", "pt_BR"]
    for lang in ["en"] + langs:
        base = "/usr/share/man" if lang == "en" else "/usr/share/man/" + lang
        for p in pages(base):
            if lang == "en" and owners.get(p) in ("google-cloud-cli", "manpages-dev", None):
                continue
            t = read_page(p)
            if t and len(t) > 200:
                docs.append((lang, lang + ":" + p.split("/man/")[-1], t.encode("utf-8")))
    return docs


PROJECTS = ["manpages-dev", "openssl", "systemd", "git-man", "iproute2"]


def project_docs(owners: dict) -> list:
    docs = []
    for p in pages("/usr/share/man"):
        pkg = owners.get(p)
        if pkg in PROJECTS:
            t = read_page(p)
            if t and len(t) > 200:
                docs.append((pkg, p.split("/man/")[-1], t.encode("utf-8")))
    return docs


def main(out: str) -> None:
    root = Path(out) / "corpus"
    owners = page_owners()
    write_task(root, "lang", lang_docs(owners), [50, 200, 1000], 0.6, 0.2,
               learn_cap=1_000_000, held_cap=100)
    write_task(root, "project", project_docs(owners), ["whole", 1000], 0.6, 0.2,
               learn_cap=1_000_000, held_cap=60)
    chapters = bible_chapters()
    group_of = {b.replace("_", " "): g for g, books in BOOK_GROUPS for b in books.split()}
    b5 = [(group_of[b], "%s %d" % (b, c), t) for b, c, t in chapters if b in group_of]
    write_task(root, "bible5", b5, ["whole"], 0.5, 0.25, learn_cap=10**9, held_cap=10**9,
               splitter=chapter_split)
    g4 = [(b.lower(), "%s %d" % (b, c), t) for b, c, t in chapters if b in GOSPELS]
    write_task(root, "gospels", g4, ["whole"], 0.5, 0.25, learn_cap=10**9, held_cap=10**9,
               splitter=chapter_split)
    book_sets(root, chapters)
    families.write_all(root, write_task, split)


def book_sets(root: Path, chapters: list) -> None:
    for task, classes in BOOK_SETS.items():
        cls_of = {b.replace("_", " "): c for c, books in classes.items() for b in books.split()}
        docs = [(cls_of[b], "%s %d" % (b, c), t) for b, c, t in chapters if b in cls_of]
        write_task(root, task, docs, ["whole"], 0.5, 0.25, learn_cap=10**9, held_cap=10**9,
                   splitter=chapter_split)


if __name__ == "__main__":
    main(sys.argv[1])
