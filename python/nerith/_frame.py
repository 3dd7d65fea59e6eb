"""rank() as a pandas DataFrame."""

from typing import Optional

__all__ = ["rank_frame", "explain_frame"]


DECISION_COLUMNS = ["text", "base", "p", "margin", "unsure"]


def rank_frame(bases, texts, by: Optional[str] = None, jobs: int = 0, progress: bool = False,
               decide: bool = False, threshold: float = 0.0):
    """What rank() returns, as a pandas DataFrame: one row per text and base.

    The columns are the keys of rank()'s dicts, in the same order (text,
    base, rank, the figures and measures, then tie); the rows come in the
    same order too. A value whose totals are empty (None in the dicts) is
    NaN here; tie is a bool column. decide=True: one row per text, the
    columns text, base, p, margin and unsure, as rank(..., decide=True)
    gives them.
    Needs pandas; raises ImportError saying so when it is not installed.
    """
    try:
        import pandas
    except ImportError as e:
        raise ImportError(
            "nerith.rank_frame needs pandas, which is not installed "
            "(apt-get install python3-pandas); nerith.rank gives the same rows as dicts"
        ) from e
    from . import Ranker

    with Ranker(bases, by=by, jobs=jobs, progress=progress) as ranker:
        rows = ranker.rank(texts, decide=decide, threshold=threshold)
        columns = DECISION_COLUMNS if decide else ranker.columns
        return pandas.DataFrame.from_records(rows, columns=columns)


def explain_frame(bases, text_path, n=10, by=None):
    """The features behind one text's attribution, as a pandas DataFrame.

    The rows of Ranker.explain(): text, base, rank (1 or 2), kind, feature
    (bytes) and weight, the n heaviest for the nearest base against the
    second, then for the second against the nearest. Needs pandas.
    """
    try:
        import pandas
    except ImportError as e:
        raise ImportError(
            "nerith.explain_frame needs pandas, which is not installed "
            "(apt-get install python3-pandas); Ranker.explain gives the same rows as dicts"
        ) from e
    from . import Ranker

    with Ranker(bases, by=by) as ranker:
        rows = ranker.explain(text_path, n)
    return pandas.DataFrame.from_records(
        rows, columns=["text", "base", "rank", "kind", "feature", "weight"])
