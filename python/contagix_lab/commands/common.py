"""Flags and helpers shared by the subcommands."""

from __future__ import annotations

import argparse
import sys
from typing import Any, Callable, Dict, NoReturn, Optional

from ..errors import LabError, ParameterError
from ..params import DEFAULT, PARAMETERS, Params, check_replicates, parse_list, parse_value
from ..runner import default_workers


class LabArgumentParser(argparse.ArgumentParser):
    """An ArgumentParser whose errors become LabError (one line, exit code 2)."""

    def error(self, message: str) -> "NoReturn":
        raise LabError("{}: error: {} (see {} --help)".format(self.prog, message, self.prog), exit_code=2)


class LabHelpFormatter(argparse.RawDescriptionHelpFormatter):
    """--help as the parsers write it, plus what this machine makes of a flag's rule.

    A help text states the rule ("one per core"); the machine's figure is added
    here, when --help is printed, so that the reference generated from the
    parsers stays true on every machine.
    """

    def _get_help_string(self, action: argparse.Action) -> Optional[str]:
        text = super()._get_help_string(action)
        fact = getattr(action, "machine_fact", None)
        found = fact() if fact is not None else None
        return "{} [{}]".format(text, found) if text and found else text


def machine_fact(action: argparse.Action, fact: Callable[[], Optional[str]]) -> argparse.Action:
    """Give ``action`` a note for --help only; ``fact`` runs when the help is printed (None: no note)."""
    setattr(action, "machine_fact", fact)
    return action


def cores_here() -> str:
    return "{} on this machine".format(default_workers())


def add_workers(parser: Any, what: str) -> None:
    """--workers: how many local worker processes; the default depends on the machine."""
    machine_fact(parser.add_argument("--workers", type=positive_int, default=None, metavar="N",
                                     help=what + " (default: one per core this process may use)"), cores_here)


def flag(name: str) -> str:
    return "--" + name.replace("_", "-")


def add_world_flags(parser: argparse.ArgumentParser, lists: bool = False) -> None:
    """The eight parameter flags, named like the module's parameters.

    With ``lists`` each flag takes a comma-separated list of values (a sweep).
    """
    group = parser.add_argument_group(
        "world", "the world's parameters (defaults: the default scenario)"
        + ("; each takes one value or a comma-separated list such as 0,1,2,4" if lists else "")
    )
    for info in PARAMETERS:
        kind = "whole number" if info.kind is int else "number"
        group.add_argument(
            flag(info.name),
            dest=info.name,
            metavar="LIST" if lists else ("N" if info.kind is int else "X"),
            default=None,
            help="{} [{}, {}; default {}]".format(info.help, kind, info.unit, getattr(DEFAULT, info.name)),
        )


def world_from(args: argparse.Namespace) -> Params:
    """The Params given by single-valued world flags (unchecked)."""
    values: Dict[str, Any] = {}
    for info in PARAMETERS:
        text = getattr(args, info.name)
        if text is not None:
            values[info.name] = parse_value(info.name, text)
    return DEFAULT.replace(**values)


def grid_from(args: argparse.Namespace) -> Dict[str, Any]:
    """{name: values} for every world flag given as a list."""
    grid: Dict[str, Any] = {}
    for info in PARAMETERS:
        text = getattr(args, info.name)
        if text is not None:
            grid[info.name] = parse_list(info.name, text)
    return grid


def _whole_number(text: str, least: int) -> int:
    try:
        value = int(text, 10)
    except ValueError:
        raise argparse.ArgumentTypeError("expected a whole number, got {!r}".format(text)) from None
    if value < least:
        raise argparse.ArgumentTypeError(
            ("must be 0 or more, got {}" if least == 0 else "must be at least {1}, got {0}").format(value, least))
    return value


def positive_int(text: str) -> int:
    return _whole_number(text, 1)


def nonnegative_int(text: str) -> int:
    return _whole_number(text, 0)


def replicates_count(text: str) -> int:
    """--replicates: at least 1, and few enough that their bookkeeping fits in memory."""
    value = positive_int(text)
    try:
        return check_replicates(value)
    except ParameterError as exc:
        raise argparse.ArgumentTypeError(exc.message) from None


def add_run_flags(parser: argparse.ArgumentParser, replicates: int) -> None:
    group = parser.add_argument_group("execution")
    group.add_argument("--replicates", type=replicates_count, default=replicates, metavar="N",
                       help="independent runs of each world (default {})".format(replicates))
    add_workers(group, "local worker processes, one run at a time each; 1 runs in this process")
    group.add_argument("--dask", metavar="ADDRESS", default=None,
                       help="run on a Dask distributed cluster instead, e.g. tcp://host:8786")
    add_progress(group)


def add_progress(parser) -> None:
    """--progress / --no-progress; left unset, bars show only on a terminal."""
    parser.add_argument("--progress", dest="progress", action="store_true", default=None,
                        help="always show progress bars (default: only on a terminal)")
    parser.add_argument("--no-progress", dest="progress", action="store_false", default=None,
                        help="never show progress bars")


def add_force(parser: "argparse._ActionsContainer") -> None:  # a parser or one of its groups
    parser.add_argument("--force", action="store_true",
                        help="overwrite output files that exist (without it, an existing output ends the "
                             "command before any run)")


def say(text: str = "") -> None:
    print(text, file=sys.stdout, flush=True)


def describe(params: Params) -> str:
    return " ".join("{}={}".format(flag(name)[2:], value) for name, value in params.as_dict().items())


def fmt(value: float, digits: int = 2) -> str:
    if value != value:  # NaN
        return "n/a"
    return "{:.{}f}".format(value, digits)


def client_or_none(address: Optional[str]) -> Optional[str]:
    """The --dask address, checked: tcp://HOST:PORT, or one line saying why not."""
    if address is None:
        return None
    scheme, sep, rest = address.partition("://")
    scheme = scheme.lower()
    if scheme in ("tls", "wss"):
        raise LabError("--dask {}: a {}:// scheduler needs TLS certificates, which the command line cannot "
                       "take; use a tcp:// address, or the Python API with distributed.Client(address, "
                       "security=...) as client=".format(address, scheme), 2)
    if scheme == "ucx":
        raise LabError("--dask {}: ucx:// needs UCX and its Dask setup, which the command line does not "
                       "do; use a tcp:// address, or the Python API with a distributed.Client as "
                       "client=".format(address), 2)
    host, colon, port = rest.rpartition(":")
    if not sep or scheme != "tcp" or not colon or not host or not port.isdigit() or not 0 < int(port) < 65536:
        raise LabError("--dask expects a scheduler address such as tcp://host:8786, got {!r}".format(address), 2)
    return address
