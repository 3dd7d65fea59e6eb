"""rank() gives nerith-rank's rows; Ranker keeps the bases open for more."""

import contextlib
import fcntl
import json
import math
import os
import subprocess

import pytest

import nerith
from conftest import EXAMPLE_TEXTS, TEXTS, copy_base, snapshot, tool, tool_base

pytestmark = pytest.mark.skipif(not hasattr(nerith, "rank"), reason="built without the ranking library")


@pytest.fixture(scope="module")
def bases(tmp_path_factory):
    """Three bases, each learnt from one example text."""
    d = tmp_path_factory.mktemp("bases")
    return [str(tool_base(d, p.stem, [p])) for p in EXAMPLE_TEXTS]


def tool_rows(bases, texts, *options):
    """nerith-rank's JSON rows for the same run."""
    args = [tool("NERITH_RANK_BIN"), "-f", "json", "-q", *options]
    for b in bases:
        args += ["-b", b]
    r = subprocess.run([*args, *map(str, texts)], capture_output=True, check=False)
    assert r.returncode == 0, r.stderr
    return [json.loads(line) for line in r.stdout.splitlines()]


def same(a, b):
    """Rows equal, a figure JSON could not hold (null) standing for NaN, and
    the JSON's mark "empty" for the module's None."""
    def norm(row):
        return {k: None if (isinstance(v, float) and not math.isfinite(v)) or v == "empty" else v
                for k, v in row.items()}
    return [norm(r) for r in a] == [norm(r) for r in b]


@pytest.mark.parametrize("by", [None, "sfreq", "l1", "l2", "l3", "l4"], ids=lambda b: b or "default")
def test_rows_are_nerith_ranks(bases, text_files, by):
    texts = [str(p) for p in text_files.values()]
    rows = nerith.rank(bases, texts, by=by)
    expected = tool_rows(bases, texts, *(["--by", by] if by else []))
    assert same(rows, expected)
    assert [list(r) for r in rows] == [list(r) for r in expected]


def test_rows_keep_the_order_given_for_every_number_of_jobs(bases, text_files):
    texts = [str(p) for p in text_files.values()] * 3
    one = nerith.rank(bases, texts, jobs=1)
    # A row calls its base by its label: by default its name without its directory.
    assert [(r["text"], r["base"]) for r in one] == [(t, os.path.basename(b)) for t in texts for b in bases]
    for jobs in (2, 7, 0):
        assert same(nerith.rank(bases, texts, jobs=jobs), one)


def test_figures_are_compares(bases, text_files):
    texts = [str(p) for p in text_files.values()]
    rows = nerith.rank(bases, texts, by="l3")
    for b in bases:
        with nerith.open(b) as fb:
            mine = [r for r in rows if r["base"] == os.path.basename(b)]
            assert len(mine) == len(texts)
            for r in mine:
                figs = fb.compare(r["text"])
                # None: a total the figure is taken over is empty.
                assert {k: r[k] for k in figs if r[k] is not None} == {k: figs[k] for k in figs if r[k] is not None}


def test_ranks_order_the_bases_by_the_figure(bases, text_files):
    rows = nerith.rank(bases, [str(text_files["harbour"])], by="l3")
    by_rank = sorted(rows, key=lambda r: r["rank"])
    assert [r["rank"] for r in by_rank] == [1, 2, 3]
    assert [r["l3"] for r in by_rank] == sorted(r["l3"] for r in rows)
    # harbour.txt itself was learnt into the base named after it.
    assert os.path.basename(by_rank[0]["base"]) == "harbour"


def test_bases_are_untouched(bases, text_files):
    before = [snapshot(b) for b in bases]
    nerith.rank(bases, [str(p) for p in text_files.values()], jobs=4)
    with nerith.Ranker(bases) as r:
        r.rank_text(b"some words\n")
    assert [snapshot(b) for b in bases] == before


def test_rank_models_beside_the_bases_only_when_asked(bases, text_files, tmp_path):
    texts = [str(p) for p in text_files.values()]
    copies = [copy_base(b, tmp_path) for b in bases]
    models = [os.path.exists(str(c) + ".rank") for c in copies]
    rows = nerith.rank(copies, texts, model_file=False)
    assert [os.path.exists(str(c) + ".rank") for c in copies] == models == [False] * len(copies)
    assert same(nerith.rank(copies, texts), rows)
    assert all(os.path.exists(str(c) + ".rank") for c in copies)
    with nerith.Ranker(copies, model_file=True) as r:
        assert same(r.rank(texts), rows)


