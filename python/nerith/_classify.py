"""A classifier in the style of scikit-learn: one base per class, texts
ranked against them."""

import os
import re
import tempfile
import warnings
from typing import Any, Iterable, Optional

from ._profiles import build_profiles, profiles
from ._warnings import BasisWarning

__all__ = ["Classifier", "BasisWarning"]

try:  # scikit-learn is optional: with it the classifier is one of its estimators
    from sklearn.base import BaseEstimator as _Base, ClassifierMixin as _Mixin
except ImportError:  # pragma: no cover - exercised where scikit-learn is missing
    _Base = _Mixin = None


def _numpy():
    try:
        import numpy
    except ImportError as e:
        raise ImportError("nerith.Classifier needs numpy, which is not installed "
                          "(apt-get install python3-numpy)") from e
    return numpy


_SAFE = re.compile(r"[A-Za-z0-9][A-Za-z0-9._+-]*\Z")


def _base_names(classes):
    """A file name for each class: the label itself when it is a plain one, and
    the same for every class, else class-0, class-1, ... in classes' order."""
    names = [str(c) for c in classes]
    if all(_SAFE.match(n) for n in names) and len(set(names)) == len(names):
        return names
    return [f"class-{i}" for i in range(len(classes))]


def _remove_base(path):
    for ext in (".msf", ".00", ".01", ".02", ".03", ".04"):
        try:
            os.remove(path + ext)
        except FileNotFoundError:
            pass


class _Estimator:
    """get_params, set_params and score, where scikit-learn does not give them."""

    _estimator_type = "classifier"

    def get_params(self, deep=True):
        return {k: getattr(self, k) for k in ("directory", "by", "input", "jobs")}

    def set_params(self, **params):
        for k, v in params.items():
            if k not in self.get_params():
                raise ValueError(f"invalid parameter {k!r} for {type(self).__name__}")
            setattr(self, k, v)
        return self

    def score(self, X, y, sample_weight=None):
        y = list(y)
        predicted = list(self.predict(X))
        weights = [1.0] * len(y) if sample_weight is None else list(sample_weight)
        total = sum(weights)
        return sum(w for w, a, b in zip(weights, y, predicted) if a == b) / total if total else 0.0


_bases = tuple(b for b in (_Mixin, _Base) if b is not None) or (_Estimator,)


