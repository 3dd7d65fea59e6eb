"""Texts from memory and rows as they come: rank_texts(), stream=True, the
failures of every rank call and the schema of the frames."""

import gc
import itertools
import os
import sys

import pytest

import nerith
from conftest import EXAMPLE_TEXTS, TEXTS, tool_base

pytestmark = pytest.mark.skipif(not hasattr(nerith, "rank"), reason="built without the ranking library")


@pytest.fixture(scope="module")
def bases(tmp_path_factory):
    d = tmp_path_factory.mktemp("bases")
    return [str(tool_base(d, p.stem, [p])) for p in EXAMPLE_TEXTS]


def without_text(rows):
    return [{k: v for k, v in r.items() if k != "text"} for r in rows]


@pytest.mark.parametrize("jobs", [1, 3])
def test_texts_from_memory_rank_as_their_files(bases, text_files, jobs):
    names = list(TEXTS)
    from_files = nerith.rank(bases, [str(text_files[n]) for n in names], jobs=jobs)
    # str and bytes texts, ids of any kind, from a generator.
    ids = [n if i % 3 == 0 else i if i % 3 == 1 else (n, i) for i, n in enumerate(names)]
    items = ((ids[i], TEXTS[n] if i % 2 else TEXTS[n].decode("utf-8", "surrogateescape")) for i, n in enumerate(names))
    rows = nerith.rank_texts(bases, items, jobs=jobs)
    assert without_text(rows) == without_text(from_files)
    assert [r["text"] for r in rows] == [i for i in ids for _ in bases]
    assert list(rows[0]) == list(nerith.SCHEMA)
    with nerith.Ranker(bases, jobs=jobs) as r:
        streamed = list(r.rank_texts(zip(ids, (TEXTS[n] for n in names)), stream=True))
        assert streamed == rows
        assert list(r.rank([str(text_files[n]) for n in names], stream=True)) == from_files


@pytest.mark.parametrize("jobs", [1, 4])
def test_a_stream_pulls_only_a_window_ahead_of_its_rows(bases, jobs):
    pulled = 0

    def endless():
        nonlocal pulled
        for i in itertools.count():
            pulled += 1
            yield i, TEXTS["harbour"] if i % 2 else TEXTS["orchard"]

    rows = nerith.rank_texts(bases, endless(), jobs=jobs, stream=True)
    seen = 0
    for row in itertools.islice(rows, 200 * len(bases)):
        seen += row["base"] == os.path.basename(bases[0])  # a row calls its base by its label
        assert row["text"] == seen - 1
        assert pulled <= seen + 4 * jobs + 1
    rows.close()
    with pytest.raises(StopIteration):
        next(rows)


def test_failures_come_in_their_place(bases, text_files, tmp_path):
    missing = str(tmp_path / "missing.txt")
    texts = [str(text_files["harbour"]), missing, str(text_files["orchard"])]

    # Without a list, the rows before the failure come, then the error.
    stream = nerith.rank(bases, texts, stream=True)
    assert [r["text"] for r in itertools.islice(stream, len(bases))] == [texts[0]] * len(bases)
    with pytest.raises(nerith.Error) as e:
        next(stream)
    assert e.value.filename == missing and e.value.errno == 2

    failures = []
    rows = list(nerith.rank(bases, texts, stream=True, failures=failures))
    assert [r["text"] for r in rows[:: len(bases)]] == [texts[0], texts[2]]
    assert [(f, e.filename) for f, e in failures] == [(missing, missing)]

    # rank_frame has failures= too, and says the same.
    pandas = pytest.importorskip("pandas")
    frame_failures = []
    frame = nerith.rank_frame(bases, texts, failures=frame_failures)
    assert frame.to_dict("records") == rows
    assert [(f, str(e)) for f, e in frame_failures] == [(f, str(e)) for f, e in failures]
    with pytest.raises(nerith.Error) as e:
        nerith.rank_frame(bases, texts)
    assert e.value.filename == missing
    assert isinstance(frame, pandas.DataFrame)


def test_the_items_iterable_failing_ends_the_rows_after_those_before_it(bases):
    def items():
        yield "a", TEXTS["harbour"]
        yield "b", TEXTS["orchard"]
        raise KeyError("the feed broke")

    rows = nerith.rank_texts(bases, items(), stream=True)
    got = []
    with pytest.raises(KeyError, match="the feed broke"):
        for r in rows:
            got.append(r["text"])
    assert got == ["a"] * len(bases) + ["b"] * len(bases)


def test_a_bad_item_of_a_list_fails_after_the_rows_before_it(bases):
    # A list is taken a batch ahead: the error still comes in its place.
    items = [("a", TEXTS["harbour"]), ("b", TEXTS["orchard"]), ("c", 42), ("d", TEXTS["harbour"])]
    got = []
    with pytest.raises(TypeError, match="not int"):
        for r in nerith.rank_texts(bases, items, stream=True):
            got.append(r["text"])
    assert got == ["a"] * len(bases) + ["b"] * len(bases)
    pytest.importorskip("pandas")
    with pytest.raises(TypeError, match="not int"):
        nerith.rank_texts_frame(bases, items, failures=[])


@pytest.mark.parametrize(
    "items, exc, match",
    [
        ("not pairs", TypeError, "pairs, not one text"),
        ([("id", "text", "extra")], TypeError, r"\(id, text\) pair, not tuple"),
        (["just a text"], TypeError, r"\(id, text\) pair, not str"),
        ([("id", 42)], TypeError, "a text is str or a bytes-like object, not int"),
        (42, TypeError, "not iterable"),
    ],
)
def test_bad_items_are_refused(bases, items, exc, match):
    with pytest.raises(exc, match=match):
        nerith.rank_texts(bases, items)
    with pytest.raises(TypeError, match="failures is a list"):
        nerith.rank_texts(bases, [], failures=())


def test_a_stream_outlives_its_ranker_and_lets_the_bases_go_when_done(bases, text_files):
    texts = [str(text_files["harbour"])] * 20
    with nerith.Ranker(bases, jobs=2) as r:
        stream = r.rank(texts, stream=True)
        first = next(stream)
    assert r.closed
    assert len(list(stream)) == len(texts) * len(bases) - 1
    assert first["text"] == texts[0]
    # Streams dropped unfinished stop their threads.
    for _ in range(5):
        s = nerith.rank(bases, texts, stream=True)
        next(s)
        del s
    gc.collect()


def test_schema_is_every_frames_columns_and_dtypes(bases, text_files):
    pandas = pytest.importorskip("pandas")
    with nerith.Ranker(bases) as r:
        assert list(nerith.SCHEMA) == r.columns
    empty = nerith.empty_frame()
    frame = nerith.rank_texts_frame(bases, [("x", TEXTS["harbour"])])
    # Ids of one type that is not str are still an object column, kept as given.
    numbered = nerith.rank_texts_frame(bases, [(7, TEXTS["harbour"]), ((1, 2), TEXTS["orchard"])])
    none = nerith.rank_frame(bases, [])
    for f in (empty, frame, numbered, none):
        assert {c: str(t) for c, t in f.dtypes.items()} == nerith.SCHEMA
    assert len(frame) == len(bases) and len(empty) == len(none) == 0
    assert list(numbered["text"]) == [7] * len(bases) + [(1, 2)] * len(bases)


def test_frames_without_pandas_say_so(bases, monkeypatch):
    monkeypatch.setitem(sys.modules, "pandas", None)
    for call in (nerith.empty_frame, lambda: nerith.rank_texts_frame(bases, [])):
        with pytest.raises(ImportError, match="needs pandas"):
            call()
