"""nerith.dask.rank on a distributed.LocalCluster of worker processes: the
rows of rank_frame for bags and DataFrame columns, the bases' locks held
while tasks run (or until release() when asked), bases shipped to the
workers, and a clear ImportError without Dask."""

import importlib
import os
import shutil
import sys

import pytest

import nerith
from conftest import EXAMPLE_TEXTS, TEXTS, tool_base
from test_rank import _unlocked

pytestmark = pytest.mark.skipif(not hasattr(nerith, "rank"), reason="built without the ranking library")


def test_without_dask_the_error_says_so(monkeypatch):
    monkeypatch.delitem(sys.modules, "nerith.dask", raising=False)
    monkeypatch.setitem(sys.modules, "distributed", None)
    with pytest.raises(ImportError, match=r"nerith.dask needs dask, distributed.*apt-get install python3-dask"):
        importlib.import_module("nerith.dask")


distributed = pytest.importorskip("distributed")
dask = pytest.importorskip("dask")
import dask.bag  # noqa: E402
import dask.dataframe  # noqa: E402
import pandas  # noqa: E402

import nerith.dask  # noqa: E402


@pytest.fixture(scope="module")
def client():
    with distributed.LocalCluster(
        n_workers=2, threads_per_worker=2, processes=True, dashboard_address=None, silence_logs=50
    ) as cluster, distributed.Client(cluster, set_as_default=False) as c:
        yield c


@pytest.fixture(scope="module")
def bases(tmp_path_factory):
    d = tmp_path_factory.mktemp("bases")
    return [str(tool_base(d, p.stem, [p])) for p in EXAMPLE_TEXTS]


def computed(client, frame):
    """The frame computed on the cluster (the client is not the default)."""
    return client.compute(frame).result().reset_index(drop=True)


@pytest.fixture
def texts(text_files):
    return [str(p) for p in text_files.values()] * 4


def test_a_bag_of_paths_gives_rank_frames_rows_from_every_worker(client, bases, texts):
    frame = nerith.dask.rank(dask.bag.from_sequence(texts, npartitions=6), bases, by="l3", client=client)
    assert {c: str(t) for c, t in frame.dtypes.items()} == nerith.SCHEMA
    got = computed(client, frame)
    pandas.testing.assert_frame_equal(got, nerith.rank_frame(bases, texts, by="l3"))
    # Every worker process has the bases' plugin, and none holds them once done.
    plugins = client.run(lambda dask_worker: sorted(n for n in dask_worker.plugins if n.startswith("nerith-")))
    assert len(plugins) == 2 and all(len(p) == 1 for p in plugins.values())
    assert all(_unlocked(b) for b in bases)


def test_texts_in_a_bag_or_a_column_rank_as_rank_texts(client, bases):
    items = [(f"t{i}", TEXTS[n]) for i, n in enumerate(TEXTS)] * 3
    expected = nerith.rank_texts_frame(bases, items)
    bag = nerith.dask.rank(dask.bag.from_sequence(items, npartitions=4), bases, client=client)
    pandas.testing.assert_frame_equal(computed(client, bag), expected)

    # A column: the index gives the ids.
    df = pandas.DataFrame({"body": [t for _, t in items], "n": range(len(items))}, index=[i for i, _ in items])
    ddf = dask.dataframe.from_pandas(df, npartitions=3, sort=False)
    for frame in (nerith.dask.rank(ddf, bases, column="body", client=client),
                  nerith.dask.rank(ddf["body"], bases, client=client)):
        pandas.testing.assert_frame_equal(computed(client, frame), expected)


def test_a_column_of_paths(client, bases, texts):
    df = dask.dataframe.from_pandas(pandas.DataFrame({"path": texts}), npartitions=2)
    frame = nerith.dask.rank(df, bases, column="path", paths=True, client=client)
    assert not frame.known_divisions  # each partition's index starts again at 0
    pandas.testing.assert_frame_equal(computed(client, frame), nerith.rank_frame(bases, texts))


def test_held_bases_stay_locked_until_released(client, bases, texts):
    frame = nerith.dask.rank(dask.bag.from_sequence(texts, npartitions=3), bases, hold=True, client=client)
    computed(client, frame)
    assert not _unlocked(bases[0])
    nerith.dask.release(client)
    assert all(_unlocked(b) for b in bases)


