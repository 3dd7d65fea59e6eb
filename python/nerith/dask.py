"""Ranking on Dask: texts in a dask bag or a dask DataFrame column ranked in
the worker processes of a distributed cluster.

    import dask.bag, nerith.dask
    from distributed import Client
    client = Client(n_workers=4, threads_per_worker=1)
    texts = dask.bag.from_sequence(paths, npartitions=16)
    frame = nerith.dask.rank(texts, ["prose", "verse"])     # a dask DataFrame
    frame.compute()                                        # rank_frame()'s rows

Each worker process opens the bases once per batch of tasks it runs: a
worker plugin holds one Ranker per process while tasks use it and closes it
when none does, so the bases' shared locks are held while the ranking runs,
not for the cluster's life (hold=True keeps them open until release()).
The bases are read where the workers find them under the names given (a
path they all see), or, with ship=True, their files are sent to every
worker once and written to its scratch directory.

Needs dask, distributed and pandas (Debian: python3-dask,
python3-distributed); importing this module without them raises
ImportError saying so.
"""

import contextlib
import hashlib
import os
import shutil
import threading

try:
    import dask
    import dask.bag
    import dask.dataframe
    import distributed
    import pandas
except ImportError as e:
    raise ImportError(
        "nerith.dask needs dask, distributed and pandas, which are not all installed "
        "(apt-get install python3-dask python3-distributed); nerith.rank ranks in one process without them"
    ) from e

from . import Error, Ranker
from ._frame import columns_frame, empty_frame

__all__ = ["rank", "release", "meta"]

_SUFFIXES = (".msf", ".00", ".01", ".02", ".03", ".04")
_PREFIX = "nerith-bases-"
# The states of a task that a worker has yet to run (or is running).
_TO_RUN = frozenset({"waiting", "ready", "constrained", "executing", "long-running", "resumed"})


def meta():
    """The empty frame that describes rank()'s result: nerith.SCHEMA's columns and dtypes."""
    return empty_frame()


class _Bases(distributed.WorkerPlugin):
    """The bases of one rank() call in a worker process: shipped files
    written once, and a Ranker shared by the tasks running at the time."""

    def __init__(self, bases, by, jobs, hold, files, timeout=None, prefix="nerith-"):
        self.bases = list(bases)
        self.prefix = prefix  # of the keys of the tasks that use it
        self.timeout = timeout
        self.by = by
        self.jobs = jobs
        self.hold = hold
        self.files = files  # None, or for each base {suffix: bytes}

    def setup(self, worker=None):
        self._lock = threading.Lock()
        self._ranker = None
        self._users = 0
        self._due = set()  # the keys of this plugin's tasks the worker has still to run
        self._dir = None
        self.names = self.bases
        if self.files is not None:
            root = worker.local_directory if worker is not None else None
            self._dir = os.path.join(root, _PREFIX + _token(self.files)) if root else None
            if self._dir is None:
                raise Error("a shipped base needs a worker's scratch directory")
            os.makedirs(self._dir, exist_ok=True)
            self.names = []
            for i, (base, files) in enumerate(zip(self.bases, self.files)):
                name = os.path.join(self._dir, f"{i}-{os.path.basename(base)}")
                for suffix, data in files.items():
                    tmp = f"{name}{suffix}.part"
                    with open(tmp, "wb") as f:
                        f.write(data)
                    os.replace(tmp, name + suffix)
                self.names.append(name)
            self.files = None  # written: the worker need not keep them in memory
        if self.hold:
            self._ranker = self._open()

    def teardown(self, worker=None):
        with self._lock:
            if self._ranker is not None:
                self._ranker.close()
                self._ranker = None
        if self._dir:
            shutil.rmtree(self._dir, ignore_errors=True)

    def _open(self):
        return Ranker(self.names, by=self.by, jobs=self.jobs, timeout=self.timeout)

    def _close_if_idle(self):
        # Called with the lock held. Opening costs what building the
        # measures costs, so a worker with more of these tasks queued keeps
        # the Ranker for them; the last to finish, or to leave the worker,
        # closes it.
        if self._ranker is not None and self._users == 0 and not self._due and not self.hold:
            self._ranker.close()
            self._ranker = None

    def transition(self, key, start, finish, **kwargs):
        """Follows this plugin's tasks on the worker (the worker's event loop calls it)."""
        if not _is_task_of(key, self.prefix):
            return
        with self._lock:
            if finish in _TO_RUN:
                self._due.add(key)
            else:  # done, failed, released or stolen
                self._due.discard(key)
                self._close_if_idle()

    @contextlib.contextmanager
    def ranker(self, key=None):
        """The worker's Ranker for the time of the task key."""
        with self._lock:
            if self._ranker is None:
                self._ranker = self._open()
            self._users += 1
            ranker = self._ranker
        try:
            yield ranker
        finally:
            with self._lock:
                self._users -= 1
                self._due.discard(key)
                self._close_if_idle()


