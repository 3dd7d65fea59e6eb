"""The families of tasks of short and mixed-length texts, from installed Debian packages.

Each family is a task in the sense of prepare.py (classes, documents, one of
three splits per document); its held-out texts are whole documents, reported
by their size in bytes (prepare.SIZE_BINS). The documents, classes and splits
are stated in README.md; they were fixed there before any method ran on them.

  fortune-lang   the language of a fortune cookie (9 classes)
  fortune-topic  which English fortune file a cookie is from (subject, source)
  msgs           the language of a program's translated message (15 classes)
  debdesc        the archive section of a package, from its description
  codeprose      code or prose (2 classes): a block of Python source, or an
                 entry of a package's changelog
"""
from __future__ import annotations

import gzip
import hashlib
import re
import struct
import subprocess
from pathlib import Path

FORTUNES = Path("/usr/share/games/fortunes")
LOCALE = Path("/usr/share/locale")
DOC = Path("/usr/share/doc")
PYLIB = Path("/usr/lib/python3.11")
APT_LISTS = Path("/var/lib/apt/lists")

# The packages the families read (bench/accuracy/run installs them).
PACKAGES = ["fortune-mod", "fortunes", "fortunes-min", "fortunes-de", "fortunes-it",
            "fortunes-es", "fortunes-ru", "fortunes-pl", "fortunes-cs", "fortunes-eo",
            "fortunes-br"]


def package_files(pkg: str) -> list[str]:
    out = subprocess.run(["dpkg", "-L", pkg], stdout=subprocess.PIPE, check=True).stdout
    return [l for l in out.decode().split("\n") if l]


def as_utf8(raw: bytes) -> bytes:
    try:
        raw.decode("utf-8")
        return raw
    except UnicodeDecodeError:
        return raw.decode("latin-1").encode("utf-8")


def cookies(path: str) -> list[bytes]:
    """The cookies of a fortune file, each with its line feeds, blanks kept."""
    raw = as_utf8(Path(path).read_bytes())
    out = []
    for c in re.split(rb"(?m)^%\n", raw):
        if c.strip():
            out.append(c if c.endswith(b"\n") else c + b"\n")
    return out


def fortune_files(pkg: str, subdir: str | None, skip=()) -> list[str]:
    files = []
    for f in package_files(pkg):
        p = Path(f)
        if not f.startswith(str(FORTUNES) + "/") or p.suffix in (".dat", ".u8", ".sig"):
            continue
        if p.is_symlink() or not p.is_file():
            continue
        rel = p.relative_to(FORTUNES)
        if (subdir is None and len(rel.parts) != 1) or (subdir is not None and rel.parts[0] != subdir):
            continue
        if any(s in rel.parts for s in skip):
            continue
        files.append(f)
    return sorted(files)


FORTUNE_LANGS = {
    "en": [("fortunes", None, ()), ("fortunes-min", None, ())],
    "de": [("fortunes-de", "de", ())],
    "it": [("fortunes-it", "it", ())],
    "es": [("fortunes-es", "es", ("off",))],
    "ru": [("fortunes-ru", "ru", ())],
    "pl": [("fortunes-pl", "pl", ())],
    "cs": [("fortunes-cs", "cs", ("klasik-sk",))],
    "eo": [("fortunes-eo", "eo", ())],
    "pt": [("fortunes-br", None, ())],
}


def dedup(docs: list) -> list:
    seen, out = set(), []
    for d in docs:
        if d[2] not in seen:
            seen.add(d[2])
            out.append(d)
    return out


def fortune_lang_docs() -> list:
    docs = []
    for lang, srcs in FORTUNE_LANGS.items():
        for pkg, sub, skip in srcs:
            for f in fortune_files(pkg, sub, skip):
                rel = str(Path(f).relative_to(FORTUNES))
                for i, c in enumerate(cookies(f)):
                    docs.append((lang, "%s#%d" % (rel, i), c))
    return dedup(docs)


TOPIC_MIN = 150     # cookies a file needs to be a class


def fortune_topic_docs() -> list:
    docs = []
    for pkg in ("fortunes", "fortunes-min"):
        for f in fortune_files(pkg, None):
            cs = cookies(f)
            name = Path(f).name
            if len(cs) < TOPIC_MIN or name in ("ascii-art",):
                continue
            for i, c in enumerate(cs):
                docs.append((name, "%s#%d" % (name, i), c))
    return dedup(docs)


MSG_LANGS = ["cs", "de", "el", "es", "fr", "it", "ja", "ko", "pl", "pt_BR", "ru", "sv", "tr",
             "uk", "zh_CN"]


def mo_messages(path: Path) -> list[tuple[bytes, bytes]]:
    """(msgid, first msgstr) of a GNU message catalogue, the header left out."""
    data = path.read_bytes()
    if len(data) < 28:
        return []
    magic = struct.unpack_from("<I", data, 0)[0]
    end = "<" if magic == 0x950412DE else ">" if magic == 0xDE120495 else None
    if end is None:
        return []
    _, n, oo, to = struct.unpack_from(end + "4I", data, 4)
    out = []
    for i in range(n):
        ol, oa = struct.unpack_from(end + "2I", data, oo + 8 * i)
        tl, ta = struct.unpack_from(end + "2I", data, to + 8 * i)
        mid = data[oa:oa + ol].split(b"\0")[0]
        mstr = data[ta:ta + tl].split(b"\0")[0]
        if mid and mstr and mstr != mid:
            out.append((mid, mstr))
    return out


