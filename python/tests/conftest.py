"""Shared helpers of the module's tests: the nerith command run beside the
module on the same files, fuzzybases built by it, and the texts compared.

The tests run under CTest, which puts the built package on PYTHONPATH and
names the built tools in NERITH_BIN (and NERITH_RANK_BIN).
"""

import os
import re
import shutil
import subprocess
from pathlib import Path

import pytest

EXAMPLES = Path(__file__).resolve().parents[2] / "examples"
# The example texts (the directory also holds an example program).
EXAMPLE_TEXTS = [EXAMPLES / n for n in ("harbour.txt", "ledger.txt", "orchard.txt")]
SUFFIXES = (".msf", ".00", ".01", ".02", ".03", ".04")

# Texts that exercise the counting: words new to every base, a line longer
# than a line is read, CR LF line ends, nothing at all, separators only,
# bytes that are not ASCII, a line with more tokens than a line may hold,
# lines that start with a separator.
TEXTS = {
    "new-words": b"zyzzyva quokka xylograph pterodactyl\n",
    "long-line": b"harbour " * 200 + b"\n",
    "crlf": b"The harbour was quiet.\r\nShips came in at dawn.\r\n",
    "empty": b"",
    "separators-only": b" ,;. \t-- !!\n\n  \n",
    "no-final-newline": b"the ledger and the orchard",
    "latin-1": b"caf\xe9 na\xefve r\xe9sum\xe9\n",
    "too-many-tokens": b"a " * 300 + b"\n",
    "indented": b"  indented verse\n- a list item\n\"%s\" quoted\n",
    "harbour": (EXAMPLES / "harbour.txt").read_bytes(),
    "orchard": (EXAMPLES / "orchard.txt").read_bytes(),
}


def tool(name):
    """The path of a built tool named in the environment, or a skip."""
    path = os.environ.get(name)
    if not path:
        pytest.fail(f"{name} is not set: run these tests through ctest")
    return path


def nerith(*args, cwd, stdin=b""):
    """Runs the nerith command; its console bytes are not UTF-8, so bytes come back."""
    return subprocess.run(
        [tool("NERITH_BIN"), *map(os.fsencode, args)],
        cwd=cwd,
        input=stdin,
        capture_output=True,
        check=False,
    )


def files_of(base):
    """The six files of the fuzzybase named base (a path without extension)."""
    return [Path(f"{base}{s}") for s in SUFFIXES]


def snapshot(base):
    """Each file of the base with its bytes and modification time."""
    return {p.name: (p.read_bytes(), p.stat().st_mtime_ns) for p in files_of(base)}


def file_bytes(base):
    """Each file of the base with its bytes."""
    return {p.name[len(Path(base).name):]: p.read_bytes() for p in files_of(base)}


def copy_base(base, dest_dir):
    """Copies the base's files into dest_dir; returns the copy's name there."""
    dest = Path(dest_dir) / Path(base).name
    for p in files_of(base):
        shutil.copy2(p, dest_dir)
    return dest


DESCRIPTION = ("Test base", "learnt from the examples", "", "")


def tool_base(directory, name, texts, description=DESCRIPTION, sort=True):
    """A fuzzybase made by the nerith command: N, then A for each text, then S."""
    directory = Path(directory)
    directory.mkdir(parents=True, exist_ok=True)
    lines = b"".join(d.encode() + b"\n" for d in description)
    r = nerith("N", name, cwd=directory, stdin=lines)
    assert r.returncode == 0, r.stderr
    for t in texts:
        r = nerith("A", name, t, cwd=directory)
        assert r.returncode == 0, r.stderr
    if sort:
        r = nerith("S", name, cwd=directory)
        assert r.returncode == 0, r.stderr
    return directory / name


def g_block(base, text, workdir):
    """The block `nerith G` appends for text, run on a copy of base in workdir."""
    workdir = Path(workdir)
    workdir.mkdir(parents=True, exist_ok=True)
    copy = copy_base(base, workdir)
    r = nerith("G", copy.name, text, "cmp.txt", cwd=workdir)
    assert r.returncode == 0, r.stderr
    return (workdir / "cmp.txt").read_bytes()


def block_figures(block):
    """The figures a comparison block prints, as the strings it prints them."""
    # A note on an empty sum ends without a line end: the figure's line
    # follows it on the same line.
    text = block.decode("latin-1")
    figs = {k.lower(): v for k, v in re.findall(r"(Sfreq|L[1-4]): (\S+)", text)}
    return figs


@pytest.fixture(scope="session")
def learnt(tmp_path_factory):
    """A sorted fuzzybase learnt by the tool from two of the examples."""
    d = tmp_path_factory.mktemp("learnt")
    return tool_base(d, "prose", [EXAMPLES / "ledger.txt", EXAMPLES / "orchard.txt"])


@pytest.fixture(scope="session")
def text_files(tmp_path_factory):
    """Each text of TEXTS written to a file of its own, by id."""
    d = tmp_path_factory.mktemp("texts")
    paths = {}
    for name, data in TEXTS.items():
        p = d / f"{name}.txt"
        p.write_bytes(data)
        paths[name] = p
    return paths
