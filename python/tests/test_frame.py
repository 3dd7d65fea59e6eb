"""rank_frame(): rank()'s rows as a pandas DataFrame, or a clear ImportError."""

import sys

import pytest

import nerith
from conftest import EXAMPLE_TEXTS, tool_base

pytestmark = pytest.mark.skipif(not hasattr(nerith, "rank"), reason="built without the ranking library")


@pytest.fixture(scope="module")
def bases(tmp_path_factory):
    d = tmp_path_factory.mktemp("bases")
    return [str(tool_base(d, p.stem, [p])) for p in EXAMPLE_TEXTS]


@pytest.fixture
def texts():
    return [str(p) for p in EXAMPLE_TEXTS]


def test_frame_holds_the_rows(bases, texts):
    pandas = pytest.importorskip("pandas")
    frame = nerith.rank_frame(bases, texts, by="l3")
    rows = nerith.rank(bases, texts, by="l3")
    assert isinstance(frame, pandas.DataFrame)
    assert list(frame.columns) == list(rows[0])
    assert frame.to_dict("records") == rows
    nearest = frame[frame["rank"] == 1].set_index("text")["base"]
    assert list(nearest[texts]) == ["harbour", "ledger", "orchard"]


def test_frame_of_decisions(bases, texts):
    pandas = pytest.importorskip("pandas")
    frame = nerith.rank_frame(bases, texts, decide=True, threshold=0.5)
    rows = nerith.rank(bases, texts, decide=True, threshold=0.5)
    assert list(frame.columns) == ["text", "base", "p", "margin", "unsure"]
    assert frame.to_dict("records") == rows
    assert list(frame["base"]) == ["harbour", "ledger", "orchard"]


def test_frames_leave_no_model_file_when_asked(tmp_path, texts):
    pytest.importorskip("pandas")
    base = str(tool_base(tmp_path, "harbour", [EXAMPLE_TEXTS[0]]))
    frame = nerith.rank_frame([base], texts, model_file=False)
    items = [(t, open(t, "rb").read()) for t in texts]
    nerith.rank_texts_frame([base], items, model_file=False)
    assert not (tmp_path / "harbour.rank").exists()
    assert nerith.rank_frame([base], texts).equals(frame)
    assert (tmp_path / "harbour.rank").exists()


def test_without_pandas_the_error_says_so(bases, texts, monkeypatch):
    # A None in sys.modules makes `import pandas` fail as if it were not installed.
    monkeypatch.setitem(sys.modules, "pandas", None)
    with pytest.raises(ImportError, match="needs pandas.*nerith.rank gives the same rows"):
        nerith.rank_frame(bases, texts)
    # rank() itself does without.
    assert nerith.rank(bases, texts)
