"""The module's face: documented calls, a base as a context manager."""

import inspect

import pytest

import nerith
from conftest import copy_base


def public_callables():
    for name in [*nerith.__all__, "open"]:
        obj = getattr(nerith, name)
        if callable(obj):
            yield name, obj
        if inspect.isclass(obj):
            for attr, member in vars(obj).items():
                if not attr.startswith("_") or attr in ("__enter__", "__exit__"):
                    yield f"{name}.{attr}", member


@pytest.mark.parametrize("name,obj", list(public_callables()), ids=lambda x: x if isinstance(x, str) else "")
def test_every_call_is_documented(name, obj):
    doc = obj.__doc__ if not isinstance(obj, property) else obj.fget.__doc__ or obj.__doc__
    assert doc and len(doc.strip()) > 20, f"{name} has no docstring"


def test_module_is_documented():
    assert "fuzzybase" in nerith.__doc__
    assert nerith.__version__.count(".") == 2


def test_error_is_an_oserror():
    assert issubclass(nerith.Error, OSError)


def test_a_star_import_brings_nerith_open_as_documented():
    # open is listed for help() and tools; the module's docstring says that
    # a star import therefore hides the built-in open.
    names = {}
    exec("from nerith import *", names)
    assert names["open"] is nerith.open and "create" in names
    assert "hiding the built-in open" in nerith.__doc__


def test_a_base_describes_itself(learnt, tmp_path):
    base = copy_base(learnt, tmp_path)
    with nerith.open(base) as fb:
        assert fb.name == str(base)
        assert fb.readonly and not fb.closed
        assert repr(fb) == f"<nerith.Fuzzybase {str(base)!r} read-only>"
    assert fb.closed and repr(fb).endswith("closed>")
    with nerith.open(base, readonly=False) as fb:
        assert not fb.readonly and repr(fb).endswith("read-write>")


def test_created_base_holds_its_description(tmp_path):
    with nerith.create(tmp_path / "b", ("Prose", b"of the north", "")) as fb:
        assert fb.stats["description"] == ("Prose", "of the north", "", "")
        assert fb.stats["total"] == 0
    with nerith.create(tmp_path / "c") as fb:
        assert fb.stats["description"] == ("", "", "", "")


def test_paths_may_be_bytes_or_pathlike(learnt, tmp_path):
    base = copy_base(learnt, tmp_path)
    with nerith.open(str(base)) as a, nerith.open(bytes(base)) as b, nerith.open(base) as c:
        text = tmp_path / "t.txt"
        text.write_bytes(b"the orchard\n")
        assert a.compare(str(text)) == b.compare(bytes(text)) == c.compare(text)
