"""``contagix curves``: the infected count over time for a grid of worlds times replicates."""

from __future__ import annotations

import argparse
import sys
from pathlib import Path
from typing import List

from ..curve_journal import Journal, journal_path, load_finished
from ..curve_plots import plot_curves, save_plot
from ..curve_runs import DEFAULT_STEPS, CurvesInterrupted, curves, default_every, sample_steps
from ..errors import LabError
from ..outputs import PLOT_SUFFIXES, TABLE_SUFFIXES, check_output
from ..provenance import command_line
from ..runner import grid_points
from .common import (add_force, add_run_flags, add_world_flags, client_or_none, describe, fmt, grid_from,
                     nonnegative_int, positive_int, say)

INTERRUPTED = 130


def _positive_float(text: str) -> float:
    try:
        value = float(text)
    except ValueError:
        raise argparse.ArgumentTypeError("expected a number, got {!r}".format(text)) from None
    if not value > 0 or value == float("inf"):
        raise argparse.ArgumentTypeError("must be a finite number above 0, got {}".format(text))
    return value


class CurvesCommand:
    """Follow the infected count over time for every combination of the listed
    values, several runs each: a tidy long table, per-run measures (final size,
    step of fastest growth, step at half the final size) with their means and
    95% intervals, and a plot of the mean curves with their bands."""

    help = "infected over time for a grid of worlds: table, summaries and a plot of the mean curves"

    def prepare_parser(self, parser: argparse.ArgumentParser) -> None:
        add_world_flags(parser, lists=True)
        add_run_flags(parser, replicates=10)
        group = parser.add_argument_group("curves")
        group.add_argument("--steps", type=nonnegative_int, default=DEFAULT_STEPS, metavar="N",
                           help="steps of every run (default {}, a batch run's)".format(DEFAULT_STEPS))
        group.add_argument("--every", type=positive_int, default=None, metavar="K",
                           help="take the infected count every K steps (default: steps / 1440, "
                                "10 for 14400 steps; step 0 and the last step always)")
        group.add_argument("--precision", type=_positive_float, default=None, metavar="H",
                           help="run replicates in batches of --replicates until the 95%% interval of "
                                "the mean final size has a half-width of at most H actors at every "
                                "grid point (or --max-replicates is reached)")
        group.add_argument("--max-replicates", type=positive_int, default=200, metavar="N",
                           help="most replicates per grid point with --precision (default 200)")
        out = parser.add_argument_group("output")
        out.add_argument("--table", "--out", dest="table", metavar="FILE", default=None,
                         help="the long table: eight parameters, replicate, step, infected "
                              "(.csv with a .json provenance sidecar, or .parquet)")
        out.add_argument("--summary", metavar="FILE", default=None,
                         help="one row per grid point: runs, mean and 95%% interval of each measure")
        out.add_argument("--runs", metavar="FILE", default=None,
                         help="one row per run: final_size, peak_step, half_step")
        out.add_argument("--plot", metavar="FILE", default=None,
                         help="mean infected over time with 95%% bands, one curve per grid point (.png or .svg)")
        out.add_argument("--fraction", action="store_true",
                         help="plot the fraction of the healthy population (n_pop - n_spreading) "
                              "instead of counts, so worlds of different sizes compare")
        out.add_argument("--resume", action="store_true",
                         help="continue an interrupted run from --table and its journal: run only "
                              "the missing (grid point, replicate) pairs")
        add_force(out)

    def run(self, args: argparse.Namespace) -> int:
        grid = grid_from(args)
        points, swept = grid_points(grid)
        every = args.every if args.every is not None else default_every(args.steps)
        table = None
        if args.table is not None:
            table = Path(args.table)
            if args.resume:
                check_output(table, True, TABLE_SUFFIXES, "the table")
            else:
                check_output(table, args.force, TABLE_SUFFIXES, "the table")
                if journal_path(table).exists() and not args.force:
                    raise LabError("{} holds the journal of an unfinished run of {}: continue it with "
                                   "--resume, or start over with --force".format(journal_path(table), table), 2)
        elif args.resume:
            raise LabError("--resume needs --table: the table (and its journal) to continue", 2)
        for path, suffixes, what in ((args.summary, TABLE_SUFFIXES, "the summary table"),
                                     (args.runs, TABLE_SUFFIXES, "the table of runs"),
                                     (args.plot, PLOT_SUFFIXES, "the plot")):
            if path is not None:
                check_output(path, args.force, suffixes, what)

        done = {}
        if args.resume:
            assert table is not None
            found, other = load_finished(table, points, swept, args.steps, sample_steps(args.steps, every))
            limit = args.max_replicates if args.precision is not None else args.replicates
            done = {k: v for k, v in found.items() if k[1] < limit}
            say("resume: {} finished run{} kept{}".format(
                len(done), "" if len(done) == 1 else "s",
                "; {} of grid points or replicates outside this run left out".format(
                    other + len(found) - len(done)) if other + len(found) - len(done) else ""))

        journal = None
        on_run = None
        if table is not None:
            header = {"steps": args.steps, "every": every}
            journal = Journal(journal_path(table), header, done, points)
            on_run = journal.add

        def batch(wide: List[int], planned: List[int]) -> None:
            say("precision: {} grid point{} not there yet, up to {} replicates".format(
                len(wide), "" if len(wide) == 1 else "s", max(planned[i] for i in wide)))

        interrupted = False
        call = command_line() or "contagix curves " + " ".join(sys.argv[1:])
        try:
            result = curves(grid, args.replicates, steps=args.steps, every=every, precision=args.precision,
                            max_replicates=args.max_replicates, workers=args.workers,
                            client=client_or_none(args.dask), progress=args.progress, done=done,
                            on_run=on_run, on_batch=batch if args.precision is not None else None, call=call)
        except CurvesInterrupted as exc:
            result = exc.result
            interrupted = True
        except BaseException:
            if journal is not None:
                journal.close(remove=False)
            raise

        self._report(result, args)
        if table is not None:
            say("table: {}".format(result.write(table, force=True, checked=True)))
            assert journal is not None
            journal.close(remove=result.complete)
        if args.summary is not None and len(result):
            say("summary: {}".format(result.write_summary(args.summary, force=args.force)))
        if args.runs is not None and len(result):
            say("runs: {}".format(result.write_runs(args.runs, force=args.force)))
        if interrupted:
            print("contagix curves: interrupted; kept the {} finished runs{}".format(
                len(result), " (continue with --resume)" if table is not None else ""), file=sys.stderr)
            return INTERRUPTED
        if args.plot is not None:
            fig = plot_curves(result, fraction=args.fraction)
            say("plot: {}".format(save_plot(fig, args.plot, result.provenance, force=args.force)))
        if result.failures:
            (i, r), text = sorted(result.failures.items())[0]
            print("contagix curves: {} run{} failed and {} not in the table{}; the first: replicate {} "
                  "of {}: {}".format(len(result.failures), "" if len(result.failures) == 1 else "s",
                                     "is" if len(result.failures) == 1 else "are",
                                     " (--resume runs them again)" if table is not None else "",
                                     r, describe(result.points[i]), text), file=sys.stderr)
            return 1
        return 0

    @staticmethod
    def _report(result, args) -> None:
        points = len(result.points)
        say("curves: {} world{}, {} steps sampled every {}, {} runs finished".format(
            points, "" if points == 1 else "s", result.steps, result.every, len(result)))
        shown = list(result.swept) or ["n_pop"]
        head = "  ".join("{:>12}".format(n) for n in shown)
        say(head + "  {:>5}  {:>24}  {:>26}  {:>26}".format(
            "runs", "final size [95% CI]", "fastest growth [95% CI]", "half final size [95% CI]"))
        for point, s in result.summaries():
            cells = []
            for name, digits in (("final_size", 1), ("peak_step", 0), ("half_step", 0)):
                m = s[name]
                cells.append("{} [{}, {}]".format(fmt(m.mean, digits), fmt(m.ci_low, digits), fmt(m.ci_high, digits)))
            say("  ".join("{:>12}".format(getattr(point, n)) for n in shown)
                + "  {:>5}  {:>24}  {:>26}  {:>26}".format(s["final_size"].n, *cells))
        say("fastest growth: the step where new infections per step, averaged over 9 samples "
            "({} steps), peak; steps are over the runs that infected anyone".format(9 * result.every))
        if args.precision is not None:
            met = [s["final_size"].half_width <= args.precision for _, s in result.summaries()]
            say("precision {:g}: replicates needed per grid point: {}{}".format(
                args.precision, ", ".join(str(n) for n in result.replicates_done()),
                "" if all(met) else " (not reached at {} point{}: --max-replicates {})".format(
                    met.count(False), "" if met.count(False) == 1 else "s", args.max_replicates)))
