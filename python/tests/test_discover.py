"""A module that explains itself: signatures, help(), stubs, the meaning and
direction of every column, a word looked up, a base not replaced unasked."""

import ast
import errno
import inspect
import pydoc
from pathlib import Path

import pytest

import nerith
from conftest import EXAMPLE_TEXTS, copy_base, file_bytes, tool_base

PACKAGE = Path(nerith.__file__).parent

# Each call with the parameters it takes, in order, and their defaults.
SIGNATURES = [
    (nerith.create, "(path, description=('', '', '', ''), progress=False, exist_ok=False)"),
    (nerith.open, "(path, readonly=True, progress=False)"),
    (nerith.rank, "(bases, texts, by=None, jobs=0, progress=False, failures=None)"),
    (nerith.Ranker, "(bases, by=None, jobs=0, progress=False)"),
    (nerith.Fuzzybase.learn, "(self, text_path)"),
    (nerith.Fuzzybase.block, "(self, text_path, name=None)"),
    (nerith.Fuzzybase.mark_below, "(self, percent)"),
    (nerith.Fuzzybase.__getitem__, "(self, word)"),
    (nerith.Fuzzybase.__exit__, "(self, exc_type, exc_value, traceback)"),
    (nerith.Ranker.rank_text, "(self, text, name='<text>')"),
    (nerith.Ranker.rank, "(self, texts, failures=None)"),
]


def bare(sig):
    """A signature without its annotations, as the table writes it."""
    return str(sig.replace(parameters=[p.replace(annotation=p.empty) for p in sig.parameters.values()],
                           return_annotation=sig.empty))


@pytest.mark.parametrize("call,expected", SIGNATURES, ids=lambda x: getattr(x, "__qualname__", ""))
def test_calls_have_real_signatures(call, expected):
    # Parameters added later come after these.
    got = bare(inspect.signature(call))
    assert got == expected or got.startswith(expected[:-1] + ", "), got


def public_calls():
    for name in nerith.__all__:
        obj = getattr(nerith, name)
        if callable(obj) and not (inspect.isclass(obj) and issubclass(obj, BaseException)):
            yield name, obj
        if inspect.isclass(obj) and obj.__module__.startswith("nerith"):
            for attr, member in vars(obj).items():
                if callable(member) and (not attr.startswith("_") or attr in ("__getitem__", "__contains__")):
                    yield f"{name}.{attr}", member


@pytest.mark.parametrize("name,call", list(public_calls()), ids=lambda x: x if isinstance(x, str) else "")
def test_every_public_call_has_a_signature_and_a_docstring(name, call):
    # Fuzzybase and RankStream are made by calls only; a named tuple's fields
    # are its signature.
    if name not in ("Fuzzybase", "Column", "RankStream"):
        inspect.signature(call)
    assert call.__doc__ and len(call.__doc__.strip()) > 20, name


def test_help_lists_every_name_of_all():
    text = pydoc.render_doc(nerith, renderer=pydoc.plaintext)
    for name in nerith.__all__:
        if name != "__version__":
            assert f"\n    {name}" in text or f" {name}(" in text or f"class {name}" in text, name
    assert {"open", "Classifier", "evaluate", "COLUMNS", "build_profiles"} <= set(nerith.__all__)


def test_columns_say_what_the_ranker_does(learnt):
    names = [c.name for c in nerith.COLUMNS]
    with nerith.Ranker([learnt]) as r:
        assert r.columns == names
    for c in nerith.COLUMNS:
        assert c.meaning
        if c.larger_is_nearer is None or c.name == "rank":
            continue
        with nerith.Ranker([learnt], by=c.name) as r:
            assert r.larger_is_nearer is c.larger_is_nearer, c.name


def stub_names(path):
    tree = ast.parse(path.read_text())
    names = {}
    for node in tree.body:
        if isinstance(node, ast.ClassDef):
            names[node.name] = {n.name for n in node.body if isinstance(n, ast.FunctionDef)}
        elif isinstance(node, ast.FunctionDef):
            names[node.name] = None
    return names