def test_a_worker_keeps_its_ranker_while_it_has_tasks_of_the_call(bases):
    # The plugin as a worker drives it: the worker's transitions of the
    # call's tasks, and the tasks using the Ranker.
    plugin = nerith.dask._Bases(bases, None, 1, False, None, prefix="nerith-x-part-")
    plugin.setup()
    plugin.transition("other-task", "released", "ready")  # not the call's: ignored
    # Keys as the scheduler sends them: the (name, i) of the call's layer as a str.
    keys = [str((f"nerith-x-part-{i}", i)) for i in range(3)]
    for key in keys:
        plugin.transition(key, "released", "ready")
    with plugin.ranker(keys[0]) as r:
        assert not _unlocked(bases[0])
    assert not r.closed  # two more to run here
    plugin.transition(keys[0], "executing", "memory")
    plugin.transition(keys[1], "ready", "released")  # taken by another worker
    assert not r.closed
    with plugin.ranker(keys[2]) as again:
        assert again is r
    assert r.closed and all(_unlocked(b) for b in bases)
    plugin.transition(keys[2], "executing", "memory")
    plugin.teardown()


def test_shipped_bases_need_no_shared_path(client, bases, texts, tmp_path):
    # Copies the client reads once; gone before the tasks run.
    copies = []
    for b in bases:
        for s in (".msf", ".00", ".01", ".02", ".03", ".04"):
            shutil.copy(b + s, tmp_path)
        copies.append(str(tmp_path / os.path.basename(b)))
    frame = nerith.dask.rank(dask.bag.from_sequence(texts, npartitions=3), copies, ship=True, client=client)
    shutil.rmtree(tmp_path)
    got = computed(client, frame)
    expected = nerith.rank_frame(bases, texts)
    # The rows call the bases by their labels, which the copies share.
    assert list(expected["base"].unique()) == [os.path.basename(c) for c in copies]
    pandas.testing.assert_frame_equal(got, expected)
    nerith.dask.release(client)
    scratch = client.run(lambda dask_worker: [n for n in os.listdir(dask_worker.local_directory)
                                              if n.startswith("nerith-bases-")])
    assert all(v == [] for v in scratch.values())


def test_failures_reach_the_caller(client, bases, texts, tmp_path):
    missing = str(tmp_path / "missing.txt")
    frame = nerith.dask.rank(dask.bag.from_sequence([texts[0], missing], npartitions=1), bases, client=client)
    with pytest.raises(nerith.Error) as e:
        computed(client, frame)
    assert e.value.filename == missing and e.value.errno == 2
    assert all(_unlocked(b) for b in bases)  # the failed task let the bases go
    with pytest.raises(nerith.Error, match="cannot ship the fuzzybase"):
        nerith.dask.rank(dask.bag.from_sequence(texts), [missing], ship=True, client=client)


def test_without_a_cluster_each_task_opens_the_bases(bases, texts):
    frame = nerith.dask.rank(dask.bag.from_sequence(texts, npartitions=2), bases)
    with dask.config.set(scheduler="sync"):
        got = frame.compute()
    pandas.testing.assert_frame_equal(got.reset_index(drop=True), nerith.rank_frame(bases, texts))


def test_rank_frame_in_map_partitions_takes_schema_as_meta(bases, texts):
    column = dask.dataframe.from_pandas(pandas.DataFrame({"path": texts}), npartitions=2)["path"]
    frame = column.map_partitions(lambda part: nerith.rank_frame(bases, part), meta=nerith.SCHEMA)
    assert {c: str(t) for c, t in frame.dtypes.items()} == nerith.SCHEMA
    with dask.config.set(scheduler="sync"):
        got = frame.compute()
    pandas.testing.assert_frame_equal(got.reset_index(drop=True), nerith.rank_frame(bases, texts))


@pytest.mark.parametrize(
    "call, match",
    [
        (lambda b: nerith.dask.rank([], b), "a dask bag or a dask DataFrame column, not list"),
        (lambda b: nerith.dask.rank(dask.bag.from_sequence(["a"]), b[0]), "not one name"),
        (lambda b: nerith.dask.rank(dask.bag.from_sequence(["a"]), b, paths=True), "paths= is for a DataFrame"),
        (lambda b: nerith.dask.rank(dask.dataframe.from_pandas(pandas.DataFrame({"x": ["a"]}), 1), b),
         "needs column="),
    ],
)
def test_bad_calls_are_refused(bases, call, match):
    with pytest.raises(TypeError, match=match):
        call(bases)