def _is_task_of(key, prefix):
    """Whether the worker's task key is of the layer named prefix...: a
    (name, i) tuple, or its str as the scheduler sends it."""
    if isinstance(key, tuple) and key:
        key = key[0]
    if not isinstance(key, str):
        return False
    return key.startswith(prefix) or key.startswith("('" + prefix)


def _token(files):
    h = hashlib.sha256()
    for f in files:
        for suffix in _SUFFIXES:
            h.update(suffix.encode() + b"\0" + f[suffix])
    return h.hexdigest()[:16]


def _read_base(base):
    files = {}
    for suffix in _SUFFIXES:
        try:
            with open(os.fspath(base) + suffix, "rb") as f:
                files[suffix] = f.read()
        except OSError as e:
            raise Error(f"cannot ship the fuzzybase {base}: {e.strerror} ({e.filename})", e.errno) from e
    return files


@contextlib.contextmanager
def _ranker_for(plugin_name, conf):
    """The Ranker of this worker's plugin, or, outside a distributed worker
    (dask's local schedulers), one opened for the task."""
    try:
        worker = distributed.get_worker()
    except ValueError:
        worker = None
    plugin = worker.plugins.get(plugin_name) if worker is not None else None
    if plugin is None:
        if conf.files is not None:
            raise Error("shipped bases need a distributed cluster: run with a distributed.Client")
        with Ranker(conf.bases, by=conf.by, jobs=conf.jobs, timeout=conf.timeout) as r:
            yield r, {}
        return
    with plugin.ranker(worker.get_current_task()) as r:
        # The rows call the worker's copies by their labels: give them the
        # labels the caller's names would have.
        yield r, dict(zip(r.labels, _default_labels(plugin.bases)))


def _default_labels(bases):
    """The labels a Ranker gives bases named so: their names without their
    directories, or the names as given when those do not tell them apart."""
    names = [os.fspath(b) for b in bases]
    short = [os.path.basename(n.rstrip("/")) or n for n in names]
    return short if len(set(short)) == len(short) else names


def _items(part, paths):
    """A partition as what the Ranker takes: (kind, items)."""
    if isinstance(part, pandas.Series):
        if paths:
            return "paths", [os.fspath(p) for p in part]
        return "texts", list(zip(part.index, part.values))
    part = list(part)
    if all(isinstance(x, tuple) and len(x) == 2 for x in part):
        return "texts", part
    if all(isinstance(x, (str, bytes, os.PathLike)) for x in part):
        return "paths", part
    raise TypeError(
        "a bag for nerith.dask.rank holds text paths or (id, text) pairs, not a mixture or other things"
    )


def _rank_part(part, plugin_name, conf, paths):
    kind, items = _items(part, paths)
    with _ranker_for(plugin_name, conf) as (ranker, names):
        frame = columns_frame(pandas, ranker, items, kind == "texts")
    if names:  # shipped: the bases as the caller named them
        frame["base"] = frame["base"].map(names)
    return frame


