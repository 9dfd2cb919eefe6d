"""``contagix sweep``: a grid of worlds times replicates, as a tidy table and a plot."""

from __future__ import annotations

import argparse
import sys

from ..errors import LabError
from ..outputs import PLOT_SUFFIXES, TABLE_SUFFIXES, check_output
from ..plots import plot_sweep, save_figure
from ..runner import SweepInterrupted, grid_points, sweep
from ..params import PARAMETER_NAMES
from .common import (
    add_force,
    add_run_flags,
    add_world_flags,
    client_or_none,
    fmt,
    grid_from,
    say,
)

INTERRUPTED = 130


class SweepCommand:
    """Run every combination of the listed parameter values, several times each."""

    help = "run a grid of parameter values and tabulate and plot the infected counts"

    def prepare_parser(self, parser: argparse.ArgumentParser) -> None:
        add_world_flags(parser, lists=True)
        add_run_flags(parser, replicates=10)
        out = parser.add_argument_group("output")
        out.add_argument("--table", "--out", dest="table", metavar="FILE", default=None,
                         help="write one row per run (.csv, or .parquet when pyarrow is installed)")
        out.add_argument("--plot", metavar="FILE", default=None,
                         help="draw the mean infected count against the swept parameter with its "
                              "95%% confidence band (.png or .svg)")
        out.add_argument("--x", metavar="NAME", default=None, choices=PARAMETER_NAMES,
                         help="parameter on the plot's horizontal axis (default: distance when swept, "
                              "else the first swept one in the order of the flags above)")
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
                raise LabError("--x {} is not swept: give {} two or more values".format(
                    x, "--" + x.replace("_", "-")), 2)
            check_output(args.plot, args.force, PLOT_SUFFIXES, "the plot")
        if args.table is not None:
            check_output(args.table, args.force, TABLE_SUFFIXES, "the table")

        interrupted = False
        try:
            result = sweep(grid, args.replicates, workers=args.workers, client=client_or_none(args.dask),
                           progress=args.progress)
        except SweepInterrupted as exc:
            result = exc.result
            interrupted = True

        say("sweep: {} world{} x {} replicate{}, {} of {} runs finished".format(
            len(points), "" if len(points) == 1 else "s", args.replicates,
            "" if args.replicates == 1 else "s", len(result), result.planned))
        shown = swept or ["n_pop"]
        say("  ".join("{:>16}".format(n) for n in shown) + "  {:>5} {:>9} {:>9} {:>9}".format(
            "runs", "mean", "ci_low", "ci_high"))
        for point, s in result.summaries():
            say("  ".join("{:>16}".format(getattr(point, n)) for n in shown) + "  {:>5} {:>9} {:>9} {:>9}".format(
                s.n, fmt(s.mean), fmt(s.ci_low), fmt(s.ci_high)))
        if args.table is not None and len(result):
            say("table: {}".format(result.write(args.table, force=args.force)))
        if interrupted:
            print("contagix sweep: interrupted; kept the {} finished runs of {}".format(
                len(result), result.planned), file=sys.stderr)
            return INTERRUPTED
        if args.plot is not None:
            fig = plot_sweep(result, x=x)
            say("plot: {}".format(save_figure(fig, args.plot, force=args.force)))
        return 0