class Classifier(*_bases):
    """Texts classified by the base they lie nearest: one base per class.

    Classifier(directory=None, by=None, input="filename", jobs=0).
    fit(X, y) learns the texts of each class into a base of its own in
    directory (made when missing; None: a temporary directory, removed with
    the classifier), replacing the bases of an earlier fit: directory/LABEL
    when every label is a plain file name, else directory/class-0, ... in
    the order of classes_ (the bases of an earlier fit are removed). X holds text paths (input="filename") or the
    texts themselves as str or bytes (input="content"). by names the column
    that orders the bases (None: nerith-rank's default; see nerith.COLUMNS);
    jobs the threads that learn and rank (0: one per core).

    predict(X) gives the class of the nearest base; predict_proba(X) one row
    per text, a column per class of classes_; decision_function(X) the
    ordering column itself, negated when smaller is nearer, so that larger
    is nearer for every by; score(X, y) the share predicted right. A tie at
    the top (as for a text with no word counted) is warned of with
    nerith.BasisWarning. With scikit-learn installed (python3-sklearn) it
    is one of its estimators: pipelines, clone(), cross_val_score() and
    GridSearchCV take it. Without, it works alone, with the same calls.
    Needs numpy. Within cross-validation run in parallel (n_jobs > 1), leave
    directory None: the copies would otherwise share one directory.
    """

    def __init__(self, directory: Optional[str] = None, by: Optional[str] = None,
                 input: str = "filename", jobs: int = 0) -> None:
        self.directory = directory
        self.by = by
        self.input = input
        self.jobs = jobs

    @classmethod
    def from_profiles(cls, directory, by=None, input="filename", jobs=0):
        """A classifier fitted already: the bases in directory (every NAME.msf,
        as nerith-learn --labels makes them) are its classes, NAME its label."""
        clf = cls(directory=directory, by=by, input=input, jobs=jobs)
        found = profiles(directory)
        if not found:
            raise ValueError(f"no fuzzybase in {os.fspath(directory)}")
        clf.classes_ = _numpy().asarray(list(found))
        clf.bases_ = list(found.values())
        return clf

    def fit(self, X: Iterable[Any], y: Iterable[Any]) -> "Classifier":
        """Learns one base per class of y from the texts X; returns self."""
        numpy = _numpy()
        X, y = list(X), list(y)
        if len(X) != len(y):
            raise ValueError(f"{len(X)} texts but {len(y)} labels")
        if not X:
            raise ValueError("fit needs at least one text")
        if self.input not in ("filename", "content"):
            raise ValueError("input is 'filename' or 'content'")
        classes = numpy.unique(numpy.asarray(y, dtype=object) if any(isinstance(v, str) for v in y)
                               else numpy.asarray(y))
        names = _base_names(classes)
        if self.directory is None:
            self._tmp = tempfile.TemporaryDirectory(prefix="nerith-classifier-")
            directory = self._tmp.name
        else:
            directory = os.fspath(self.directory)
        index = {c: i for i, c in enumerate(classes.tolist())}
        texts = {n: [] for n in names}
        for text, label in zip(X, y):
            texts[names[index[label]]].append(text)
        made = build_profiles(texts, directory, input=self.input, replace=True, jobs=self.jobs)
        # The bases of an earlier fit that this one did not remake would
        # otherwise stay among the profiles of the directory.
        for old in getattr(self, "bases_", []):
            if old not in made.values():
                _remove_base(old)
        self.classes_ = classes
        self.bases_ = [made[n] for n in names]
        return self

    def _check_fitted(self):
        if not hasattr(self, "bases_"):
            try:
                from sklearn.exceptions import NotFittedError
            except ImportError:
                NotFittedError = AttributeError
            raise NotFittedError("this Classifier is not fitted yet: call fit() first")

    def rank_rows(self, X: Iterable[Any]) -> tuple[list[dict[str, Any]], str, float]:
        """rank()'s rows for the texts X against the classes' bases, their
        base key the class label."""
        self._check_fitted()
        from . import Ranker

        X = list(X)
        labels = self.classes_.tolist()
        with Ranker(self.bases_, by=self.by, jobs=self.jobs) as ranker:
            if self.input == "filename":
                rows = ranker.rank([os.fspath(x) for x in X])
            else:
                rows = [r for i, x in enumerate(X) for r in ranker.rank_text(x, name=f"<text {i}>")]
            sign = 1.0 if ranker.larger_is_nearer else -1.0
            by = ranker.by
        for i, r in enumerate(rows):
            r["base"] = labels[i % len(labels)]
        return rows, by, sign

    def decision_function(self, X: Iterable[Any]) -> Any:
        """The ordering column per text and class, larger nearer: an array of
        shape (texts, classes)."""
        numpy = _numpy()
        rows, by, sign = self.rank_rows(X)
        k = len(self.classes_)
        # An empty value (None: a base that learnt nothing) says nothing: NaN.
        values = numpy.array([sign * r[by] if r[by] is not None else numpy.nan for r in rows],
                             dtype=float).reshape(-1, k)
        return values

    def predict_proba(self, X: Iterable[Any]) -> Any:
        """For each text, a probability per class (columns in classes_ order).

        The ranking's p column: each base's probability given the text, from
        the naive Bayes model over the bases of the classifier. Where the
        rows have none, a softmax of decision_function stands in (it orders
        the classes as the ranking does and sums to 1, but is not
        calibrated); so it does for a text that gives p no basis.
        """
        numpy = _numpy()
        rows, _, _ = self.rank_rows(X)
        k = len(self.classes_)
        if rows and "p" in rows[0]:
            p = numpy.array([r["p"] if r["p"] is not None else numpy.nan for r in rows],
                            dtype=float).reshape(-1, k)
            sums = p.sum(axis=1, keepdims=True)
            good = numpy.isfinite(sums) & (sums > 0)
            if good.all():
                return p / sums
        d = self.decision_function(X)
        d = numpy.where(numpy.isfinite(d), d, -numpy.inf)
        top = d.max(axis=1, keepdims=True)
        top = numpy.where(numpy.isfinite(top), top, 0.0)
        e = numpy.exp(d - top)
        sums = e.sum(axis=1, keepdims=True)
        uniform = numpy.full_like(e, 1.0 / e.shape[1])
        return numpy.where(sums > 0, e / numpy.where(sums > 0, sums, 1.0), uniform)

    def predict(self, X: Iterable[Any]) -> Any:
        """The class of the nearest base for each text, as an array."""
        numpy = _numpy()
        d = self.decision_function(X)
        best = numpy.argmax(numpy.where(numpy.isnan(d), -numpy.inf, d), axis=1)
        for i, row in enumerate(d):
            finite = row[numpy.isfinite(row)]
            if finite.size == 0 or (finite == row[best[i]]).sum() > 1:
                warnings.warn(f"text {i}: the nearest bases tie, so {self.classes_[best[i]]!r} "
                              "is predicted without a basis", BasisWarning, stacklevel=2)
        return self.classes_[best]

    def __getstate__(self):
        # The temporary directory goes with the classifier that made it.
        state = dict(self.__dict__)
        state.pop("_tmp", None)
        return state
