"""create(), refusing to replace a base unless asked."""

import errno as _errno
import os
from typing import Sequence, Union

from . import _nerith
from ._errors import Error

__all__ = ["create"]


def create(path: Union[str, bytes, "os.PathLike[str]", "os.PathLike[bytes]"],
           description: Sequence[Union[str, bytes]] = ("", "", "", ""),
           progress: bool = False, exist_ok: bool = False) -> _nerith.Fuzzybase:
    """Creates the fuzzybase path (path.msf, path.00 .. path.04) and opens it read-write.

    description: up to four lines (str or bytes, missing ones empty) that
    the opening report shows, stored as `nerith N` stores the lines typed
    at its prompts: each with its line end when it is shorter than 79
    bytes, cut to 79 otherwise; a single str is refused (TypeError). A
    fuzzybase of that name is refused (nerith.Error, errno EEXIST) unless
    exist_ok=True, which replaces it with the new, empty one, under the lock
    `nerith N` takes; a creation that fails leaves the old base, or for a
    new name no file. An empty path, or one ending in '/', raises
    nerith.Error. progress=True draws a bar on sys.stderr for each pass over
    a text, and says there when the call waits for another run to release
    the base's lock. Returns a Fuzzybase.
    """
    if not exist_ok:
        name = os.fspath(path)
        header = name + (b".msf" if isinstance(name, bytes) else ".msf")
        if os.path.lexists(header):
            raise Error(f"the fuzzybase {os.fsdecode(name)} exists (exist_ok=True replaces it)",
                        _errno.EEXIST)
    return _nerith.create(path, description, progress)
