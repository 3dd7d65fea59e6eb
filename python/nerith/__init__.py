"""nerith: fuzzybases from Python.

A fuzzybase is an on-disk profile of a body of text: every word and every
run of separators met in the texts it learnt, each with its count, and the
counts of its characters and adjacent character pairs. This module opens,
learns, compares and maintains fuzzybases through the library the nerith
command is built on, so the files and figures are those of the command.

    import nerith
    with nerith.create("prose", ("Prose", "", "", "")) as fb:
        fb.learn(["book.txt", "more.txt"])
        fb.sort()
    with nerith.open("prose") as fb:          # read-only
        print(fb.compare("letter.txt"))       # {'sfreq': ..., 'l1': ..., ...}
        print(fb["the"], "the" in fb)         # a word's count
    rows = nerith.rank(["prose", "verse"], ["a.txt", "b.txt"])
    for row in nerith.rank_texts(["prose", "verse"], [("n1", "Dear sir,")], stream=True):
        print(row["text"], row["base"], row["rank"])

A study, from labelled folders of texts to an evaluation:

    texts, labels = nerith.labelled_files("corpus/train")
    clf = nerith.Classifier("profiles").fit(texts, labels)   # one base per label
    test, truth = nerith.labelled_files("corpus/test")
    print(nerith.evaluate(truth, clf.predict(test)))         # accuracy, confusion, precision, recall
    nerith.cross_validate(texts, labels, folds=5)            # or k-fold

nerith.plot draws the confusion matrix, a heatmap of texts against bases and
dendrograms (matplotlib, scipy); nerith.COLUMNS says what every column of a
ranking means and which way is nearer.

Nothing is printed unless progress=True is asked for (a bar on stderr).
Failures raise nerith.Error, an OSError. Calls release the GIL; a base opened
read-only may be used from several threads at once. In worker processes,
open the bases in the worker (for a multiprocessing.Pool, in its
initializer): an open base cannot be pickled.

nerith.open is in __all__, so that help() and tools list it: a star import
(from nerith import *) binds open to it, hiding the built-in open. Use
import nerith, as every example here does.
"""

from ._errors import Error, WaitWarning
from ._nerith import Fuzzybase, __version__, open
from ._create import create
from ._frame import SCHEMA, empty_frame, explain_frame, rank_frame, rank_texts_frame
from ._columns import COLUMNS, Column
from ._profiles import build_profiles, labelled_files, profiles
from ._evaluate import Evaluation, cross_validate, evaluate
from ._warnings import BasisWarning

__all__ = [
    "Error", "WaitWarning", "Fuzzybase", "create", "open", "__version__", "COLUMNS", "Column",
    "build_profiles", "labelled_files", "profiles",
    "Evaluation", "evaluate", "cross_validate", "Classifier", "BasisWarning",
]
try:
    from ._nerith import Ranker, RankStream, rank, rank_texts
except ImportError:  # a build without the ranking library
    pass
else:
    __all__ += ["Ranker", "RankStream", "rank", "rank_texts", "rank_frame", "rank_texts_frame", "SCHEMA",
                "empty_frame", "explain_frame"]

# The classes are the package's: help() and error messages name them so.
for _name in ("Error", "WaitWarning", "Fuzzybase", "Ranker", "RankStream"):
    if _name in globals():
        globals()[_name].__module__ = __name__
del _name


def __getattr__(name):
    # Loaded when first asked for: Classifier brings scikit-learn in when it
    # is installed, plot matplotlib; neither slows down an import of nerith.
    import importlib

    if name == "plot":
        return importlib.import_module(".plot", __name__)
    if name == "Classifier":
        return importlib.import_module("._classify", __name__).Classifier
    raise AttributeError(f"module {__name__!r} has no attribute {name!r}")


def __dir__():
    return sorted(set(globals()) | {"Classifier", "plot"})
