"""nerith: fuzzybases from Python.

A fuzzybase is an on-disk profile of a body of text: every word and every
run of separators met in the texts it learnt, each with its count, and the
counts of its characters and adjacent character pairs. This module opens,
learns, compares and maintains fuzzybases through the library the nerith
command is built on, so the files and figures are those of the command.

    import nerith
    with nerith.create("prose", ("Prose", "", "", "")) as fb:
        fb.learn("book.txt")
        fb.sort()
    with nerith.open("prose") as fb:          # read-only
        print(fb.compare("letter.txt"))       # {'sfreq': ..., 'l1': ..., ...}
    rows = nerith.rank(["prose", "verse"], ["a.txt", "b.txt"])
    for row in nerith.rank_texts(["prose", "verse"], [("n1", "Dear sir,")], stream=True):
        print(row["text"], row["base"], row["rank"])

Nothing is printed unless progress=True is asked for (a bar on stderr).
Failures raise nerith.Error, an OSError. Calls release the GIL; a base opened
read-only may be used from several threads at once. In worker processes,
open the bases in the worker (for a multiprocessing.Pool, in its
initializer): an open base cannot be pickled.
"""

from ._errors import Error, WaitWarning
from ._nerith import Fuzzybase, __version__, create, open
from ._frame import SCHEMA, empty_frame, rank_frame, rank_texts_frame

# open is left out of the names a star import brings: it would hide the
# built-in open. It is nerith.open.
__all__ = ["Error", "WaitWarning", "Fuzzybase", "create", "__version__"]
try:
    from ._nerith import Ranker, RankStream, rank, rank_texts
except ImportError:  # a build without the ranking library
    pass
else:
    __all__ += ["Ranker", "RankStream", "rank", "rank_texts", "rank_frame", "rank_texts_frame", "SCHEMA",
                "empty_frame"]

# The classes are the package's: help() and error messages name them so.
for _name in ("Error", "WaitWarning", "Fuzzybase", "Ranker", "RankStream"):
    if _name in globals():
        globals()[_name].__module__ = __name__
del _name
