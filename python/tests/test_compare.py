"""compare() and its kin give what `nerith G` gives on a copy of the base."""

import math

import pytest

import nerith
from conftest import TEXTS, block_figures, g_block

KEYS = ("sfreq", "l1", "l2", "l3", "l4")


@pytest.fixture
def in_base_dir(learnt, monkeypatch):
    """The current directory is the base's, so blocks name it as G, run there, does."""
    monkeypatch.chdir(learnt.parent)
    return learnt.name


@pytest.mark.parametrize("text", TEXTS, ids=str)
def test_figures_are_those_g_writes(learnt, text_files, in_base_dir, tmp_path, text):
    block = g_block(learnt, text_files[text], tmp_path)
    with nerith.open(in_base_dir) as fb:
        figs = fb.compare(text_files[text])
    assert set(figs) == set(KEYS)
    assert {k: f"{v:.8f}" for k, v in figs.items()} == block_figures(block)


@pytest.mark.parametrize("text", TEXTS, ids=str)
def test_block_is_byte_for_byte_gs(learnt, text_files, in_base_dir, tmp_path, text):
    expected = g_block(learnt, text_files[text], tmp_path)
    with nerith.open(in_base_dir) as fb:
        assert fb.block(str(text_files[text])) == expected


@pytest.mark.parametrize("text", TEXTS, ids=str)
def test_text_in_memory_compares_as_its_file(learnt, text_files, text):
    with nerith.open(learnt) as fb:
        from_file = fb.compare(text_files[text])
        from_bytes = fb.compare_text(TEXTS[text])
        from_bytearray = fb.compare_text(bytearray(TEXTS[text]))
    assert from_bytes == from_file
    assert from_bytearray == from_file


def test_str_is_compared_as_its_utf8(learnt, tmp_path):
    text = "Übersee: the harbour, café and naïve ledger\n"
    (tmp_path / "t.txt").write_bytes(text.encode("utf-8"))
    with nerith.open(learnt) as fb:
        assert fb.compare_text(text) == fb.compare(tmp_path / "t.txt")


def test_block_names_the_text_as_asked(learnt, text_files):
    with nerith.open(learnt) as fb:
        block = fb.block(text_files["harbour"], name="the harbour")
        plain = fb.block(text_files["harbour"])
    assert b"SOURCE TEXT: the harbour\n" in block
    assert block.replace(b"the harbour", str(text_files["harbour"]).encode()) == plain


def test_figures_are_full_precision(learnt, text_files):
    with nerith.open(learnt) as fb:
        figs = fb.compare(text_files["harbour"])
    # L2 of a real text is of the order of 1e-3: eight decimals keep few of
    # its digits, the float keeps them all.
    assert all(isinstance(v, float) and math.isfinite(v) for v in figs.values())
    assert figs["l2"] != round(figs["l2"], 8)


def test_a_read_write_base_compares_without_learning(learnt, text_files, tmp_path):
    from conftest import copy_base

    copy = copy_base(learnt, tmp_path)
    with nerith.open(learnt) as fb:
        expected = fb.compare(text_files["new-words"])
        words = [w[:2] for w in fb.words()]
    with nerith.open(copy, readonly=False) as fb:
        assert fb.compare(text_files["new-words"]) == expected
        assert fb.compare(text_files["new-words"]) == expected
    with nerith.open(copy) as fb:
        assert [w[:2] for w in fb.words()] == words
