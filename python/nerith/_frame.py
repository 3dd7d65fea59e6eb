"""rank() as a pandas DataFrame, and the columns' types for engines that
build frames before any row exists."""

__all__ = ["rank_frame", "SCHEMA", "empty_frame", "explain_frame"]


DECISION_COLUMNS = ["text", "base", "p", "margin", "unsure"]


def _schema():
    try:
        from ._nerith import _columns
    except ImportError:  # a build without the ranking library
        return {}
    kinds = {"text": "object", "base": "object", "rank": "int64", "tie": "bool"}
    return {c: kinds.get(c, "float64") for c in _columns()}


# Every column of rank_frame() in order, with its dtype: text and base are
# object (the ids or paths as given, the bases as named), rank int64, the
# figures and measures float64 (NaN for a value whose totals are empty, None
# in the dicts), tie bool.
SCHEMA = _schema()


def _pandas(what):
    try:
        import pandas
    except ImportError as e:
        raise ImportError(
            f"{what} needs pandas, which is not installed "
            "(apt-get install python3-pandas); nerith.rank gives the same rows as dicts"
        ) from e
    return pandas


def empty_frame():
    """A DataFrame with no rows and the columns and dtypes of SCHEMA (a meta for dask)."""
    pandas = _pandas("nerith.empty_frame")
    return pandas.DataFrame({c: pandas.Series(dtype=t) for c, t in SCHEMA.items()})


def _frame(pandas, rows):
    # The dtypes too: no rows would leave every column an object column.
    return pandas.DataFrame.from_records(rows, columns=list(SCHEMA)).astype(SCHEMA)


def columns_frame(pandas, ranker, items, pairs, failures=None):
    """The frame of ranker's rows for items (paths, or (id, text) pairs when
    pairs), built from columns: no dict per row. The numbers come as numpy
    arrays of SCHEMA's dtypes already; text and base are made object columns
    here (ids of one type would otherwise give a column of that type), so
    no column is converted again."""
    columns = ranker._columns(items, pairs, failures)
    for c in ("text", "base"):
        columns[c] = pandas.Series(columns[c], dtype=object)
    return pandas.DataFrame(columns, columns=list(SCHEMA), copy=False)


def rank_frame(bases, texts, by=None, jobs=0, progress=False, failures=None, timeout=None, decide=False,
               threshold=0.0, model_file=True):
    """What rank() returns, as a pandas DataFrame: one row per text and base.

    The columns are the keys of rank()'s dicts, in the same order (text,
    base, rank, the figures and measures, then tie), with the dtypes of
    nerith.SCHEMA; the rows come in the same order too. A value whose totals
    are empty (None in the dicts) is NaN here; tie is a bool column.
    decide=True: one row per text, the columns text, base, p, margin and
    unsure, as rank(..., decide=True) gives them. failures, timeout and
    model_file as for rank(). Needs pandas;
    raises ImportError saying so when it is not installed.
    """
    pandas = _pandas("nerith.rank_frame")
    from . import Ranker

    with Ranker(bases, by=by, jobs=jobs, progress=progress, timeout=timeout, model_file=model_file) as ranker:
        if decide:
            rows = ranker.rank(texts, failures=failures, decide=True, threshold=threshold)
            return pandas.DataFrame.from_records(rows, columns=DECISION_COLUMNS)
        if progress:  # the bar is drawn by the ranking of a list
            return _frame(pandas, ranker.rank(texts, failures=failures))
        return columns_frame(pandas, ranker, texts, False, failures)


def rank_texts_frame(bases, items, by=None, jobs=0, progress=False, failures=None, timeout=None, model_file=True):
    """rank_texts() as a DataFrame, as rank_frame() is rank()'s."""
    pandas = _pandas("nerith.rank_texts_frame")
    from . import Ranker

    with Ranker(bases, by=by, jobs=jobs, progress=progress, timeout=timeout, model_file=model_file) as ranker:
        return columns_frame(pandas, ranker, items, True, failures)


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
