"""What every column of a ranking means, and which way is nearer."""

from typing import NamedTuple, Optional

__all__ = ["COLUMNS", "Column"]


class Column(NamedTuple):
    """One column of rank()'s rows (and of nerith-rank's output).

    name: the key of the rows and the name --by and by= take; meaning: what
    it holds; larger_is_nearer: True when a larger value means a nearer
    base, False when a smaller one does, None for a column that does not
    order (text, base, tie). A value whose totals are empty (a base that
    learnt nothing) is None in the rows, and ranks after every number.
    """

    name: str
    meaning: str
    larger_is_nearer: Optional[bool]


COLUMNS = (
    Column("text", "the text, as given", None),
    Column("base", "the base: its label, by default its name without its directory", None),
    Column("rank", "1 for the base nearest the text by the ordering column, then 2, 3, ...", False),
    Column("sfreq", "the undivided sum of the word-share differences (the block's Sfreq line)", False),
    Column("l1", "token-pair closeness; always 0, as no token pairs are recorded", True),
    Column("l2", "mean difference of word shares over the base's words; compare within one base", False),
    Column("l3", "difference of character-pair shares", False),
    Column("l4", "difference of character shares", False),
    Column("nb", "naive Bayes over tokens and character n-grams: mean log-probability per token", True),
    Column("fwnb", "naive Bayes over the most frequent tokens only: style rather than subject", True),
    Column("cosdelta", "Cosine Delta over the most frequent words, z-scored across the bases (0 to 2)", False),
    Column("blend", "nb, fwnb and a Cosine Delta, z-scored across the bases "
                    "for the text and weighed by its length", True),
    Column("bayes", "naive Bayes over words, separator runs, byte n-grams and character pairs: "
                    "the log-likelihood "
                    "of the text under the base (the default order)", True),
    Column("p", "the base's probability given the text, from bayes over the bases of the run", True),
    Column("tie", "True when the base shares its rank with another (no base is nearest "
                  "by the ordering column), or the text has no word counted", None),
)
