"""nerith.plot: each picture saved as a PNG of the size asked for; without
matplotlib or scipy, an ImportError that says what to install."""

import struct
import sys

import pytest

import nerith
from conftest import EXAMPLE_TEXTS, TEXTS

pytest.importorskip("matplotlib")
import nerith.plot  # noqa: E402


def png_size(path):
    data = path.read_bytes()
    assert data[:8] == b"\x89PNG\r\n\x1a\n" and data[12:16] == b"IHDR"
    return struct.unpack(">II", data[16:24])


@pytest.fixture(scope="module")
def bases(tmp_path_factory):
    d = tmp_path_factory.mktemp("plot")
    return nerith.build_profiles({t.stem: [t] for t in EXAMPLE_TEXTS}, d)


def pictures(bases, text_files):
    texts = [str(text_files[n]) for n in ("harbour", "orchard", "crlf", "new-words")]
    report = nerith.evaluate(["a", "a", "b", "c"], ["a", "b", "b", "a"])
    rows = nerith.rank(list(bases.values()), texts)
    return {
        "confusion": lambda: nerith.plot.confusion_matrix(report, figsize=(4, 3)),
        "confusion-normalized": lambda: nerith.plot.confusion_matrix(report, normalize=True, figsize=(4, 3)),
        "heatmap-rows": lambda: nerith.plot.heatmap(rows, column="blend", figsize=(5, 4)),
        "heatmap-frame": lambda: nerith.plot.heatmap(nerith.rank_frame(list(bases.values()), texts), figsize=(5, 4)),
        "dendrogram-bases": lambda: nerith.plot.dendrogram(bases=bases, figsize=(5, 4)),
        "dendrogram-texts": lambda: nerith.plot.dendrogram(texts=texts, figsize=(6, 3)),
    }


SIZES = {"confusion": (400, 300), "confusion-normalized": (400, 300), "heatmap-rows": (500, 400),
         "heatmap-frame": (500, 400), "dendrogram-bases": (500, 400), "dendrogram-texts": (600, 300)}


@pytest.mark.parametrize("name", SIZES)
def test_each_picture_is_a_png_of_its_size(bases, text_files, tmp_path, name):
    if name.startswith("dendrogram"):
        pytest.importorskip("scipy")
    ax = pictures(bases, text_files)[name]()
    ax.figure.savefig(tmp_path / "p.png", dpi=100)
    assert png_size(tmp_path / "p.png") == SIZES[name]


def test_distances_are_symmetric_and_zero_on_the_diagonal(bases, text_files):
    labels, m = nerith.plot.distances(bases=bases)
    assert labels == list(bases)
    for i in range(len(m)):
        assert m[i][i] == 0
        for j in range(len(m)):
            assert m[i][j] == m[j][i] and 0 <= m[i][j] <= 1
    texts = [text_files["harbour"], text_files["orchard"], text_files["crlf"]]
    labels, m = nerith.plot.distances(texts=texts)
    assert labels == ["harbour.txt", "orchard.txt", "crlf.txt"]
    assert all(m[i][i] == 0 and m[i][j] == m[j][i] > 0 for i in range(3) for j in range(3) if i != j)
    with pytest.raises(ValueError, match="smaller is nearer"):
        nerith.plot.distances(texts=texts, by="blend")
    with pytest.raises(ValueError):
        nerith.plot.distances()


@pytest.mark.parametrize("missing,call,message", [
    ("matplotlib", lambda: nerith.plot.confusion_matrix(nerith.evaluate(["a"], ["a"])), "python3-matplotlib"),
    ("scipy", lambda: nerith.plot.dendrogram(bases=["x", "y"]), "python3-scipy"),
])
def test_a_missing_library_is_named(monkeypatch, missing, call, message):
    for name in list(sys.modules):
        if name == missing or name.startswith(missing + "."):
            monkeypatch.delitem(sys.modules, name)
    monkeypatch.setitem(sys.modules, missing, None)
    with pytest.raises(ImportError, match=message):
        call()
