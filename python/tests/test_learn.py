"""Learning and maintenance from Python write the bytes the tool writes.

The bucket files are compared as they are. The master header caches totals
that every opening recomputes, and the tool writes back those of its last
opening, the module those of its own work; so the headers are compared once
the tool has opened and closed each base again.
"""

import pytest

import nerith
from conftest import DESCRIPTION, EXAMPLES, TEXTS, nerith as run_tool, tool_base
from conftest import file_bytes as raw_bytes

LEARN = [EXAMPLES / "ledger.txt", EXAMPLES / "orchard.txt"]


def file_bytes(base):
    """The base's files, the master header as the tool leaves it after an opening."""
    files = raw_bytes(base)
    r = run_tool("O", base.name, "settle.sdf", cwd=base.parent)
    assert r.returncode == 0, r.stderr
    (base.parent / "settle.sdf").unlink()
    settled = raw_bytes(base)
    assert {k: v for k, v in settled.items() if k != ".msf"} == {
        k: v for k, v in files.items() if k != ".msf"}
    return settled


def module_base(directory, name, texts, description=DESCRIPTION, sort=True):
    directory.mkdir(parents=True, exist_ok=True)
    path = directory / name
    with nerith.create(path, description) as fb:
        for t in texts:
            fb.learn(t)
        if sort:
            fb.sort()
    return path


@pytest.mark.parametrize("sort", [False, True], ids=["unsorted", "sorted"])
def test_create_and_learn_as_n_and_a(tmp_path, sort):
    made = module_base(tmp_path / "module", "b", LEARN, sort=sort)
    expected = tool_base(tmp_path / "tool", "b", LEARN, sort=sort)
    assert file_bytes(made) == file_bytes(expected)


@pytest.mark.parametrize("text", TEXTS, ids=str)
def test_learn_text_as_learning_its_file(tmp_path, text_files, text):
    with nerith.create(tmp_path / "mem") as fb:
        fb.learn_text(TEXTS[text])
    with nerith.create(tmp_path / "file") as fb:
        fb.learn(text_files[text])
    assert file_bytes(tmp_path / "mem") == file_bytes(tmp_path / "file")


def test_a_line_that_starts_with_a_separator_is_learnt_from_its_run(tmp_path):
    with nerith.create(tmp_path / "b") as fb:
        fb.learn_text(b"  indented\n")
        assert {w[0]: w[1] for w in fb.words()} == {b"  ": 1, b"indented\n": 1}


MAINTENANCE = {
    # name: (what the module does, the tool's commands after N, A and S)
    "mark-and-purge": (lambda fb: (fb.mark_below(0.5), fb.purge()), [("DP", "0.5")]),
    "mark-as-str": (lambda fb: (fb.mark_below("0.5"), fb.purge()), [("DP", "0.5")]),
    "mark-purge-sort": (lambda fb: (fb.mark_below(1), fb.purge(), fb.sort()), [("DP", "1"), ("S",)]),
    "purge-unmarked": (lambda fb: fb.purge(), [("P",)]),
}


@pytest.mark.parametrize("do,commands", MAINTENANCE.values(), ids=MAINTENANCE.keys())
def test_maintenance_as_the_tool(tmp_path, do, commands):
    made = module_base(tmp_path / "module", "b", LEARN)
    with nerith.open(made, readonly=False) as fb:
        do(fb)
    expected = tool_base(tmp_path / "tool", "b", LEARN)
    for cmd, *args in commands:
        r = run_tool(cmd, "b", *args, cwd=expected.parent)
        assert r.returncode == 0, r.stderr
    assert file_bytes(made) == file_bytes(expected)


def test_marks_show_in_words_and_stats(tmp_path):
    made = module_base(tmp_path, "b", LEARN)
    with nerith.open(made, readonly=False) as fb:
        fb.mark_below(0.5)
        marked = [w for w in fb.words() if w[3] & 1]
        assert marked and fb.stats["marked"] == len(marked)
        mastersum = fb.stats["mastersum"]
        assert all(w[1] * 100 / mastersum < 0.5 for w in marked)
        fb.purge()
        assert not [w for w in fb.words() if w[3] & 1]
        assert fb.stats["marked"] == 0