def test_the_stubs_cover_the_compiled_calls():
    assert (PACKAGE / "py.typed").exists()
    stubs = stub_names(PACKAGE / "_nerith.pyi")
    from nerith import _nerith

    for name in ("create", "open", "rank"):
        assert name in stubs, name
    for cls in ("Fuzzybase", "Ranker"):
        compiled = {a for a in vars(getattr(_nerith, cls)) if not a.startswith("_") or a in (
            "__getitem__", "__contains__", "__enter__", "__exit__")}
        assert compiled <= stubs[cls], (cls, compiled - stubs[cls])


def test_a_word_is_looked_up_by_its_count(learnt, tmp_path):
    counts = {}
    with nerith.open(learnt) as fb:
        for word, master, _, flag in fb.words():
            if not flag & 1:
                counts[word] = master
    some = sorted(counts)[:3] + [b"the", b" "]
    for readonly in (True, False):
        with nerith.open(copy_base(learnt, tmp_path), readonly=readonly) as fb:
            for w in some:
                assert fb[w] == counts[w] and w in fb
                assert fb[w.decode("latin-1")] == counts[w] if w.isascii() else True
            for absent in ("zyzzyva", "", "x" * 57, "a\0b", b"\xff\xfe"):
                assert absent not in fb
                with pytest.raises(KeyError):
                    fb[absent]
            assert 3 not in fb and None not in fb
            with pytest.raises(TypeError):
                fb[3]


def test_a_word_marked_for_deletion_is_not_found(tmp_path):
    base = tool_base(tmp_path, "b", [EXAMPLE_TEXTS[0]])
    with nerith.open(base, readonly=False) as fb:
        rare = next(w for w, m, _, _ in fb.words() if m == 1)
        assert rare in fb
        fb.mark_below(100)
        assert rare not in fb


def test_create_refuses_a_base_that_exists_unless_asked(tmp_path):
    base = tool_base(tmp_path, "b", [EXAMPLE_TEXTS[0]])
    before = file_bytes(base)
    for name in (base, str(base), str(base).encode()):
        with pytest.raises(nerith.Error, match="exists") as e:
            nerith.create(name)
        assert e.value.errno == errno.EEXIST
    assert file_bytes(base) == before
    with nerith.create(base, exist_ok=True) as fb:
        assert fb.stats["total"] == 0
    with nerith.create(tmp_path / "new", exist_ok=False) as fb:
        assert fb.stats["total"] == 0


def test_learn_takes_a_list_as_a_learns_several_texts(tmp_path):
    made = tmp_path / "m"
    with nerith.create(made) as fb:
        fb.learn(iter(EXAMPLE_TEXTS))
    # The bytes of an A run for each text in turn: an opening for each.
    one_by_one = tmp_path / "o"
    nerith.create(one_by_one).close()
    for t in EXAMPLE_TEXTS:
        with nerith.open(one_by_one, readonly=False) as fb:
            fb.learn(t)
    assert file_bytes(made) == file_bytes(one_by_one)
    # Every path is read as one before the first text is learnt.
    with nerith.create(tmp_path / "bad") as fb:
        with pytest.raises(TypeError):
            fb.learn([EXAMPLE_TEXTS[0], 3])
        assert fb.stats["total"] == 0
        with pytest.raises(nerith.Error) as e:
            fb.learn([EXAMPLE_TEXTS[0], tmp_path / "gone.txt", EXAMPLE_TEXTS[1]])
        assert e.value.errno == errno.ENOENT
    # As A of the first, then an A of the missing text, which fails after its opening.
    with nerith.create(tmp_path / "first") as fb:
        fb.learn(EXAMPLE_TEXTS[0])
    nerith.open(tmp_path / "first", readonly=False).close()
    assert file_bytes(tmp_path / "bad") == file_bytes(tmp_path / "first")
