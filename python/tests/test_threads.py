"""A read-only base used from many threads gives what one thread gives."""

import platform
import subprocess
import sys
import threading
from concurrent.futures import ThreadPoolExecutor

import pytest

import nerith
from conftest import DESCRIPTION, TEXTS, copy_base, file_bytes


@pytest.fixture
def base(learnt, tmp_path):
    return copy_base(learnt, tmp_path)


def jobs(text_files):
    """Every text, by path and in memory, several times over."""
    work = []
    for _ in range(8):
        for name, path in text_files.items():
            work.append(("file", path))
            work.append(("bytes", TEXTS[name]))
    return work


def run(fb, job):
    kind, what = job
    return fb.compare(what) if kind == "file" else fb.compare_text(what)


@pytest.mark.parametrize("workers", [2, 8], ids=["2-threads", "8-threads"])
def test_one_base_shared_by_threads(base, text_files, workers):
    work = jobs(text_files)
    with nerith.open(base) as fb:
        expected = [run(fb, j) for j in work]
        with ThreadPoolExecutor(workers) as pool:
            got = list(pool.map(lambda j: run(fb, j), work))
    assert got == expected


def test_a_base_per_thread(base, text_files):
    work = jobs(text_files)
    with nerith.open(base) as fb:
        expected = [run(fb, j) for j in work]

    def own(job):
        with nerith.open(base) as mine:
            return run(mine, job)

    with ThreadPoolExecutor(6) as pool:
        assert list(pool.map(own, work)) == expected


def test_words_and_stats_alongside_comparisons(base, text_files):
    with nerith.open(base) as fb:
        words, stats = list(fb.words()), fb.stats
        with ThreadPoolExecutor(4) as pool:
            futures = [pool.submit(lambda: (list(fb.words()), fb.stats)) for _ in range(8)]
            futures += [pool.submit(fb.compare, p) for p in text_files.values()]
            for f in futures[:8]:
                assert f.result() == (words, stats)
            for f in futures[8:]:
                f.result()


# The system calls a thread waits in for a file lock (x86-64 numbers).
LOCK_WAITS = {72: "fcntl", 73: "flock"}


def waiting_syscall(thread):
    """The number of the system call the thread is in, or None when it runs."""
    fields = open(f"/proc/self/task/{thread.native_id}/syscall").read().split()
    return int(fields[0]) if fields[0].lstrip("-").isdigit() else None


HOLDER = """
import sys, nerith
fb = nerith.open(sys.argv[1], readonly=False)
print("locked", flush=True)
sys.stdin.readline()
fb.close()
"""


@pytest.mark.skipif(platform.machine() != "x86_64", reason="system call numbers of x86-64")
def test_the_gil_is_released_while_a_call_waits(base):
    # Another process holds the base's exclusive lock, so opening it here
    # waits inside the library. This thread goes on running Python meanwhile
    # (it watches the waiting thread, then lets the holder go): with the GIL
    # held by the waiting call, it could not, and the test would hang.
    holder = subprocess.Popen([sys.executable, "-c", HOLDER, str(base)],
                              stdin=subprocess.PIPE, stdout=subprocess.PIPE)
    try:
        assert holder.stdout.readline() == b"locked\n"
        opened = []
        waiter = threading.Thread(target=lambda: opened.append(nerith.open(base)))
        waiter.start()
        while waiting_syscall(waiter) not in LOCK_WAITS:
            assert waiter.is_alive() and not opened, "the base opened while its lock was held"
        holder.stdin.write(b"go\n")
        holder.stdin.flush()
        waiter.join()
        assert opened and not opened[0].closed
        opened[0].close()
    finally:
        holder.stdin.close()
        assert holder.wait() == 0


def test_closing_waits_for_running_calls(base, text_files):
    fb = nerith.open(base)
    with ThreadPoolExecutor(4) as pool:
        futures = [pool.submit(fb.compare, text_files["harbour"]) for _ in range(16)]
        fb.close()
        for f in futures:
            try:
                f.result()
            except ValueError as e:  # a call that came after the close
                assert "closed" in str(e)
    assert fb.closed


def test_a_writable_base_learnt_from_threads_ends_as_learnt_in_turn(tmp_path):
    # Every thread learns the same texts, so any order of the calls leaves
    # the same bytes: those of learning them one after the other. Calls that
    # ran into each other (no writer lock) would lose counts or tear records.
    texts = [TEXTS["harbour"], TEXTS["new-words"], TEXTS["orchard"]]
    rounds, workers = 4, 6
    with nerith.create(tmp_path / "serial", DESCRIPTION) as fb:
        for _ in range(rounds * workers):
            for t in texts:
                fb.learn_text(t)
    with nerith.create(tmp_path / "threads", DESCRIPTION) as fb:
        def learner(_):
            for _ in range(rounds):
                for t in texts:
                    fb.learn_text(t)

        with ThreadPoolExecutor(workers) as pool:
            list(pool.map(learner, range(workers)))
    assert file_bytes(tmp_path / "threads") == file_bytes(tmp_path / "serial")
