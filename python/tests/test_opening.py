"""Opening and creating from Python keep the command's promises: no base
opened twice waits for itself, a writable base stays in its process, and a
surprising argument is refused instead of making something odd."""

import os
import subprocess
import sys

import pytest

import nerith
from conftest import copy_base, file_bytes


@pytest.fixture
def base(learnt, tmp_path):
    return copy_base(learnt, tmp_path)


def test_a_str_description_is_a_type_error(tmp_path):
    for description in ("abcd", b"abcd"):
        with pytest.raises(TypeError):
            nerith.create(tmp_path / "x", description)
    assert list(tmp_path.iterdir()) == []


@pytest.mark.parametrize("name", ["", "sub/"])
def test_an_empty_name_is_refused(tmp_path, monkeypatch, name):
    (tmp_path / "sub").mkdir()
    monkeypatch.chdir(tmp_path)
    for call in (lambda: nerith.create(name), lambda: nerith.open(name), lambda: nerith.open(name, readonly=False)):
        with pytest.raises(nerith.Error, match=r"NO FUZZYBASE NAME"):
            call()
    assert sorted(p.name for p in tmp_path.rglob("*")) == ["sub"]


def test_a_failed_sort_leaves_the_base_closed(base):
    b = nerith.open(base, readonly=False)
    b.learn_text("zeta alpha beta gamma delta\n")
    in_the_way = base.with_name(base.name + ".tmp")
    in_the_way.mkdir()
    (in_the_way / "file").write_bytes(b"")
    with pytest.raises(nerith.Error):
        b.sort()
    assert b.closed
    with pytest.raises(ValueError):
        b.stats
    # Its lock went with it.
    nerith.open(base, readonly=False).close()


@pytest.mark.parametrize(
    "first, second",
    [(False, True), (True, False), (False, False)],
    ids=["write-then-read", "read-then-write", "write-then-write"],
)
def test_a_base_opened_twice_is_refused_at_once(base, first, second):
    with nerith.open(base, readonly=first) as b:
        with pytest.raises(nerith.Error, match=r"IS ALREADY OPEN IN THIS PROCESS") as info:
            nerith.open(base, readonly=second)
        assert str(base) in str(info.value)
        # create() refuses a base that exists unless asked; asked, it meets the open one.
        with pytest.raises(nerith.Error, match=r"IS ALREADY OPEN IN THIS PROCESS"):
            nerith.create(base, exist_ok=True)
        assert not b.closed
    with nerith.open(base) as one, nerith.open(base) as two:
        assert one.stats == two.stats


@pytest.mark.skipif(not hasattr(os, "fork"), reason="no os.fork")
def test_a_forked_child_cannot_use_a_writable_base(base, tmp_path):
    (tmp_path / "r").mkdir()
    reader = copy_base(base, tmp_path / "r")
    w = nerith.open(base, readonly=False)
    words = sorted(w.words())
    r = nerith.open(reader)
    ranker = nerith.Ranker([reader])
    expected = (r.compare_text("the ledger\n"), ranker.rank_text("the ledger\n"))
    pid = os.fork()
    if pid == 0:
        code = 0
        try:
            w.learn_text("stored twice if a child could learn\n")
            code |= 1
        except nerith.Error as e:
            if "NOT THIS ONE" not in str(e):
                code |= 1
        except BaseException:
            code |= 1
        try:
            if (r.compare_text("the ledger\n"), ranker.rank_text("the ledger\n")) != expected:
                code |= 2
        except BaseException:
            code |= 2
        os._exit(code)
    _, status = os.waitpid(pid, 0)
    assert os.waitstatus_to_exitcode(status) == 0
    assert sorted(w.words()) == words
    w.close()
    r.close()
    ranker.close()
    with nerith.open(base) as again:
        assert sorted(again.words()) == words


def test_no_descriptor_of_a_base_takes_a_standard_number(base, tmp_path):
    # With the three standard descriptors closed, the files and locks of an
    # open base are numbered above them: print() never writes into a base.
    script = (
        "import os, sys, nerith\n"
        "b = nerith.open(sys.argv[1], readonly=False)\n"
        "r = nerith.open(sys.argv[2])\n"
        "taken = [fd for fd in (0, 1, 2) if os.path.exists(f'/proc/self/fd/{fd}')]\n"
        "os.write(1, b'x' * 200) if 1 in taken else None\n"
        "b.close(); r.close()\n"
        "open(sys.argv[3], 'w').write(repr(taken))\n"
    )
    reader = tmp_path / "r"
    reader.mkdir()
    reader = copy_base(base, reader)
    (tmp_path / "ref").mkdir()
    ref = copy_base(base, tmp_path / "ref")
    nerith.open(ref, readonly=False).close()
    out = tmp_path / "taken"
    subprocess.run(
        [sys.executable, "-c", script, str(base), str(reader), str(out)],
        stdin=subprocess.DEVNULL,
        stdout=subprocess.DEVNULL,
        stderr=subprocess.DEVNULL,
        check=True,
        preexec_fn=lambda: [os.close(fd) for fd in (0, 1, 2)],
    )
    assert out.read_text() == "[]"
    assert file_bytes(base) == file_bytes(ref)
