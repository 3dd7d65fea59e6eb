"""A base opened read-only is never written: not its bytes, not its times."""

import pytest

import nerith
from conftest import copy_base, snapshot


@pytest.fixture
def base(learnt, tmp_path):
    return copy_base(learnt, tmp_path)


def read_everything(fb, texts):
    fb.stats
    list(fb.words())
    fb.char_counts()
    fb.pair_counts()
    for t in texts.values():
        fb.compare(t)
        fb.block(t)
    fb.compare_text(b"a text held in memory\n")


def test_reading_changes_nothing(base, text_files):
    before = snapshot(base)
    with nerith.open(base) as fb:
        read_everything(fb, text_files)
    assert snapshot(base) == before


def test_reading_works_on_read_only_files(base, text_files):
    for p in base.parent.iterdir():
        p.chmod(0o444)
    base.parent.chmod(0o555)
    try:
        before = snapshot(base)
        with nerith.open(base) as fb:
            read_everything(fb, text_files)
        assert snapshot(base) == before
    finally:
        base.parent.chmod(0o755)


WRITES = {
    "learn": lambda fb, t: fb.learn(t["harbour"]),
    "learn_text": lambda fb, t: fb.learn_text(b"new words here\n"),
    "sort": lambda fb, t: fb.sort(),
    "purge": lambda fb, t: fb.purge(),
    "mark_below": lambda fb, t: fb.mark_below(50),
}


@pytest.mark.parametrize("write", WRITES.values(), ids=WRITES.keys())
def test_writing_is_refused(base, text_files, write):
    before = snapshot(base)
    with nerith.open(base) as fb:
        with pytest.raises(nerith.Error) as info:
            write(fb, text_files)
        assert str(info.value)
        # The refusal leaves the base usable.
        fb.compare(text_files["harbour"])
    assert snapshot(base) == before


def test_readers_share_a_base(base, text_files):
    before = snapshot(base)
    with nerith.open(base) as a, nerith.open(base) as b:
        assert a.compare(text_files["orchard"]) == b.compare(text_files["orchard"])
    assert snapshot(base) == before
