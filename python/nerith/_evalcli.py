"""nerith-eval: how well labelled profiles attribute labelled texts."""

import argparse
import os
import sys
import warnings

USAGE_END = """\
PROFILES is a directory of fuzzybases, one per label (as nerith-learn --labels
makes them); TEST and SOURCE are labelled corpora: a directory holding a
subdirectory of texts per label, or a list of 'label<TAB>path' lines.

Prints the accuracy, the confusion matrix (true labels down, predicted across)
and each label's precision, recall and number of texts.

Exit status: 0 when the evaluation was printed, 1 when a file could not be
read or a base failed, 2 for a usage error."""


class _Parser(argparse.ArgumentParser):
    def error(self, message):
        self.exit(2, f"nerith-eval: {message}\nTry 'nerith-eval --help' for more information.\n")


def _parser():
    from . import __version__

    p = _Parser(
        prog="nerith-eval",
        usage="nerith-eval [OPTION]... PROFILES TEST\n       nerith-eval [OPTION]... --folds K SOURCE",
        description="Predict the label of every text of TEST by the nearest base of PROFILES, or "
                    "cross-validate over the labelled texts of SOURCE in K folds, and say how "
                    "well the predictions meet the labels.",
        epilog=USAGE_END, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("operands", nargs="+", metavar="PROFILES TEST | SOURCE", help=argparse.SUPPRESS)
    p.add_argument("-k", "--folds", type=int, metavar="K",
                   help="k-fold cross-validation over SOURCE, stratified by label")
    p.add_argument("--seed", type=int, default=0, help="the seed that draws the folds (default 0)")
    p.add_argument("--by", metavar="NAME", help="the column that orders the bases (default: nerith-rank's)")
    p.add_argument("-j", "--jobs", type=int, default=0, metavar="N",
                   help="threads that learn and rank (default: the number of cores)")
    p.add_argument("--plot", metavar="FILE", help="also draw the confusion matrix into FILE (PNG, SVG, PDF)")
    p.add_argument("--version", action="version", version=f"nerith-eval {__version__}")
    return p


def main(argv=None):
    import nerith

    p = _parser()
    a = p.parse_args(argv)
    if a.folds is not None:
        if len(a.operands) != 1:
            p.error("--folds takes one SOURCE")
        if a.folds < 2:
            p.error("--folds takes a whole number of at least 2")
    elif len(a.operands) != 2:
        p.error("give PROFILES and TEST, or --folds K and SOURCE")
    if a.jobs < 0:
        p.error("--jobs takes 0 or a number of threads")
    try:
        with warnings.catch_warnings(record=True) as caught:
            warnings.simplefilter("always", nerith.BasisWarning)
            if a.folds is not None:
                texts, labels = nerith.labelled_files(a.operands[0])
                if a.folds > len(texts):
                    p.error(f"{a.folds} folds of {len(texts)} texts: some would be empty")
                report = nerith.cross_validate(texts, labels, folds=a.folds, by=a.by, seed=a.seed,
                                               jobs=a.jobs)
            else:
                clf = nerith.Classifier.from_profiles(a.operands[0], by=a.by, jobs=a.jobs)
                texts, truth = nerith.labelled_files(a.operands[1])
                report = nerith.evaluate(truth, clf.predict(texts).tolist(), texts=texts)
        ties = sum(issubclass(w.category, nerith.BasisWarning) for w in caught)
        sys.stdout.write(str(report))
        if ties:
            sys.stdout.write(f"\n{ties} {'text was' if ties == 1 else 'texts were'} predicted without "
                             "a basis: its nearest bases tie\n")
        if a.plot:
            import nerith.plot

            nerith.plot.confusion_matrix(report).figure.savefig(a.plot)
        sys.stdout.flush()
    except (OSError, ValueError, ImportError) as e:
        if isinstance(e, nerith.Error):
            message = (f"{e.filename}: " if e.filename else "") + str(e)
        elif isinstance(e, OSError) and e.strerror:
            message = f"{e.filename}: {e.strerror}" if e.filename else e.strerror
        else:
            message = str(e)
        sys.stderr.write(f"nerith-eval: {message}\n")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
