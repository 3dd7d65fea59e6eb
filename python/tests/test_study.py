"""A study from labelled texts: corpora read as nerith-learn reads them,
one base per label, a classifier in scikit-learn's manner, its evaluation,
and nerith-eval printing what the module computes."""

import errno
import os
import subprocess
import sys
import warnings
from pathlib import Path

import pytest

import nerith
from conftest import EXAMPLE_TEXTS, file_bytes, tool


def lines_of(path):
    return [l for l in path.read_text().splitlines() if l.strip()]


@pytest.fixture(scope="module")
def corpus(tmp_path_factory):
    """The lines of each example text as texts of its own, labelled by the text."""
    root = tmp_path_factory.mktemp("corpus")
    for text in EXAMPLE_TEXTS:
        label = text.stem
        (root / label).mkdir()
        for i, line in enumerate(lines_of(text)):
            (root / label / f"{i:02}.txt").write_text(line + "\n")
    return root


def test_a_labelled_directory_and_a_list_read_alike(corpus, tmp_path):
    (corpus / ".hidden").mkdir(exist_ok=True)
    (corpus / ".hidden" / "x.txt").write_text("not a label\n")
    (corpus / "README").write_text("beside the labels\n")
    (corpus / "ledger" / ".swap").write_text("hidden\n")
    paths, labels = nerith.labelled_files(corpus)
    assert sorted(set(labels)) == ["harbour", "ledger", "orchard"] and labels == sorted(labels)
    assert all(Path(p).parent.name == l and not Path(p).name.startswith(".") for p, l in zip(paths, labels))
    assert len(paths) == sum(len(lines_of(t)) for t in EXAMPLE_TEXTS)
    listing = tmp_path / "list"
    # A list names the labels in any order; each label's texts keep the list's.
    listing.write_bytes(b"".join(f"{l}\t{p}\r\n".encode() for p, l in reversed(list(zip(paths, labels)))))
    lpaths, llabels = nerith.labelled_files(listing)
    assert llabels == labels
    assert lpaths == [p for l in sorted(set(labels)) for p in reversed(paths) if labels[paths.index(p)] == l]


LIST_ERRORS = {
    "no tab": (b"a\tx.txt\njust a path\n", "line 2: not 'label<TAB>path'"),
    "no path": (b"a\t\n", "line 1: not 'label<TAB>path'"),
    "slash": (b"a/b\tx.txt\n", "the label 'a/b' is not a file name"),
    "hidden": (b".a\tx.txt\n", "the label '.a' starts with '.'"),
    "empty": (b"\n\n", "names no labelled text"),
}


@pytest.mark.parametrize("data,message", LIST_ERRORS.values(), ids=LIST_ERRORS.keys())
def test_a_list_that_names_no_base_is_refused(tmp_path, data, message):
    (tmp_path / "list").write_bytes(data)
    with pytest.raises(ValueError, match=message):
        nerith.labelled_files(tmp_path / "list")


def test_a_label_directory_without_texts_is_refused(tmp_path):
    (tmp_path / "a" / "deeper").mkdir(parents=True)
    with pytest.raises(ValueError, match="the label a of .* has no text"):
        nerith.labelled_files(tmp_path)
    with pytest.raises(FileNotFoundError):
        nerith.labelled_files(tmp_path / "gone")


def run_learn(*args, cwd):
    r = subprocess.run([tool("NERITH_LEARN_BIN"), *map(str, args)], cwd=cwd, capture_output=True)
    assert r.returncode == 0, r.stderr
    return r


