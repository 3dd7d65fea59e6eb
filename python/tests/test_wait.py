"""Waiting for another run's lock, bounded by timeout= and told by a warning."""

import errno
import fcntl
import threading
import time
import warnings

import pytest

import nerith
from conftest import EXAMPLE_TEXTS, tool_base
from test_output import _Held


@pytest.fixture(scope="module")
def bases(tmp_path_factory):
    d = tmp_path_factory.mktemp("bases")
    return [str(tool_base(d, p.stem, [p])) for p in EXAMPLE_TEXTS]


def openings(bases):
    """Each way in that takes timeout=, on the bases (the last one held)."""
    calls = {
        "open": lambda t: nerith.open(bases[-1], timeout=t).close(),
        "open-readwrite": lambda t: nerith.open(bases[-1], readonly=False, timeout=t).close(),
    }
    if hasattr(nerith, "rank"):
        text = [str(EXAMPLE_TEXTS[0])]
        calls.update({
            "Ranker": lambda t: nerith.Ranker(bases, timeout=t).close(),
            "rank": lambda t: nerith.rank(bases, text, timeout=t),
            "rank_texts": lambda t: nerith.rank_texts(bases, [("a", "text")], timeout=t),
        })
    return calls


@pytest.mark.parametrize("timeout", [0, 0.2])
@pytest.mark.parametrize("how", [fcntl.LOCK_EX, fcntl.LOCK_SH], ids=["writer", "reader"])
def test_a_held_lock_is_waited_for_at_most_the_timeout(bases, how, timeout):
    held = _Held(bases[-1], how)
    try:
        for name, call in openings(bases).items():
            if how == fcntl.LOCK_SH and name != "open-readwrite":
                call(timeout)  # readers go together: no wait at all
                continue
            with pytest.raises(nerith.Error) as e:
                call(timeout)
            assert str(e.value) == f"Gave up waiting for another run on {bases[-1]}.msf to finish", name
            assert e.value.errno == errno.EAGAIN and e.value.code == 1
    finally:
        held.release()
    for call in openings(bases).values():
        call(0)


@pytest.mark.parametrize("timeout, exc", [(-1, ValueError), (float("nan"), ValueError), ("1", TypeError),
                                          (True, TypeError)])
def test_a_timeout_is_seconds_or_none(bases, timeout, exc):
    for call in openings(bases).values():
        with pytest.raises(exc, match="timeout is"):
            call(timeout)


def test_a_long_wait_is_told_once_by_a_warning_while_it_waits(bases):
    held = _Held(bases[-1], fcntl.LOCK_EX)
    opened = []
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        t = threading.Thread(target=lambda: opened.append(nerith.open(bases[-1])))
        t.start()
        # The warning comes while the opening still waits: nothing has let go.
        deadline = time.monotonic() + 120
        while not caught and time.monotonic() < deadline:
            time.sleep(0.05)
        assert not opened
        held.release()
        t.join()
    opened[0].close()
    assert len(caught) == 1
    assert caught[0].category is nerith.WaitWarning
    assert str(caught[0].message).startswith(f"Waiting for another run on {bases[-1]}.msf to finish...")
