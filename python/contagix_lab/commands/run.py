"""``contagix run``: replicates of one world and the summary of their counts."""

from __future__ import annotations

import argparse
from typing import List

from ..runner import RunInterrupted, run
from .common import add_force, add_run_flags, add_world_flags, client_or_none, describe, fmt, say, world_from
from .recording import TableRecord, carry_out, report


class RunCommand:
    """Run one world several times and summarise how many actors got infected."""

    help = "run one world several times and summarise the infected counts"

    def prepare_parser(self, parser: argparse.ArgumentParser) -> None:
        add_world_flags(parser)
        add_run_flags(parser, replicates=20)
        out = parser.add_argument_group("output")
        out.add_argument("--csv", "--out", dest="out", metavar="FILE", default=None,
                         help="write every replicate as a table (.csv, or .parquet with pyarrow); "
                              "rows are kept in FILE.partial as they finish")
        add_force(out)

    def run(self, args: argparse.Namespace) -> int:
        params = world_from(args).checked()
        client = client_or_none(args.dask)
        record = TableRecord(args.out, args.force) if args.out is not None else None
        try:
            result, code, stopped = carry_out(lambda: run(
                params, args.replicates, workers=args.workers, client=client, progress=args.progress,
                on_row=record.append if record is not None else None), RunInterrupted)
        except BaseException:
            if record is not None:
                record.abandon()
            raise
        if stopped is not None and not len(result) and not result.failures:
            if record is not None:
                record.abandon()
            report("run", [stopped])
            return code
        problems: List[str] = []
        s = result.summary()
        say("world: {}".format(describe(params)))
        say("replicates: {} of {} finished   (each 14400 steps)".format(s.n, result.planned)
            if not result.complete else "replicates: {}   (each 14400 steps)".format(s.n))
        say("infected mean: {}".format(fmt(s.mean)))
        say("infected std: {}".format(fmt(s.std)))
        say("infected 95% interval of the mean: {} .. {}".format(fmt(s.ci_low), fmt(s.ci_high)))
        say("infected min: {}   max: {}".format(s.min, s.max) if s.n else "infected min: n/a   max: n/a")
        if record is not None and not record.finish(result.write, problems):
            code = code or 1
        if stopped is not None:
            if stopped == "interrupted":
                stopped = "interrupted; kept the {} finished replicates of {}".format(len(result), result.planned)
            problems.append(stopped)
        report("run", problems)
        return code