@pytest.mark.parametrize("jobs", [1, 0])
def test_build_profiles_stores_what_nerith_learn_stores(corpus, tmp_path, jobs):
    paths, labels = nerith.labelled_files(corpus)
    texts = {}
    for p, l in zip(paths, labels):
        texts.setdefault(l, []).append(p)
    made = nerith.build_profiles(texts, tmp_path / "module", jobs=jobs)
    assert made == {l: str(tmp_path / "module" / l) for l in texts}
    # The module stores empty description lines as N stores lines typed empty.
    run_learn("-d", "", "-d", "", "-d", "", "-d", "", "--labels", corpus, tmp_path / "tool", cwd=tmp_path)
    for l in texts:
        assert file_bytes(tmp_path / "module" / l) == file_bytes(tmp_path / "tool" / l), l
    # Texts given as content make the same bases as their files.
    contents = {l: [Path(p).read_bytes() for p in ps] for l, ps in texts.items()}
    nerith.build_profiles(contents, tmp_path / "content", input="content", jobs=jobs)
    for l in texts:
        assert file_bytes(tmp_path / "content" / l) == file_bytes(tmp_path / "module" / l), l


def test_build_profiles_refuses_what_it_would_replace(tmp_path):
    one = EXAMPLE_TEXTS[0]
    nerith.build_profiles({"a": [one]}, tmp_path)
    before = file_bytes(tmp_path / "a")
    with pytest.raises(nerith.Error, match="exists") as e:
        nerith.build_profiles({"b": [one], "a": [EXAMPLE_TEXTS[1]]}, tmp_path)
    assert e.value.errno == errno.EEXIST
    assert not (tmp_path / "b.msf").exists() and file_bytes(tmp_path / "a") == before
    nerith.build_profiles({"a": [EXAMPLE_TEXTS[1]]}, tmp_path, replace=True)
    assert file_bytes(tmp_path / "a") != before
    for bad, error in (({"a": str(one)}, TypeError), ({"a": []}, ValueError), ({"../a": [one]}, ValueError),
                       ({1: [one]}, TypeError)):
        with pytest.raises(error):
            nerith.build_profiles(bad, tmp_path / "bad", replace=True)
    # A text that cannot be read fails its base only; the others are built.
    with pytest.raises(nerith.Error) as e:
        nerith.build_profiles({"x": [tmp_path / "gone.txt"], "y": [one]}, tmp_path / "some")
    assert e.value.errno == errno.ENOENT and (tmp_path / "some" / "y.msf").exists()


def split(corpus):
    """Every third line of each text held out for testing."""
    paths, labels = nerith.labelled_files(corpus)
    train = [(p, l) for i, (p, l) in enumerate(zip(paths, labels)) if i % 3]
    test = [(p, l) for i, (p, l) in enumerate(zip(paths, labels)) if not i % 3]
    return [p for p, _ in train], [l for _, l in train], [p for p, _ in test], [l for _, l in test]


def test_the_classifier_predicts_the_nearest_base_of_the_ranking(corpus, tmp_path):
    X, y, T, truth = split(corpus)
    clf = nerith.Classifier(tmp_path / "profiles").fit(X, y)
    assert list(clf.classes_) == ["harbour", "ledger", "orchard"]
    assert nerith.profiles(tmp_path / "profiles") == dict(zip(clf.classes_, clf.bases_))
    rows = nerith.rank(clf.bases_, T)
    nearest = [Path(r["base"]).name for r in rows if r["rank"] == 1]
    predicted = clf.predict(T)
    assert list(predicted) == nearest
    p = clf.predict_proba(T)
    assert p.shape == (len(T), 3)
    assert all(abs(sum(row) - 1) < 1e-12 for row in p)
    assert [clf.classes_[row.argmax()] for row in p] == nearest
    assert clf.score(T, truth) == sum(a == b for a, b in zip(predicted, truth)) / len(T)
    # The same texts as content are classified alike.
    content = nerith.Classifier(tmp_path / "by-content", input="content").fit(
        [Path(x).read_text() for x in X], y)
    assert list(content.predict([Path(t).read_bytes() for t in T])) == nearest
    # from_profiles takes bases that exist, as nerith-learn --labels leaves them.
    again = nerith.Classifier.from_profiles(tmp_path / "profiles")
    assert list(again.predict(T)) == nearest
    # A refit replaces the bases; labels that cannot name a file get names of their own.
    clf.fit(X, [{"harbour": 0, "ledger": 1, "orchard": 2}[l] for l in y])
    assert list(clf.classes_) == [0, 1, 2] and list(clf.predict(T)) == [
        {"harbour": 0, "ledger": 1, "orchard": 2}[n] for n in nearest]
    assert list(nerith.profiles(tmp_path / "profiles")) == ["0", "1", "2"]
    odd = nerith.Classifier(tmp_path / "odd").fit(X, [f"the {l}/x" for l in y])
    assert [Path(b).name for b in odd.bases_] == ["class-0", "class-1", "class-2"]


