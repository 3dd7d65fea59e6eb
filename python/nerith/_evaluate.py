"""Accuracy, a confusion matrix and per-class precision and recall, for a
labelled test set or by k-fold cross-validation."""

import os
import random
from typing import Any, Iterable, Optional, Sequence

__all__ = ["Evaluation", "evaluate", "cross_validate"]


class Evaluation:
    """How predictions met the truth.

    classes: the labels, sorted; confusion[i][j]: the texts of classes[i]
    predicted as classes[j]; accuracy: the share predicted right;
    precision[c], recall[c]: per class (None where nothing was predicted as
    c, or no text is of c); support[c]: the texts of c; folds: the accuracy
    of each fold for a cross-validation, else None; truth, predicted: the
    labels compared, texts: the texts when known. str() is the report
    nerith-eval prints; frame() the per-class figures as a pandas DataFrame.
    """

    def __init__(self, truth, predicted, classes=None, texts=None, folds=None):
        self.truth = list(truth)
        self.predicted = list(predicted)
        if len(self.truth) != len(self.predicted):
            raise ValueError(f"{len(self.truth)} true labels but {len(self.predicted)} predicted")
        if not self.truth:
            raise ValueError("nothing to evaluate: no labels")
        self.texts = list(texts) if texts is not None else None
        self.classes = list(classes) if classes is not None else sorted(
            set(self.truth) | set(self.predicted), key=str)
        where = {c: i for i, c in enumerate(self.classes)}
        n = len(self.classes)
        self.confusion = [[0] * n for _ in range(n)]
        for t, p in zip(self.truth, self.predicted):
            self.confusion[where[t]][where[p]] += 1
        right = sum(self.confusion[i][i] for i in range(n))
        self.accuracy = right / len(self.truth)
        self.support = {c: sum(self.confusion[i]) for i, c in enumerate(self.classes)}
        self.precision, self.recall = {}, {}
        for i, c in enumerate(self.classes):
            as_c = sum(row[i] for row in self.confusion)
            self.precision[c] = self.confusion[i][i] / as_c if as_c else None
            self.recall[c] = self.confusion[i][i] / self.support[c] if self.support[c] else None
        self.folds = list(folds) if folds is not None else None

    def __repr__(self):
        return (f"<nerith.Evaluation accuracy={self.accuracy:.4g} texts={len(self.truth)} "
                f"classes={len(self.classes)}>")

    def __str__(self):
        def figure(v):
            return "-" if v is None else f"{v:.3f}"

        names = [str(c) for c in self.classes]
        right = sum(self.confusion[i][i] for i in range(len(names)))
        lines = [f"accuracy {self.accuracy:.3f} ({right} of {len(self.truth)} texts)"]
        if self.folds is not None:
            lines.append(f"folds    {' '.join(f'{a:.3f}' for a in self.folds)}")
        w = max([len(n) for n in names] + [len("true \\ predicted")])
        cw = max([len(n) for n in names] + [max(len(str(x)) for row in self.confusion for x in row)])
        lines.append("")
        lines.append("true \\ predicted".ljust(w) + "".join("  " + n.rjust(cw) for n in names))
        for n, row in zip(names, self.confusion):
            lines.append(n.ljust(w) + "".join("  " + str(x).rjust(cw) for x in row))
        lines.append("")
        lines.append("class".ljust(w) + "  precision  recall  texts")
        for c, n in zip(self.classes, names):
            lines.append(n.ljust(w) + f"  {figure(self.precision[c]):>9}  {figure(self.recall[c]):>6}"
                         f"  {self.support[c]:>5}")
        return "\n".join(lines) + "\n"

    def frame(self):
        """precision, recall and support per class, as a pandas DataFrame."""
        try:
            import pandas
        except ImportError as e:
            raise ImportError("Evaluation.frame needs pandas, which is not installed "
                              "(apt-get install python3-pandas)") from e
        return pandas.DataFrame(
            {"precision": [self.precision[c] for c in self.classes],
             "recall": [self.recall[c] for c in self.classes],
             "support": [self.support[c] for c in self.classes]},
            index=pandas.Index(self.classes, name="class"))


def evaluate(truth: Iterable[Any], predicted: Iterable[Any], classes: Optional[Sequence[Any]] = None,
             texts: Optional[Iterable[Any]] = None) -> Evaluation:
    """Compares predicted labels with the true ones: an Evaluation.

    classes fixes the labels and their order (default: every label met,
    sorted); texts, when given, are kept beside the labels.
    """
    return Evaluation(truth, predicted, classes=classes, texts=texts)


def _folds(labels, k, seed):
    """Indices split into k folds, each class dealt out over them in turn
    after a shuffle by seed: every fold holds its share of every class."""
    rng = random.Random(seed)
    by_class = {}
    for i, label in enumerate(labels):
        by_class.setdefault(label, []).append(i)
    folds = [[] for _ in range(k)]
    turn = 0
    for label in sorted(by_class, key=str):
        members = by_class[label]
        rng.shuffle(members)
        for i in members:
            folds[turn % k].append(i)
            turn += 1
    return [sorted(f) for f in folds]


def cross_validate(texts: Iterable[Any], labels: Iterable[Any], folds: int = 5, directory: Optional[str] = None,
                   by: Optional[str] = None, input: str = "filename", seed: int = 0,
                   jobs: int = 0) -> Evaluation:
    """k-fold cross-validation: each fold predicted by a Classifier fitted on
    the others; returns the Evaluation of every text's prediction, with each
    fold's accuracy in .folds.

    The folds are stratified (each holds its share of every class) and
    drawn by seed, so a run is repeated exactly. directory: where each
    fold's bases are built in turn (None: a temporary directory); by,
    input, jobs: as for Classifier.
    """
    from ._classify import Classifier

    texts, labels = list(texts), list(labels)
    if len(texts) != len(labels):
        raise ValueError(f"{len(texts)} texts but {len(labels)} labels")
    if not isinstance(folds, int) or isinstance(folds, bool) or folds < 2:
        raise ValueError("folds is a whole number of at least 2")
    if folds > len(texts):
        raise ValueError(f"{folds} folds of {len(texts)} texts: some would be empty")
    predicted = [None] * len(texts)
    accuracies = []
    for test in _folds(labels, folds, seed):
        held = set(test)
        train = [i for i in range(len(texts)) if i not in held]
        clf = Classifier(directory=directory, by=by, input=input, jobs=jobs)
        clf.fit([texts[i] for i in train], [labels[i] for i in train])
        guess = clf.predict([texts[i] for i in test]).tolist()
        for i, g in zip(test, guess):
            predicted[i] = g
        accuracies.append(sum(labels[i] == g for i, g in zip(test, guess)) / len(test))
    shown = [os.fspath(t) if input == "filename" else t for t in texts]
    return Evaluation(labels, predicted, texts=shown, folds=accuracies)