def test_export_as_o(learnt, tmp_path):
    with nerith.open(learnt) as fb:
        fb.export(tmp_path / "module.sdf")
    r = run_tool("O", learnt.name, tmp_path / "tool.sdf", cwd=learnt.parent)
    assert r.returncode == 0, r.stderr
    assert (tmp_path / "module.sdf").read_bytes() == (tmp_path / "tool.sdf").read_bytes()


def test_words_are_the_exported_ones(learnt, tmp_path):
    r = run_tool("O", learnt.name, tmp_path / "words.sdf", cwd=learnt.parent)
    assert r.returncode == 0, r.stderr
    exported = []
    for line in (tmp_path / "words.sdf").read_bytes().split(b"\n")[:-1]:
        word, count, _ = line.split(b'","')
        exported.append((word[1:], int(count)))
    with nerith.open(learnt) as fb:
        words = list(fb.words())
    assert all(isinstance(w, bytes) and isinstance(m, int) for w, m, _, _ in words)
    live = [(w, m) for w, m, _, flag in words if not flag & 1]
    assert len(live) == len(exported)
    for (word, count), (shown, shown_count) in zip(live, exported):
        assert count == shown_count
        if word.isalpha():  # shown as stored; other bytes are escaped in the export
            assert word == shown


def test_stats_are_the_opening_report(learnt, tmp_path):
    r = run_tool("O", learnt.name, tmp_path / "out.sdf", cwd=learnt.parent)
    report = r.stdout.decode("latin-1")
    with nerith.open(learnt) as fb:
        s = fb.stats
    assert f"{s['total']:>15} words stored in database" in report
    assert f"{s['sorted']:>15} words are sorted" in report
    assert f"Average master word frequency:{s['avefreq']:.8f}" in report
    assert s["description"] == DESCRIPTION
    # Nothing of this base is marked: every count is in the sum.
    assert s["mastersum"] == sum(m for _, m, _, _ in fb_words(learnt))
    assert s["highestfreq"] == max(m for _, m, _, _ in fb_words(learnt))


def fb_words(base):
    with nerith.open(base) as fb:
        return list(fb.words())


def test_char_and_pair_counts(learnt):
    text = b"".join(p.read_bytes() for p in LEARN)
    with nerith.open(learnt) as fb:
        chars, pairs = fb.char_counts(), fb.pair_counts()
    assert len(chars) == 95 and all(len(row) == 95 for row in pairs)
    # Printable ASCII has a slot of its own: the letter e is counted as often
    # as the texts hold it.
    assert chars[ord("e") - 32] == text.count(b"e")


def test_many_texts_in_one_call_as_a_run_for_each(tmp_path, text_files):
    """learn(list) and learn_texts(iterable) leave the bytes, header and all,
    of `nerith A` of each text in turn."""
    names = list(TEXTS)
    paths = [text_files[n] for n in names]
    expected = raw_bytes(tool_base(tmp_path / "tool", "b", paths, sort=False))
    with nerith.create(tmp_path / "paths", DESCRIPTION) as fb:
        fb.learn(paths)
    with nerith.create(tmp_path / "texts", DESCRIPTION) as fb:
        fb.learn_texts(TEXTS[n] for n in names)
    assert raw_bytes(tmp_path / "paths") == expected
    assert raw_bytes(tmp_path / "texts") == expected


def test_many_texts_stop_at_the_one_that_fails(tmp_path, text_files):
    good = [text_files["harbour"], text_files["new-words"]]
    base = tool_base(tmp_path / "tool", "b", good, sort=False)
    # The run of the missing text opens the base before it fails.
    assert run_tool("A", "b", tmp_path / "missing.txt", cwd=base.parent).returncode != 0
    expected = raw_bytes(base)
    with nerith.create(tmp_path / "paths", DESCRIPTION) as fb:
        with pytest.raises(nerith.Error):
            fb.learn(good + [tmp_path / "missing.txt", text_files["orchard"]])
    assert raw_bytes(tmp_path / "paths") == expected
