"""Labelled corpora and one base per label: what nerith-learn --labels does."""

import errno as _errno
import os
from concurrent.futures import ThreadPoolExecutor
from typing import Iterable, Mapping, Sequence, Union

from ._errors import Error

__all__ = ["build_profiles", "labelled_files", "profiles"]


def _hidden(name):
    return name.startswith(".")


def _check_label(label, where):
    if not isinstance(label, str):
        raise TypeError(f"{where}: a label is a str, not {type(label).__name__}")
    why = None
    if not label:
        why = "is empty"
    elif label in (".", "..") or "/" in label:
        why = "is not a file name"
    elif label.startswith("."):
        why = "starts with '.'"
    elif any(ord(c) < 0x20 or ord(c) == 0x7F for c in label):
        why = "holds a control character"
    if why:
        raise ValueError(f"{where}: the label {label!r} {why}, so it cannot name a base")


def _files_under(directory):
    out = []
    for root, dirs, files in os.walk(directory, followlinks=True):
        dirs[:] = [d for d in dirs if not _hidden(d)]
        out.extend(os.path.join(root, f) for f in files
                   if not _hidden(f) and os.path.isfile(os.path.join(root, f)))
    return sorted(out, key=os.fsencode)


def labelled_files(source: Union[str, "os.PathLike[str]"]) -> tuple[list[str], list[str]]:
    """The texts of a labelled corpus and their labels: (paths, labels).

    source is a directory holding one subdirectory per label (names
    starting with '.' left out), whose files, at any depth, are the label's
    texts; or a file of "label<TAB>path" lines (empty lines skipped). Labels
    come in byte order, a directory's texts in byte order of their paths, a
    list's in the order listed. The same corpus nerith-learn --labels reads.
    Raises ValueError for a label without a text or a line without a tab,
    and OSError when the source cannot be read.
    """
    source = os.fspath(source)
    pairs = []
    if os.path.isdir(source):
        labels = sorted((e.name for e in os.scandir(source)
                         if not _hidden(e.name) and e.is_dir()), key=os.fsencode)
        if not labels:
            raise ValueError(f"the directory {source} holds no labelled subdirectory")
        for label in labels:
            _check_label(label, source)
            texts = _files_under(os.path.join(source, label))
            if not texts:
                raise ValueError(f"the label {label} of {source} has no text")
            pairs.extend((t, label) for t in texts)
    else:
        by_label = {}
        with open(source, "rb") as f:
            for number, raw in enumerate(f.read().split(b"\n"), 1):
                line = os.fsdecode(raw.rstrip(b"\r"))
                if not line:
                    continue
                label, tab, path = line.partition("\t")
                if not tab or not path:
                    raise ValueError(f"{source}, line {number}: not 'label<TAB>path'")
                _check_label(label, f"{source}, line {number}")
                by_label.setdefault(label, []).append(path)
        if not by_label:
            raise ValueError(f"the list {source} names no labelled text")
        for label in sorted(by_label, key=os.fsencode):
            pairs.extend((t, label) for t in by_label[label])
    return [p for p, _ in pairs], [l for _, l in pairs]


def profiles(directory: Union[str, "os.PathLike[str]"]) -> dict[str, str]:
    """The bases in directory, as {label: path}: every NAME.msf there, in byte order."""
    directory = os.fspath(directory)
    names = sorted((n[:-4] for n in os.listdir(directory)
                    if n.endswith(".msf") and len(n) > 4 and not _hidden(n)), key=os.fsencode)
    return {n: os.path.join(directory, n) for n in names}


def _exists(path):
    return os.path.lexists(path + ".msf")


def build_profiles(texts: Mapping[str, Iterable[Union[str, bytes, "os.PathLike[str]"]]],
                   directory: Union[str, "os.PathLike[str]"], *, input: str = "filename",
                   description: Sequence[Union[str, bytes]] = ("", "", "", ""),
                   replace: bool = False, jobs: int = 0) -> dict[str, str]:
    """Builds one base per label, directory/LABEL, and returns {label: path}.

    texts maps each label (a str that can name a file) to its texts, learnt
    in the order given: paths when input is "filename" (the default), the
    texts themselves (str, encoded as UTF-8, or bytes) when it is "content".
    directory is made when it does not exist. A base that exists is refused
    (nerith.Error with errno EEXIST) before anything is learnt, unless
    replace=True. The bases are built at once on up to jobs threads (0: one
    per core); a failure is raised once every base is done, the others
    built. Each base holds the bytes `nerith N` (the description lines
    typed at its prompts) then `nerith A` with the label's texts leave.
    """
    if input not in ("filename", "content"):
        raise ValueError("input is 'filename' or 'content'")
    from . import create
    from . import open as open_base

    directory = os.fspath(directory)
    plan = []
    for label, items in texts.items():
        _check_label(label, "build_profiles")
        if isinstance(items, (str, bytes, os.PathLike)):
            raise TypeError(f"the texts of {label!r} are a list, not one "
                            + ("path" if input == "filename" else "text"))
        items = list(items)
        if not items:
            raise ValueError(f"the label {label!r} has no text")
        plan.append((label, os.path.join(directory, label), items))
    os.makedirs(directory, exist_ok=True)
    if not replace:
        for _, path, _ in plan:
            if _exists(path):
                raise Error(f"the fuzzybase {path} exists (replace=True makes it anew)", _errno.EEXIST)

    # The bases are made one after the other: a name that has no base yet
    # is locked through its directory, which the threads would otherwise
    # take in turn. Then each is learnt on a thread of its own.
    for _, path, _ in plan:
        create(path, description, exist_ok=True).close()

    def build(entry):
        label, path, items = entry
        with open_base(path, readonly=False) as fb:
            if input == "filename":
                fb.learn(items)
            else:
                fb.learn_texts(items)
        return path

    workers = jobs or os.cpu_count() or 1
    with ThreadPoolExecutor(max_workers=max(1, min(workers, len(plan)))) as pool:
        futures = [pool.submit(build, e) for e in plan]
    return {label: f.result() for (label, _, _), f in zip(plan, futures)}