def test_a_tie_at_the_top_is_warned_of(corpus, tmp_path):
    X, y, _, _ = split(corpus)
    clf = nerith.Classifier(input="content").fit([Path(x).read_text() for x in X], y)
    with pytest.warns(nerith.BasisWarning, match="text 0: the nearest bases tie"):
        clf.predict([""])
    assert clf.predict_proba([""]).tolist() == [[1 / 3] * 3]
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        clf.predict([Path(X[0]).read_text()])


def test_misuse_of_the_classifier(tmp_path):
    clf = nerith.Classifier(tmp_path)
    with pytest.raises(Exception, match="not fitted"):
        clf.predict(["x"])
    with pytest.raises(ValueError, match="2 texts but 1 labels"):
        clf.fit(["a", "b"], ["x"])
    with pytest.raises(ValueError, match="input is"):
        nerith.Classifier(input="text").fit([EXAMPLE_TEXTS[0]], ["a"])


def test_scikit_learn_takes_it(corpus):
    sklearn = pytest.importorskip("sklearn")
    from sklearn.base import clone
    from sklearn.model_selection import GridSearchCV, StratifiedKFold, cross_val_score
    from sklearn.pipeline import make_pipeline

    X, y, T, truth = split(corpus)
    clf = nerith.Classifier(by="l3")
    assert clone(clf).get_params() == {"directory": None, "by": "l3", "input": "filename", "jobs": 0}
    scores = cross_val_score(clf, X + T, y + truth, cv=StratifiedKFold(3))
    assert len(scores) == 3 and all(0 <= s <= 1 for s in scores)
    pipe = make_pipeline(nerith.Classifier()).fit(X, y)
    assert list(pipe.predict(T)) == list(nerith.Classifier().fit(X, y).predict(T))
    search = GridSearchCV(nerith.Classifier(), {"by": ["l3", "blend"]}, cv=3).fit(X, y)
    assert search.best_params_["by"] in ("l3", "blend")
    assert sklearn.base.is_classifier(clf)


def test_evaluate_counts_as_the_definitions_say():
    truth = ["a", "a", "a", "b", "b", "c"]
    guess = ["a", "b", "a", "b", "a", "a"]
    e = nerith.evaluate(truth, guess)
    assert e.classes == ["a", "b", "c"]
    assert e.confusion == [[2, 1, 0], [1, 1, 0], [1, 0, 0]]
    assert e.accuracy == 3 / 6
    assert e.precision == {"a": 2 / 4, "b": 1 / 2, "c": None}
    assert e.recall == {"a": 2 / 3, "b": 1 / 2, "c": 0.0}
    assert e.support == {"a": 3, "b": 2, "c": 1}
    assert str(e) == (
        "accuracy 0.500 (3 of 6 texts)\n"
        "\n"
        "true \\ predicted  a  b  c\n"
        "a                 2  1  0\n"
        "b                 1  1  0\n"
        "c                 1  0  0\n"
        "\n"
        "class             precision  recall  texts\n"
        "a                     0.500   0.667      3\n"
        "b                     0.500   0.500      2\n"
        "c                         -   0.000      1\n")
    frame = e.frame()
    assert list(frame.index) == ["a", "b", "c"] and list(frame["support"]) == [3, 2, 1]
    with pytest.raises(ValueError):
        nerith.evaluate(["a"], [])
    with pytest.raises(ValueError):
        nerith.evaluate([], [])


