"""The exception of the package, defined in Python so that it pickles.

A worker process of multiprocessing sends the exceptions it raises back to
the parent as pickles; an exception class made by an extension module would
arrive without its attributes.
"""

import os

__all__ = ["Error", "WaitWarning"]


class WaitWarning(UserWarning):
    """An opening has waited more than a second for another run to release a
    base's lock, and waits on: issued once per opening while it waits. The
    timeout= of open() and Ranker() bounds the wait."""


class Error(OSError):
    """A failure of nerith: a missing, damaged or locked file, a full disk.

    str(e) is the message the nerith command prints for the same failure
    (its error report, without the final line end). e.code is the exit
    status the command ends with. e.errno is the system's error number
    behind the failure, and e.strerror its text, when there is one (a file
    that cannot be opened, a write that fails); both are None otherwise (a
    damaged file, a refused operation). e.filename names the text a
    failure of compare(), block() or rank() is about, whose message does
    not name it; it is None elsewhere (the message names the file, or the
    failure may be the base's). It is an OSError, so ``except OSError`` also catches it.
    """

    def __init__(self, message, errno=None, code=1, filename=None):
        super().__init__(message)
        self.errno = errno
        self.strerror = os.strerror(errno) if errno else None
        self.code = code
        self.filename = filename

    def __str__(self):
        return self.args[0] if self.args else ""

    def __reduce__(self):
        return (type(self), (str(self), self.errno, self.code, self.filename))
