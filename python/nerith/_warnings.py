"""The warnings of the package."""

__all__ = ["BasisWarning"]


class BasisWarning(UserWarning):
    """A prediction without a basis: the nearest bases tie (a text with no word
    counted ties them all); the first of them in classes_ is predicted."""
