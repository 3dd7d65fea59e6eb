"""Nothing is printed unless asked; progress=True draws a bar on stderr."""

import pytest

import nerith
from conftest import EXAMPLES, copy_base


@pytest.fixture
def base(learnt, tmp_path):
    return copy_base(learnt, tmp_path)


def work(path, progress):
    with nerith.open(path, readonly=False, progress=progress) as fb:
        fb.learn(EXAMPLES / "harbour.txt")
        fb.compare(EXAMPLES / "ledger.txt")
        fb.learn_text(b"a few more words\n")
        fb.sort()
        fb.mark_below(0.1)
        fb.purge()
        fb.stats


def test_silent_by_default(base, capfd):
    work(base, progress=False)
    assert capfd.readouterr() == ("", "")


def test_progress_draws_a_bar_on_stderr(base, capfd):
    work(base, progress=True)
    out, err = capfd.readouterr()
    assert out == ""
    drawings = err.split("\r")[1:]
    assert drawings, err
    finals = [d for d in drawings if d.endswith("\n")]
    # One bar per pass over a text file (one learnt, one compared), each
    # ending with a line end at 100%.
    assert len(finals) == 2
    assert all(d.rstrip("\n").endswith("100%") and d.startswith(base.name) for d in finals)


def test_progress_of_a_run_goes_through_sys_stderr(base, capsys):
    # A notebook replaces sys.stderr; the bar must go where it points.
    work(base, progress=True)
    assert "100%\n" in capsys.readouterr().err


@pytest.mark.skipif(not hasattr(nerith, "rank"), reason="built without the ranking library")
@pytest.mark.parametrize("progress", [False, True], ids=["quiet", "progress"])
def test_rank_draws_only_when_asked(base, text_files, capfd, progress):
    texts = [str(p) for p in text_files.values()]
    nerith.rank([base], texts, progress=progress)
    out, err = capfd.readouterr()
    assert out == ""
    if progress:
        assert err.startswith("\r") and err.endswith("| 100%\n")
        assert all(d.startswith("nerith rank |") for d in err.split("\r")[1:])
    else:
        assert err == ""