def msgs_docs() -> list:
    docs = []
    for lang in MSG_LANGS:
        d = LOCALE / lang / "LC_MESSAGES"
        if not d.is_dir():
            continue
        for mo in sorted(d.glob("*.mo")):
            for mid, mstr in mo_messages(mo):
                try:
                    mstr.decode("utf-8")
                except UnicodeDecodeError:
                    continue
                key = hashlib.sha1(mo.stem.encode() + b"\0" + mid).hexdigest()[:16]
                text = mstr if mstr.endswith(b"\n") else mstr + b"\n"
                docs.append((lang, "%s/%s:%s" % (lang, mo.stem, key), text))
    return dedup(docs)


DEB_SECTIONS = ["admin", "devel", "doc", "games", "graphics", "math", "net", "python", "science",
                "sound", "text", "web"]


def apt_list(pattern: str) -> bytes:
    out = b""
    for f in sorted(APT_LISTS.glob(pattern)):
        out += subprocess.run(["/usr/lib/apt/apt-helper", "cat-file", str(f)],
                              stdout=subprocess.PIPE, check=True).stdout + b"\n"
    return out


def stanzas(data: bytes):
    for st in data.split(b"\n\n"):
        fields, key = {}, None
        for line in st.split(b"\n"):
            if line[:1] in (b" ", b"\t") and key is not None:
                fields[key] += b"\n" + line
            elif b":" in line:
                key, v = line.split(b":", 1)
                fields[key] = v.strip(b" ")
        if fields:
            yield fields


def debdesc_docs() -> list:
    """A package's description: its one-line synopsis and, below it, the long
    text as the archive has it (lines begin with a blank, " ." between
    paragraphs). The section from the archive's main list, no component prefix."""
    section = {}
    for f in stanzas(apt_list("*_dists_bookworm_main_binary-amd64_Packages*")):
        if b"Package" in f and b"Section" in f:
            section[f[b"Package"].decode()] = f[b"Section"].decode().split("/")[-1]
    docs = []
    for f in stanzas(apt_list("*_dists_bookworm_main_i18n_Translation-en*")):
        pkg = f.get(b"Package", b"").decode()
        sec = section.get(pkg)
        desc = f.get(b"Description-en")
        if sec in DEB_SECTIONS and desc:
            docs.append((sec, pkg, desc + b"\n"))
    return dedup(docs)


def python_blocks(path: Path) -> list[bytes]:
    """The blocks of a Python source file between blank lines, of two lines or more."""
    raw = path.read_bytes()
    try:
        raw.decode("utf-8")
    except UnicodeDecodeError:
        return []
    out = []
    for b in re.split(rb"\n[ \t]*\n", raw):
        b = b.strip(b"\n")
        if b.count(b"\n") >= 1 and b.strip():
            out.append(b + b"\n")
    return out


def changelog_entries(path: Path) -> list[bytes]:
    """The change lines of each entry of a Debian changelog (no heading, no signature)."""
    try:
        raw = gzip.decompress(path.read_bytes())
    except (OSError, EOFError):
        return []
    raw = as_utf8(raw)
    out, cur = [], []
    for line in raw.split(b"\n"):
        if re.match(rb"^\S.*\(.*\)", line):
            cur = []
        elif line.startswith(b" -- "):
            body = b"\n".join(cur).strip(b"\n")
            if body.strip():
                out.append(body + b"\n")
            cur = []
        else:
            cur.append(line)
    return out


def codeprose_docs() -> list:
    docs = []
    for p in sorted(PYLIB.glob("*.py")):
        for i, b in enumerate(python_blocks(p)):
            docs.append(("code", "%s#%d" % (p.name, i), b))
    for p in sorted(DOC.glob("*/changelog.Debian.gz")):
        if p.is_symlink():
            continue
        for i, e in enumerate(changelog_entries(p)):
            docs.append(("prose", "%s#%d" % (p.parent.name, i), e))
    return dedup(docs)


def message_key(name: str) -> str:
    """A message's split key: its catalogue and original, whatever the language."""
    return name.split("/", 1)[1]


def unit_of_file(name: str) -> str:
    """The split key of a document: its source file (a file's blocks or a
    package's entries go to one split together), else the document itself."""
    return name.split("#", 1)[0]


# name: (documents, held-out texts per class and split, split key, lengths)
FAMILIES = {
    "fortune-lang": (fortune_lang_docs, 150, None, ["bin"]),
    "fortune-topic": (fortune_topic_docs, 60, None, ["bin"]),
    "msgs": (msgs_docs, 150, message_key, ["bin"]),
    "debdesc": (debdesc_docs, 100, None, ["bin", "line"]),
    "codeprose": (codeprose_docs, 600, unit_of_file, ["bin"]),
}


def write_all(root: Path, write_task, split) -> None:
    for name, (make, held, key, lengths) in FAMILIES.items():
        docs = make()
        splitter = None
        if key is not None:
            splitter = lambda d, name=name, key=key: split(name, key(d), 0.6, 0.2)
        write_task(root, name, docs, lengths, 0.6, 0.2, learn_cap=1_000_000, held_cap=held,
                   splitter=splitter)
