"""``contagix run``: replicates of one world and the summary of their counts."""

from __future__ import annotations

import argparse

from ..outputs import TABLE_SUFFIXES, check_output
from ..runner import run
from .common import add_force, add_run_flags, add_world_flags, client_or_none, describe, fmt, say, world_from


class RunCommand:
    """Run one world several times and summarise how many actors got infected."""

    help = "run one world several times and summarise the infected counts"

    def prepare_parser(self, parser: argparse.ArgumentParser) -> None:
        add_world_flags(parser)
        add_run_flags(parser, replicates=20)
        out = parser.add_argument_group("output")
        out.add_argument("--csv", "--out", dest="out", metavar="FILE", default=None,
                         help="write every replicate as a table (.csv, or .parquet with pyarrow)")
        add_force(out)

    def run(self, args: argparse.Namespace) -> int:
        params = world_from(args).checked()
        if args.out is not None:
            check_output(args.out, args.force, TABLE_SUFFIXES, "the table")
        result = run(params, args.replicates, workers=args.workers, client=client_or_none(args.dask),
                     progress=args.progress)
        s = result.summary()
        say("world: {}".format(describe(params)))
        say("replicates: {}   (each 14400 steps)".format(s.n))
        say("infected mean: {}".format(fmt(s.mean)))
        say("infected std: {}".format(fmt(s.std)))
        say("infected 95% interval of the mean: {} .. {}".format(fmt(s.ci_low), fmt(s.ci_high)))
        say("infected min: {}   max: {}".format(s.min, s.max))
        if args.out is not None:
            path = result.write(args.out, force=args.force)
            say("table: {}".format(path))
        return 0
