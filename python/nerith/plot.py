"""Pictures of a study, drawn with matplotlib (python3-matplotlib; the
dendrograms also need scipy, python3-scipy). Each call draws on the Axes it
is given, or on a new figure, and returns the Axes: save it with
ax.figure.savefig("name.png").

    import nerith, nerith.plot
    report = nerith.evaluate(truth, predicted)
    nerith.plot.confusion_matrix(report).figure.savefig("confusion.png")
"""

import os
import tempfile

__all__ = ["confusion_matrix", "heatmap", "dendrogram", "distances"]


def _matplotlib():
    try:
        import matplotlib
    except ImportError as e:
        raise ImportError("nerith.plot needs matplotlib, which is not installed "
                          "(apt-get install python3-matplotlib)") from e
    return matplotlib


def _axes(ax, figsize):
    if ax is not None:
        return ax
    _matplotlib()
    from matplotlib.figure import Figure

    # A figure of its own rather than pyplot's current one: no window is
    # opened, and nothing stays open once the Axes is dropped.
    return Figure(figsize=figsize, layout="constrained").add_subplot()


def confusion_matrix(evaluation, ax=None, normalize=False, figsize=(5, 4), cmap="Blues"):
    """The confusion matrix of an Evaluation: true classes down, predicted
    across, each cell's count written in it (with normalize=True, each row's
    shares)."""
    ax = _axes(ax, figsize)
    names = [str(c) for c in evaluation.classes]
    values = [list(map(float, row)) for row in evaluation.confusion]
    if normalize:
        values = [[v / sum(row) if sum(row) else 0.0 for v in row] for row in values]
    image = ax.imshow(values, cmap=cmap, vmin=0)
    ax.figure.colorbar(image, ax=ax)
    ax.set_xticks(range(len(names)), names, rotation=45, ha="right")
    ax.set_yticks(range(len(names)), names)
    ax.set_xlabel("predicted")
    ax.set_ylabel("true")
    ax.set_title(f"accuracy {evaluation.accuracy:.3f}")
    top = max((v for row in values for v in row), default=0) or 1
    for i, row in enumerate(values):
        for j, v in enumerate(row):
            ax.text(j, i, f"{v:.2f}" if normalize else f"{int(v)}", ha="center", va="center",
                    color="white" if v > top / 2 else "black")
    return ax


def _table(rows, column):
    """texts, bases and the value of column for each, from rank()'s rows or
    rank_frame()'s DataFrame."""
    if hasattr(rows, "to_dict"):
        rows = rows.to_dict("records")
    texts, bases, cell = [], [], {}
    for r in rows:
        if r["text"] not in cell:
            texts.append(r["text"])
            cell[r["text"]] = {}
        if r["base"] not in bases:
            bases.append(r["base"])
        cell[r["text"]][r["base"]] = float(r[column])
    return texts, bases, [[cell[t].get(b, float("nan")) for b in bases] for t in texts]


def heatmap(rows, column="l3", ax=None, figsize=(6, 4), cmap=None, names=os.path.basename):
    """Texts (down) against bases (across), coloured by column of rank()'s
    rows or rank_frame()'s DataFrame. The colour runs from near (dark) to
    far whichever way the column points (see nerith.COLUMNS). names turns a
    text into its label (default: the name without its directory; None
    keeps it as it is)."""
    from ._columns import COLUMNS

    ax = _axes(ax, figsize)
    texts, bases, values = _table(rows, column)
    larger = {c.name: c.larger_is_nearer for c in COLUMNS}.get(column)
    image = ax.imshow(values, aspect="auto", cmap=cmap or ("viridis_r" if larger else "viridis"))
    ax.figure.colorbar(image, ax=ax, label=column)
    ax.set_xticks(range(len(bases)), [str(b) for b in bases], rotation=45, ha="right")
    ax.set_yticks(range(len(texts)), [names(t) if names else t for t in texts])
    ax.set_xlabel("base")
    ax.set_ylabel("text")
    return ax


def _pair_shares(path):
    from . import open as open_base

    with open_base(path) as fb:
        pairs = [v for row in fb.pair_counts() for v in row]
    total = sum(pairs)
    return [v / total for v in pairs] if total else pairs


def distances(bases=None, texts=None, by="l3", jobs=0):
    """(labels, matrix): the distance between every two bases, or every two
    texts, as dendrogram() clusters them.

    bases ({label: path} or a list of paths): half the sum of the absolute
    differences of their character-pair shares (0 for bases of the same
    shares, 1 for bases with no pair in common). texts (paths): each text is
    learnt into a base of its own (in a temporary directory), every text is
    compared with every such base by the figure by (one where smaller is
    nearer), and the two figures of each pair are averaged.
    """
    if (bases is None) == (texts is None):
        raise ValueError("distances takes bases or texts")
    if bases is not None:
        if not isinstance(bases, dict):
            bases = {os.path.basename(os.fspath(b)): os.fspath(b) for b in bases}
        labels = list(bases)
        shares = [_pair_shares(p) for p in bases.values()]
        matrix = [[sum(abs(a - b) for a, b in zip(x, y)) / 2 for y in shares] for x in shares]
        return labels, matrix
    from . import Ranker
    from ._columns import COLUMNS
    from ._profiles import build_profiles

    if {c.name: c.larger_is_nearer for c in COLUMNS}.get(by) is not False:
        raise ValueError(f"distances of texts take a figure where smaller is nearer, not {by!r}")
    texts = [os.fspath(t) for t in texts]
    with tempfile.TemporaryDirectory(prefix="nerith-distances-") as d:
        made = build_profiles({f"t{i}": [t] for i, t in enumerate(texts)}, d, jobs=jobs)
        with Ranker(list(made.values()), by=by, jobs=jobs) as ranker:
            rows = ranker.rank(texts)
    n = len(texts)
    raw = [[rows[i * n + j][by] for j in range(n)] for i in range(n)]
    matrix = [[0.0 if i == j else (raw[i][j] + raw[j][i]) / 2 for j in range(n)] for i in range(n)]
    return [os.path.basename(t) for t in texts], matrix


def dendrogram(bases=None, texts=None, by="l3", ax=None, method="average", figsize=(6, 4), jobs=0):
    """A dendrogram of bases or of texts, clustered by distances() (the
    linkage method of scipy.cluster.hierarchy: "average" by default)."""
    try:
        from scipy.cluster import hierarchy
        from scipy.spatial.distance import squareform
    except ImportError as e:
        raise ImportError("nerith.plot.dendrogram needs scipy, which is not installed "
                          "(apt-get install python3-scipy)") from e
    labels, matrix = distances(bases=bases, texts=texts, by=by, jobs=jobs)
    if len(labels) < 2:
        raise ValueError("a dendrogram needs two bases or texts at least")
    ax = _axes(ax, figsize)
    links = hierarchy.linkage(squareform(matrix, checks=False), method=method)
    hierarchy.dendrogram(links, labels=labels, ax=ax, leaf_rotation=90)
    ax.set_ylabel("character-pair difference" if bases is not None else f"{by}, averaged both ways")
    return ax
