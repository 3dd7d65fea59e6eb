"""Failures arrive as nerith.Error, an OSError, with the tool's message."""

import errno
import pickle

import pytest

import nerith
from conftest import copy_base, nerith as run_tool


def tool_message(result):
    """The error report the tool printed, as the exception's str holds it."""
    return result.stderr.decode("utf-8", "backslashreplace").rstrip("\n")


@pytest.fixture
def base(learnt, tmp_path):
    return copy_base(learnt, tmp_path)


def damage(base):
    """Cuts the master header short: the opening refuses it as damaged."""
    msf = base.with_name(base.name + ".msf")
    msf.write_bytes(msf.read_bytes()[:100])


@pytest.mark.parametrize("readonly", [True, False], ids=["read-only", "read-write"])
def test_missing_base(tmp_path, monkeypatch, readonly):
    monkeypatch.chdir(tmp_path)
    with pytest.raises(nerith.Error) as info:
        nerith.open("absent", readonly=readonly)
    e = info.value
    assert isinstance(e, OSError)
    assert e.errno == errno.ENOENT
    assert e.strerror == "No such file or directory"
    assert e.code == 1
    assert str(e) == tool_message(run_tool("O", "absent", "out.sdf", cwd=tmp_path))


@pytest.mark.parametrize("readonly", [True, False], ids=["read-only", "read-write"])
def test_damaged_base(base, monkeypatch, readonly):
    damage(base)
    monkeypatch.chdir(base.parent)
    with pytest.raises(nerith.Error) as info:
        nerith.open(base.name, readonly=readonly)
    e = info.value
    assert e.errno is None and e.strerror is None
    assert "DAMAGED" in str(e)
    assert str(e) == tool_message(run_tool("O", base.name, "out.sdf", cwd=base.parent))


def test_missing_text_to_learn(base, monkeypatch):
    monkeypatch.chdir(base.parent)
    with nerith.open(base.name, readonly=False) as fb:
        with pytest.raises(nerith.Error) as info:
            fb.learn("absent.txt")
    assert info.value.errno == errno.ENOENT
    assert str(info.value) == tool_message(run_tool("A", base.name, "absent.txt", cwd=base.parent))


@pytest.mark.parametrize("call", ["compare", "block"])
def test_missing_text_to_compare(base, call):
    with nerith.open(base) as fb:
        with pytest.raises(nerith.Error) as info:
            getattr(fb, call)(base.parent / "absent.txt")
    assert info.value.errno == errno.ENOENT
    # The tool's message does not say which text; the exception does.
    assert info.value.filename == str(base.parent / "absent.txt")


def test_negative_percentage(base):
    with nerith.open(base, readonly=False) as fb:
        with pytest.raises(nerith.Error) as info:
            fb.mark_below(-1)
    assert str(info.value) == "I can't use negative percentages"
    assert info.value.errno is None


def test_closed_on_exit_also_on_an_exception(base):
    with pytest.raises(KeyError):
        with nerith.open(base, readonly=False) as fb:
            raise KeyError("in the block")
    assert fb.closed
    # The exclusive lock went with it: another writer opens at once.
    with nerith.open(base, readonly=False) as again:
        assert not again.closed


def test_a_closed_base_refuses_work(base, text_files):
    fb = nerith.open(base)
    fb.close()
    fb.close()
    with pytest.raises(ValueError, match="closed"):
        fb.compare(text_files["harbour"])
    with pytest.raises(ValueError, match="closed"):
        fb.stats


BAD_ARGUMENTS = {
    "text-as-number": (lambda fb: fb.compare_text(12), TypeError),
    "path-as-number": (lambda fb: fb.compare(12), TypeError),
    "nul-in-path": (lambda fb: fb.compare("a\0b"), ValueError),
    "percent-as-list": (lambda fb: fb.mark_below([1]), TypeError),
}


@pytest.mark.parametrize("call,exc", BAD_ARGUMENTS.values(), ids=BAD_ARGUMENTS.keys())
def test_arguments_are_checked(base, call, exc):
    with nerith.open(base, readonly=False) as fb:
        with pytest.raises(exc):
            call(fb)


# The ranking's own arguments: Python's exceptions, saying what is wanted,
# before any base is opened.
BAD_RANK_ARGUMENTS = {
    "by-as-number": (dict(by=3), TypeError, "by is the name"),
    "by-empty": (dict(by=""), ValueError, "not empty"),
    "jobs-negative": (dict(jobs=-1), ValueError, "jobs is 0"),
    "jobs-too-many": (dict(jobs=1025), ValueError, "up to 1024"),
    "jobs-huge": (dict(jobs=2**80), ValueError, "up to 1024"),
    "jobs-as-str": (dict(jobs="2"), TypeError, "jobs is an int"),
}


@pytest.mark.skipif(not hasattr(nerith, "rank"), reason="built without the ranking library")
@pytest.mark.parametrize("kwargs,exc,says", BAD_RANK_ARGUMENTS.values(), ids=BAD_RANK_ARGUMENTS.keys())
@pytest.mark.parametrize("call", ["rank", "Ranker"])
def test_rank_arguments_are_checked(base, text_files, kwargs, exc, says, call):
    with pytest.raises(exc, match=says):
        if call == "rank":
            nerith.rank([base], [text_files["harbour"]], **kwargs)
        else:
            nerith.Ranker([base], **kwargs)


def test_description_lines_are_checked(tmp_path):
    with pytest.raises(ValueError):
        nerith.create(tmp_path / "b", ("two\nlines",))
    with pytest.raises(ValueError):
        nerith.create(tmp_path / "b", ("1", "2", "3", "4", "5"))


def test_error_survives_pickling():
    e = nerith.Error("ERROR ACCESSING FUZZYBASE [x.00]:\n: No such file", errno.ENOENT, 1, "x")
    back = pickle.loads(pickle.dumps(e))
    assert type(back) is nerith.Error
    assert (str(back), back.errno, back.strerror, back.code, back.filename) == (
        str(e), e.errno, e.strerror, e.code, e.filename)


def test_a_base_is_not_picklable(base):
    with nerith.open(base) as fb:
        with pytest.raises(TypeError, match="initializer"):
            pickle.dumps(fb)
