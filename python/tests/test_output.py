"""Nothing is printed unless asked; progress=True draws a bar on stderr."""

import builtins
import fcntl
import io
import os
import sys
import threading
import time

import pytest

import nerith
from conftest import EXAMPLES, copy_base


@pytest.fixture
def base(learnt, tmp_path):
    return copy_base(learnt, tmp_path)


def work(path, progress):
    with nerith.open(path, readonly=False, progress=progress) as fb:
        fb.learn(EXAMPLES / "harbour.txt")
        fb.compare(EXAMPLES / "ledger.txt")
        fb.learn_text(b"a few more words\n")
        fb.sort()
        fb.mark_below(0.1)
        fb.purge()
        fb.stats


def test_silent_by_default(base, capfd):
    work(base, progress=False)
    assert capfd.readouterr() == ("", "")


def test_progress_draws_a_bar_on_stderr(base, capfd):
    work(base, progress=True)
    out, err = capfd.readouterr()
    assert out == ""
    drawings = err.split("\r")[1:]
    assert drawings, err
    finals = [d for d in drawings if d.endswith("\n")]
    # One bar per pass over a text: the file learnt, the file compared and
    # the bytes learnt, each ending with a line end at 100%.
    assert len(finals) == 3
    assert all(d.rstrip("\n").endswith("100%") and d.startswith(base.name) for d in finals)


@pytest.mark.parametrize("call", ["compare", "block"])
def test_progress_draws_a_bar_for_a_comparison_on_a_readonly_base(base, capfd, call):
    # A comparison reads the whole text as learning does; a long one is where
    # a bar is wanted.
    with nerith.open(base, progress=True) as fb:
        getattr(fb, call)(EXAMPLES / "ledger.txt")
    out, err = capfd.readouterr()
    assert out == ""
    assert err.startswith("\r" + base.name + " |") and err.endswith("| 100%\n"), err


def test_progress_of_a_run_goes_through_sys_stderr(base, capsys):
    # A notebook replaces sys.stderr; the bar must go where it points.
    work(base, progress=True)
    assert "100%\n" in capsys.readouterr().err


@pytest.mark.skipif(not hasattr(nerith, "rank"), reason="built without the ranking library")
@pytest.mark.parametrize("progress", [False, True], ids=["quiet", "progress"])
def test_rank_draws_only_when_asked(base, text_files, capfd, progress):
    texts = [str(p) for p in text_files.values()]
    nerith.rank([base], texts, progress=progress)
    out, err = capfd.readouterr()
    assert out == ""
    if progress:
        assert err.startswith("\r") and err.endswith("| 100%\n")
        assert all(d.startswith("nerith rank |") for d in err.split("\r")[1:])
    else:
        assert err == ""


class _Held:
    """The base's lock held as another run holds it, until released."""

    def __init__(self, base, how):
        self.fd = os.open(f"{base}.msf", os.O_RDONLY)
        fcntl.flock(self.fd, how)
        self.inode = os.fstat(self.fd).st_ino

    def release(self):
        os.close(self.fd)


def _await_waiter(held, worker):
    """Returns once a call is queued behind the held lock: /proc/locks lists
    a blocked request ("->") on the file. The call says nothing itself."""
    deadline = time.monotonic() + 120
    while time.monotonic() < deadline:
        with builtins.open("/proc/locks") as f:
            if any("->" in line and f":{held.inode} " in line for line in f):
                return
        assert worker.is_alive(), "the call ended without waiting for the lock"
        os.sched_yield()
    pytest.fail("the call never waited for the lock")


def _opens(base):
    return {
        "open-readonly": (lambda: nerith.open(base).close(), fcntl.LOCK_EX),
        "open-readwrite": (lambda: nerith.open(base, readonly=False).close(), fcntl.LOCK_SH),
        "ranker": (lambda: nerith.Ranker([base]).close(), fcntl.LOCK_EX),
    }


@pytest.mark.parametrize("call", ["open-readonly", "open-readwrite", "ranker"])
def test_waiting_for_a_lock_is_silent_by_default(base, capfd, call):
    run, how = _opens(base)[call]
    held = _Held(base, how)
    worker = threading.Thread(target=run)
    worker.start()
    try:
        _await_waiter(held, worker)
    finally:
        held.release()
        worker.join()
    assert capfd.readouterr() == ("", "")


class _Stderr(io.StringIO):
    """A sys.stderr that tells when a line has come."""

    def __init__(self):
        super().__init__()
        self.line = threading.Event()

    def write(self, s):
        n = super().write(s)
        if "\n" in self.getvalue():
            self.line.set()
        return n


@pytest.mark.parametrize("call", ["open", "ranker"])
def test_waiting_for_a_lock_is_said_on_sys_stderr_with_progress(base, monkeypatch, capfd, call):
    err = _Stderr()
    monkeypatch.setattr(sys, "stderr", err)
    run = {
        "open": lambda: nerith.open(base, progress=True).close(),
        "ranker": lambda: nerith.Ranker([base], progress=True).close(),
    }[call]
    held = _Held(base, fcntl.LOCK_EX)
    worker = threading.Thread(target=run)
    worker.start()
    try:
        assert err.line.wait(120), "the call never said it waits"
    finally:
        held.release()
        worker.join()
    assert err.getvalue() == f"Waiting for another run on {base}.msf to finish...\n"
    assert capfd.readouterr() == ("", "")
