"""Worker processes each open the base in their initializer and compare."""

import errno
import multiprocessing

import pytest

import nerith
from conftest import copy_base, snapshot

# The base a worker opened, once per worker process.
_base = None


def open_in_worker(path):
    global _base
    _base = nerith.open(path)


def compare_in_worker(text):
    return _base.compare_text(text) if isinstance(text, bytes) else _base.compare(text)


@pytest.fixture
def base(learnt, tmp_path):
    return copy_base(learnt, tmp_path)


@pytest.mark.parametrize("method", ["fork", "spawn", "forkserver"])
def test_pool_with_base_opened_in_initializer(base, text_files, method):
    work = [str(p) for p in text_files.values()] + [b"a text in memory\n", b""]
    before = snapshot(base)
    with nerith.open(base) as fb:
        expected = [fb.compare(t) if isinstance(t, str) else fb.compare_text(t) for t in work]
    ctx = multiprocessing.get_context(method)
    with ctx.Pool(3, initializer=open_in_worker, initargs=(str(base),)) as pool:
        assert pool.map(compare_in_worker, work, chunksize=1) == expected
    assert snapshot(base) == before


def test_an_error_in_a_worker_arrives_whole(base, tmp_path):
    ctx = multiprocessing.get_context("spawn")
    with ctx.Pool(1, initializer=open_in_worker, initargs=(str(base),)) as pool:
        with pytest.raises(nerith.Error) as info:
            pool.apply(compare_in_worker, (str(tmp_path / "absent.txt"),))
    assert info.value.errno == errno.ENOENT
    assert info.value.code == 1
    assert str(info.value)


def test_a_base_cannot_be_sent_to_a_worker(base):
    ctx = multiprocessing.get_context("spawn")
    with nerith.open(base) as fb, ctx.Pool(1) as pool:
        with pytest.raises(TypeError, match="open the base in that process"):
            pool.apply(repr, (fb,))