def rank(collection, bases, by=None, *, column=None, paths=False, ship=False, hold=False, jobs=1, timeout=None,
         client=None):
    """Ranks every text of collection against the bases in the workers;
    returns a dask DataFrame of rank_frame()'s columns (meta: nerith.SCHEMA).

    collection: a dask bag of text paths or of (id, text) pairs (a text a
    str or bytes), or a dask DataFrame column (a dask Series, or a dask
    DataFrame and column=) of texts, their ids the index; paths=True takes
    the column's values for text paths instead. Each partition's rows come
    in its order, each text's rows in the order of the bases; the frame's
    index restarts in each partition.

    bases: fuzzybase names the workers can open (a path they all see), or,
    with ship=True, names the client reads now: their six files go to each
    worker once (with the plugin) and are written to its scratch directory;
    the base column names them as given either way. by as for rank();
    jobs: the ranking threads of each task (1: Dask's own parallelism, one
    task per worker thread). hold=True keeps each worker's Ranker, and the
    bases' shared locks, open between tasks until release(); otherwise a
    worker holds them only while it ranks. timeout: the seconds a worker's
    opening may wait for a writer to release the bases (None: as long as it
    takes); a task that gives up raises nerith.Error from compute(), and a
    wait of more than a second issues a nerith.WaitWarning in the worker.
    client: the distributed.Client
    (default: the current one); without one the tasks run on dask's local
    scheduler, each opening the bases itself (ship needs a cluster).

    A text that cannot be read raises nerith.Error, naming it, from compute().
    """
    if isinstance(bases, (str, bytes, os.PathLike)):
        raise TypeError("bases is a list of fuzzybase names, not one name")
    bases = [os.fspath(b) for b in bases]
    if not bases:
        raise ValueError("rank needs at least one base")
    if isinstance(collection, dask.dataframe.DataFrame):
        if column is None:
            raise TypeError("a dask DataFrame needs column=, the column of the texts")
        collection = collection[column]
    elif column is not None:
        raise TypeError("column= is for a dask DataFrame")
    if not isinstance(collection, (dask.bag.Bag, dask.dataframe.Series)):
        raise TypeError(f"nerith.dask.rank takes a dask bag or a dask DataFrame column, not {type(collection).__name__}")
    if paths and isinstance(collection, dask.bag.Bag):
        raise TypeError("paths= is for a DataFrame column; a bag's strings are paths already")

    files = [_read_base(b) for b in bases] if ship else None
    conf = _Bases(bases, by, jobs, hold, files, timeout)
    if client is None:
        try:
            client = distributed.get_client()
        except ValueError:
            client = None
    h = hashlib.sha256(repr((bases, by, jobs, hold, timeout)).encode())
    if files is not None:
        h.update(_token(files).encode())
    name = "nerith-" + h.hexdigest()[:16]
    prefix = name + "-part"  # of the tasks' keys
    conf.prefix = prefix + "-"
    if client is not None:
        client.register_worker_plugin(conf, name=name)
        conf = _Bases(bases, by, jobs, hold, None if files is None else [], timeout)  # the tasks need no files
    # One task per partition, and no layer of its own besides: the column's
    # selection and the partitions made from pandas fuse into it, and the
    # frame is the tasks' own output (no identity layer to gather through).
    # The tasks' keys tell the plugin which of a worker's tasks are its own.
    plugin_name = name if client is not None else None
    if isinstance(collection, dask.bag.Bag):
        ranked = collection.map_partitions(_rank_part, plugin_name, conf, paths, token=prefix)
        frame = dask.dataframe.core.new_dd_object(ranked.dask, ranked.name, meta(), [None] * (ranked.npartitions + 1))
    else:
        frame = collection.map_partitions(_rank_part, plugin_name, conf, paths, meta=meta(), enforce_metadata=False,
                                          transform_divisions=False, align_dataframes=False, token=prefix)
    # The index restarts in each partition: the column's divisions do not hold.
    return frame.clear_divisions()


def release(client=None):
    """Closes every Ranker that nerith.dask.rank(hold=True) left open in the
    workers, and removes shipped bases from their scratch directories."""
    client = client or distributed.get_client()
    names = client.run(lambda dask_worker: [n for n in dask_worker.plugins if n.startswith("nerith-")])
    for n in sorted({n for ns in names.values() for n in ns}):
        client.unregister_worker_plugin(n)