def test_an_unreadable_text_raises_naming_it(bases, text_files, tmp_path):
    absent = str(tmp_path / "absent.txt")
    with pytest.raises(nerith.Error) as info:
        nerith.rank(bases, [str(text_files["harbour"]), absent])
    assert info.value.filename == absent
    assert info.value.errno == 2
    # The ranking's own words, not learning's.
    assert str(info.value) == f"cannot read the text [{absent}]: {os.strerror(2)}"


def test_unreadable_texts_collected_when_asked(bases, text_files, tmp_path):
    absent = str(tmp_path / "absent.txt")
    good = [str(text_files["harbour"]), str(text_files["orchard"])]
    failures = []
    rows = nerith.rank(bases, [good[0], absent, good[1]], failures=failures)
    assert same(rows, nerith.rank(bases, good))
    assert [(t, type(e), e.errno) for t, e in failures] == [(absent, nerith.Error, 2)]


@pytest.mark.parametrize("threshold", [0.0, 0.5, 1.0])
def test_decide_gives_one_row_per_text_as_nerith_rank_does(bases, text_files, threshold):
    texts = [str(p) for p in text_files.values()]
    got = nerith.rank(bases, texts, decide=True, threshold=threshold)
    args = ["--decide", "--threshold", repr(threshold)]
    assert same(got, tool_rows(bases, texts, *args))
    rows = nerith.rank(bases, texts)
    for d, t in zip(got, texts):
        mine = sorted((r for r in rows if r["text"] == t), key=lambda r: r["rank"])
        assert list(d) == ["text", "base", "p", "margin", "unsure"]
        assert d["text"] == t
        if any(r["tie"] for r in mine):
            # No nearest base, or no word counted: no basis to decide on.
            assert d["unsure"] is True
            continue
        first, second = mine[0], mine[1]
        assert first["rank"] == 1
        assert (d["base"], d["p"]) == (first["base"], first["p"])
        assert d["margin"] == pytest.approx(first["p"] - second["p"])
        assert d["unsure"] is (d["p"] < threshold)
        assert sum(r["p"] for r in mine) == pytest.approx(1.0)


@pytest.mark.parametrize("threshold,exc", [(1.5, ValueError), (-0.1, ValueError), ("high", TypeError),
                                           (True, TypeError)])
def test_decide_refuses_a_threshold_that_is_no_probability(bases, text_files, threshold, exc):
    with pytest.raises(exc):
        nerith.rank(bases, [], decide=True, threshold=threshold)


BAD_RUNS = {
    "missing-base": (lambda b, tmp: nerith.rank([b[0], str(tmp / "nope")], []), nerith.Error),
    "unknown-figure": (lambda b, tmp: nerith.rank(b, [], by="l9"), nerith.Error),
    "no-base": (lambda b, tmp: nerith.rank([], []), ValueError),
    "one-path-for-bases": (lambda b, tmp: nerith.rank(b[0], []), TypeError),
}


@pytest.mark.parametrize("run,exc", BAD_RUNS.values(), ids=BAD_RUNS.keys())
def test_bad_runs_raise(bases, tmp_path, run, exc):
    with pytest.raises(exc):
        run(bases, tmp_path)


@pytest.mark.parametrize("text", TEXTS, ids=str)
def test_rank_text_ranks_as_its_file(bases, text_files, text):
    with nerith.Ranker(bases) as r:
        rows = r.rank_text(TEXTS[text], name="memory")
        assert r.columns == list(rows[0])
    from_file = nerith.rank(bases, [str(text_files[text])])
    assert same([{**row, "text": "memory"} for row in from_file], rows)


def test_ranker_describes_itself(bases):
    with nerith.Ranker(bases, by="l4") as r:
        assert r.bases == bases
        assert r.by == "l4" and r.larger_is_nearer is False
        assert r.columns[:8] == ["text", "base", "rank", "sfreq", "l1", "l2", "l3", "l4"]
    assert r.closed
    with pytest.raises(ValueError, match="closed"):
        r.rank_text(b"x")


