"""How ``run`` and ``sweep`` keep their rows: the table checked and locked
before the first run, each row journaled as it finishes, the end reported
in one line per problem."""

from __future__ import annotations

import sys
from pathlib import Path
from typing import Any, Callable, List, Mapping, Optional, Tuple, Type, Union

from ..errors import LabError
from ..journal import RowJournal
from ..outputs import TABLE_SUFFIXES, check_output
from ..runner import SWEEP_COLUMNS, RunInterrupted, SweepInterrupted
from .common import say

INTERRUPTED = 130


class TableRecord:
    """The table a command will write, and the journal of its rows meanwhile."""

    def __init__(self, path: str, force: bool) -> None:
        self.force = force
        self.out = check_output(path, force, TABLE_SUFFIXES, "the table")
        self.journal = RowJournal.open(self.out, SWEEP_COLUMNS, force)

    def append(self, row: Mapping[str, Any]) -> None:
        self.journal.append(row)

    def finish(self, write: Callable[[Path, bool], Path], problems: List[str]) -> bool:
        """Write the table and say where it is. When it cannot be written, the
        line saying where the rows are joins ``problems`` and the answer is False."""
        try:
            path = write(self.out, self.force)
        except (LabError, OSError) as exc:
            self.journal.close(remove=False)
            kept = " (the {} finished runs are kept in {})".format(self.journal.rows, self.journal.path) \
                if self.journal.rows else ""
            problems.append("{}{}".format(getattr(exc, "message", None) or exc, kept))
            return False
        self.journal.close(remove=True)
        say("table: {}".format(path))
        return True

    def abandon(self) -> None:
        """The command ended before the table could be written: keep any rows in the journal."""
        self.journal.close(remove=self.journal.rows == 0)


def carry_out(call: Callable[[], Any], interrupted: Union[Type[RunInterrupted], Type[SweepInterrupted]]
              ) -> Tuple[Any, int, Optional[str]]:
    """Run ``call``; return (result, exit code, why it stopped early or None).

    Ctrl-C (``interrupted``) and execution errors that carry the finished
    runs end the call with those runs instead of a traceback.
    """
    try:
        return call(), 0, None
    except interrupted as exc:
        return exc.result, INTERRUPTED, "interrupted"
    except LabError as exc:  # ExecutionError, or SimulationFailed of run
        result = getattr(exc, "result", None)
        if result is None:
            raise
        return result, exc.exit_code, exc.message


def report(command: str, lines: List[str]) -> None:
    for line in lines:
        print("contagix {}: {}".format(command, line), file=sys.stderr, flush=True)


def failure_line(failures: List[Mapping[str, Any]], planned: int, describe: Callable[[Mapping[str, Any]], str],
                 where: str) -> str:
    first = failures[0]
    return "{} of {} runs failed{}; the first: {} ({})".format(
        len(failures), planned, where, first["error"], describe(first))