def test_cross_validation_holds_each_text_out_once(corpus, tmp_path):
    paths, labels = nerith.labelled_files(corpus)
    e = nerith.cross_validate(paths, labels, folds=3, directory=tmp_path)
    assert e.texts == paths and e.truth == labels and len(e.folds) == 3
    assert nerith.cross_validate(paths, labels, folds=3).predicted == e.predicted
    # Each fold held out a third of every label: the folds' sizes agree.
    from nerith._evaluate import _folds
    folds = _folds(labels, 3, 0)
    assert sorted(i for f in folds for i in f) == list(range(len(paths)))
    for label in set(labels):
        counts = [sum(labels[i] == label for i in f) for f in folds]
        assert max(counts) - min(counts) <= 1
    for bad in (1, 2.0, len(paths) + 1):
        with pytest.raises(ValueError):
            nerith.cross_validate(paths, labels, folds=bad)


def run_eval(*args, cwd):
    return subprocess.run([sys.executable, tool("NERITH_EVAL_BIN"), *map(str, args)], cwd=cwd,
                          capture_output=True, text=True)


def test_nerith_eval_prints_the_modules_evaluation(corpus, tmp_path):
    X, y, T, truth = split(corpus)
    train, test = tmp_path / "train.list", tmp_path / "test.list"
    train.write_text("".join(f"{l}\t{p}\n" for p, l in zip(X, y)))
    test.write_text("".join(f"{l}\t{p}\n" for p, l in zip(T, truth)))
    run_learn("--labels", train, tmp_path / "profiles", cwd=tmp_path)
    r = run_eval("profiles", test, "--plot", "c.png", cwd=tmp_path)
    assert r.returncode == 0, r.stderr
    clf = nerith.Classifier.from_profiles(tmp_path / "profiles")
    assert r.stdout == str(nerith.evaluate(truth, clf.predict(T).tolist())) and r.stderr == ""
    assert (tmp_path / "c.png").read_bytes()[:8] == b"\x89PNG\r\n\x1a\n"
    paths, labels = nerith.labelled_files(corpus)
    r = run_eval("--folds", "3", "--seed", "4", corpus, cwd=tmp_path)
    assert r.returncode == 0, r.stderr
    assert r.stdout == str(nerith.cross_validate(paths, labels, folds=3, seed=4))


EVAL_ERRORS = {
    "no operand": ([], 2, "nerith-eval: the following arguments are required: PROFILES TEST | SOURCE\n"),
    "one operand": (["p"], 2, "nerith-eval: give PROFILES and TEST, or --folds K and SOURCE\n"),
    "folds of two": (["-k", "3", "a", "b"], 2, "nerith-eval: --folds takes one SOURCE\n"),
    "one fold": (["-k", "1", "a"], 2, "nerith-eval: --folds takes a whole number of at least 2\n"),
    "no profiles": (["gone", "gone"], 1, "nerith-eval: gone: No such file or directory\n"),
}


@pytest.mark.parametrize("args,code,err", EVAL_ERRORS.values(), ids=EVAL_ERRORS.keys())
def test_nerith_eval_refusals(tmp_path, args, code, err):
    r = run_eval(*args, cwd=tmp_path)
    assert r.returncode == code
    try_help = "Try 'nerith-eval --help' for more information.\n" if code == 2 else ""
    assert (r.stdout, r.stderr) == ("", err + try_help)


def test_nerith_eval_help_and_version(tmp_path):
    r = run_eval("--help", cwd=tmp_path)
    assert r.returncode == 0 and r.stdout.startswith("usage: nerith-eval [OPTION]... PROFILES TEST\n")
    r = run_eval("--version", cwd=tmp_path)
    assert (r.returncode, r.stdout) == (0, f"nerith-eval {nerith.__version__}\n")
