"""Errors of the toolkit.

Every error that the command line reports carries its exit code, so that
``main`` can print one line and return the code without a traceback.
"""

from __future__ import annotations

import re
from typing import Any, Iterable, Optional, Tuple

__all__ = ["LabError", "ParameterError", "OutputExistsError", "SimulationFailed", "ExecutionError"]


class LabError(Exception):
    """An error with a message meant for the user and a process exit code."""

    exit_code = 1

    def __init__(self, message: str, exit_code: "int | None" = None) -> None:
        super().__init__(message)
        if exit_code is not None:
            self.exit_code = exit_code

    @property
    def message(self) -> str:
        return str(self.args[0]) if self.args else ""


class ParameterError(LabError, ValueError):
    """A parameter value that cannot describe a world (bad input: exit code 2).

    The message names Python parameters (``n_pop must be 0 or more``);
    ``parameter`` is the one at fault and ``mentions`` the others the message
    names, so that the command line can say flags instead (``flag_message``).
    """

    exit_code = 2

    def __init__(self, message: str, exit_code: "int | None" = None, *, parameter: Optional[str] = None,
                 mentions: Iterable[str] = ()) -> None:
        super().__init__(message, exit_code)
        self.parameter = parameter
        self.mentions: Tuple[str, ...] = tuple(mentions)

    def flag_message(self) -> str:
        """The message with each parameter it names written as its command-line flag."""
        head, sep, tail = self.message.partition(", got ")  # leave the offending value as given
        names = ([self.parameter] if self.parameter else []) + list(self.mentions)
        for name in sorted(set(names), key=len, reverse=True):
            head = re.sub(r"(?<![\w-]){}(?![\w-])".format(re.escape(name)), flag_of(name), head)
        return head + sep + tail


def flag_of(name: str) -> str:
    """The command-line flag of a parameter: n_pop -> --n-pop."""
    return "--" + name.replace("_", "-")


class OutputExistsError(LabError, FileExistsError):
    """An output file exists already and overwriting was not asked for."""

    exit_code = 2

    def __init__(self, path: object) -> None:
        super().__init__(
            "File already exists, will not overwrite without --force: {}".format(path)
        )
        self.path = path


class SimulationFailed(LabError, RuntimeError):
    """The extension module reported a failure while running a world; from
    :func:`run`, ``result`` holds the replicates that finished."""

    exit_code = 1
    result: Any = None


class ExecutionError(LabError):
    """The runs could not all be carried out (workers would not start, the
    cluster went away, an output could not be written); ``result`` holds the
    runs that finished, when there are any."""

    exit_code = 1
    result: Any = None  # a RunResult, SweepResult or CurvesResult