def test_ranker_shared_by_threads(bases, text_files):
    from concurrent.futures import ThreadPoolExecutor

    with nerith.Ranker(bases) as r:
        expected = [r.rank_text(t) for t in TEXTS.values()]
        with ThreadPoolExecutor(6) as pool:
            assert list(pool.map(r.rank_text, list(TEXTS.values()))) == expected


def _unlocked(base):
    """True when nothing holds the base's lock: a writer would take it at once."""
    fd = os.open(f"{base}.msf", os.O_RDONLY)
    try:
        fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
        return True
    except BlockingIOError:
        return False
    finally:
        os.close(fd)


@pytest.mark.parametrize("ends", ["normally", "by-an-exception"])
def test_a_ranker_releases_its_bases_when_its_block_ends(bases, text_files, ends):
    class Stop(Exception):
        pass

    with pytest.raises(Stop) if ends == "by-an-exception" else contextlib.nullcontext():
        with nerith.Ranker(bases) as r:
            r.rank([text_files["harbour"]])
            assert not _unlocked(bases[0])
            if ends == "by-an-exception":
                raise Stop
    assert r.closed
    assert all(_unlocked(b) for b in bases)


def test_bases_given_by_label_are_called_so(bases, text_files):
    texts = [str(text_files["harbour"]), str(text_files["crlf"])]
    labels = {f"label {i}": b for i, b in enumerate(bases)}
    with nerith.Ranker(labels) as r:
        assert r.labels == list(labels) and r.bases == [str(b) for b in bases]
        rows = r.rank(texts)
    plain = nerith.rank(bases, texts)
    assert [r["base"] for r in rows] == list(labels) * len(texts)
    assert [{**r, "base": None} for r in rows] == [{**r, "base": None} for r in plain]
    assert [r["base"] for r in nerith.rank(labels, texts[:1])] == list(labels)
    for bad, error in (({"": bases[0]}, nerith.Error), ({1: bases[0]}, TypeError)):
        with pytest.raises(error):
            nerith.Ranker(bad)


def test_ties_and_empty_values_are_marked(bases, tmp_path, text_files):
    """A base and its copy tie (no rank 1), a text with no word ties every
    base, and the values of a base that learnt nothing are None, ranked last."""
    (tmp_path / "copy").mkdir()
    copy = str(copy_base(bases[0], tmp_path / "copy"))
    empty = str(tool_base(tmp_path / "e", "empty", [], sort=False))
    nothing = tmp_path / "nothing.txt"
    nothing.write_bytes(b"")
    rows = nerith.rank([bases[0], copy, empty], [str(text_files["harbour"]), str(nothing)], by="l3")
    harbour, blank = rows[:3], rows[3:]
    assert [(r["rank"], r["tie"]) for r in harbour] == [(2, True), (2, True), (3, False)]
    assert all(harbour[2][k] is None for k in ("sfreq", "l3", "l4", "blend"))
    assert all(isinstance(harbour[0][k], float) for k in ("sfreq", "l3", "l4", "blend"))
    assert [(r["rank"], r["tie"]) for r in blank] == [(3, True)] * 3
    assert same(rows, tool_rows([bases[0], copy, empty], [text_files["harbour"], nothing], "--by", "l3"))


def test_explanations_are_those_of_the_tool(bases, text_files):
    text = text_files["harbour"]
    with nerith.Ranker(bases) as r:
        rows = r.explain(text, n=4)
    tool = tool_rows(bases, [text], "--explain", "4")
    assert [(x["text"], x["base"], x["rank"], x["kind"], x["feature"].decode("latin-1"), x["weight"])
            for x in rows] == [(t["text"], t["base"], t["rank"], t["kind"], t["feature"], t["weight"])
                               for t in tool]
    assert [x["rank"] for x in rows] == [1] * 4 + [2] * 4
    frame = nerith.explain_frame(bases, text, n=4)
    assert frame.to_dict("records") == rows
    with pytest.raises(nerith.Error) as e:
        nerith.Ranker(bases).explain(text_files["harbour"].parent / "gone.txt")
    assert e.value.errno == 2
