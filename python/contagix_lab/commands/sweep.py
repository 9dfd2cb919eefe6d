"""``contagix sweep``: a grid of worlds times replicates, as a tidy table and a plot."""

from __future__ import annotations

import argparse
from pathlib import Path
from typing import Any, List, Mapping

from ..curve_plots import save_plot
from ..errors import LabError
from ..outputs import PLOT_SUFFIXES, TABLE_SUFFIXES, check_output
from ..plots import plot_sweep
from ..resume import finished_sweep
from ..runner import SweepInterrupted, grid_points, sweep
from ..params import PARAMETER_NAMES
from .common import (
    add_force,
    add_run_flags,
    add_world_flags,
    client_or_none,
    flag,
    fmt,
    grid_from,
    say,
)
from .recording import TableRecord, carry_out, failure_line, report


class SweepCommand:
    """Run every combination of the listed parameter values, several times each."""

    help = "run a grid of parameter values and tabulate and plot the infected counts"

    def prepare_parser(self, parser: argparse.ArgumentParser) -> None:
        add_world_flags(parser, lists=True)
        add_run_flags(parser, replicates=10)
        out = parser.add_argument_group("output")
        out.add_argument("--table", "--out", dest="table", metavar="FILE", default=None,
                         help="write one row per run (.csv, or .parquet when pyarrow is installed); "
                              "rows are kept in FILE.partial as they finish")
        out.add_argument("--plot", metavar="FILE", default=None,
                         help="draw the mean infected count against the swept parameter with its "
                              "95%% confidence band (.png or .svg)")
        out.add_argument("--x", metavar="NAME", default=None, choices=PARAMETER_NAMES,
                         help="parameter on the plot's horizontal axis (default: distance when swept, "
                              "else the first swept one in the order of the flags above)")
        out.add_argument("--fraction", action="store_true",
                         help="plot the fraction of the healthy population (n_pop - n_spreading) "
                              "instead of counts, so worlds of different sizes compare")
        out.add_argument("--resume", action="store_true",
                         help="continue an interrupted sweep from --table and its journal "
                              "(FILE.partial): run only the missing (grid point, replicate) pairs")
        add_force(out)

    def run(self, args: argparse.Namespace) -> int:
        grid = grid_from(args)
        points, swept = grid_points(grid)
        x = args.x
        if args.plot is not None:
            if x is None and not swept:
                raise LabError("--plot needs a swept parameter: give one flag two or more values, "
                               "e.g. --distance 0,1,2", 2)
            if x is not None and x not in swept:
                raise LabError("--x {} is not swept: give {} two or more values".format(x, flag(x)), 2)
            check_output(args.plot, args.force, PLOT_SUFFIXES, "the plot")
        client = client_or_none(args.dask)
        done = self._resumed(args, points, swept) if args.resume else {}
        record = TableRecord(args.table, args.force or args.resume) if args.table is not None else None
        if record is not None:
            for key in sorted(done):  # the new journal holds them too, should this run be cut short
                record.append(done[key])
        try:
            result, code, stopped = carry_out(lambda: sweep(
                grid, args.replicates, workers=args.workers, client=client, progress=args.progress,
                on_row=record.append if record is not None else None, done=done), SweepInterrupted)
        except BaseException:
            if record is not None:
                record.abandon()
            raise
        problems: List[str] = []
        if stopped is not None and not len(result) and not result.failures:
            if record is not None:
                record.abandon()
            report("sweep", [stopped])
            return code

        say("sweep: {} world{} x {} replicate{}, {} of {} runs finished".format(
            len(points), "" if len(points) == 1 else "s", args.replicates,
            "" if args.replicates == 1 else "s", len(result), result.planned))
        self._summary(result, swept)
        if record is not None and not record.finish(result.write, problems):
            code = code or 1
        if result.failures:
            where = " (their errors are in the table's error column)" if args.table else ""
            problems.append(failure_line(result.failures, result.planned, _world, where))
            code = code or 1
        if stopped is not None:
            problems.append("{}; kept the {} finished runs of {}".format(stopped, len(result), result.planned))
        elif args.plot is not None and len(result):
            fig = plot_sweep(result, x=x, fraction=args.fraction)
            say("plot: {}".format(save_plot(fig, args.plot, result.provenance, force=args.force)))
        report("sweep", problems)
        return code

    @staticmethod
    def _resumed(args: argparse.Namespace, points: Any, swept: List[str]) -> Any:
        """The finished rows of the interrupted sweep that --table names."""
        if args.table is None:
            raise LabError("--resume needs --table: the table (and its journal) to continue", 2)
        check_output(args.table, True, TABLE_SUFFIXES, "the table")
        done, other = finished_sweep(Path(args.table), points, swept, args.replicates)
        say("resume: {} finished run{} kept{}".format(
            len(done), "" if len(done) == 1 else "s",
            "; {} of grid points or replicates outside this sweep left out".format(other) if other else ""))
        return done

    @staticmethod
    def _summary(result: Any, swept: List[str]) -> None:
        shown = list(swept) or ["n_pop"]
        # Grid values are distinct, so a row's values name its point.
        failed = [sum(1 for row in result.failures if all(row[n] == getattr(p, n) for n in PARAMETER_NAMES))
                  for p in result.points]
        extra = any(failed)
        say("  ".join("{:>16}".format(n) for n in shown) + "  {:>5} {:>9} {:>9} {:>9}".format(
            "runs", "mean", "ci_low", "ci_high") + ("  {:>6}".format("failed") if extra else ""))
        for (point, s), k in zip(result.summaries(), failed):
            say("  ".join("{:>16}".format(getattr(point, n)) for n in shown) + "  {:>5} {:>9} {:>9} {:>9}".format(
                s.n, fmt(s.mean), fmt(s.ci_low), fmt(s.ci_high)) + ("  {:>6}".format(k) if extra else ""))


def _world(row: Mapping[str, Any]) -> str:
    return " ".join("{}={}".format(flag(n), row[n]) for n in PARAMETER_NAMES) + " replicate {}".format(
        row["replicate"])
