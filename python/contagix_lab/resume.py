"""Continuing an interrupted run from what it left: the finished rows of its
table and of its journal, checked against the run that continues it."""

from __future__ import annotations

import csv
from pathlib import Path
from typing import Any, Dict, List, Mapping, Sequence, Tuple

from .errors import LabError
from .params import PARAMETER_NAMES, Params

__all__ = ["ResumeMismatch", "check_fixed", "point_index", "read_rows", "finished", "finished_sweep"]


class ResumeMismatch(LabError):
    """The table to resume was made with other settings (exit code 2)."""

    exit_code = 2


def _flag(name: str) -> str:
    return "--" + name.replace("_", "-")


def check_fixed(values: Sequence[Any], points: Sequence[Params], swept: Sequence[str], table: Path) -> None:
    """Refuse, naming the parameter, a row whose fixed parameters are not this run's."""
    for name, value in zip(PARAMETER_NAMES, values):
        if name in swept:
            continue
        mine = getattr(points[0], name)
        if _as(type(mine), value) != mine:
            raise ResumeMismatch("cannot resume {}: it was made with {} {}, this run has {} {}".format(
                table, _flag(name), value, _flag(name), mine))


def point_index(points: Sequence[Params]) -> Dict[Tuple[Any, ...], int]:
    return {p.as_args(): i for i, p in enumerate(points)}


def _as(kind: type, value: Any) -> Any:
    if kind is int:
        try:
            return int(value)
        except (TypeError, ValueError):
            return int(float(value))
    return float(value)


def same_kind(like: Params, values: Sequence[Any]) -> Tuple[Any, ...]:
    """Parameters read back from a table (str, int or float), as the grid's kinds."""
    return tuple(_as(type(getattr(like, n)), v) for n, v in zip(PARAMETER_NAMES, values))


def read_rows(path: Path) -> List[Dict[str, str]]:
    """The whole rows of a CSV table or journal (a torn last line is skipped)."""
    with open(str(path), newline="", encoding="utf-8", errors="replace") as fh:
        text = fh.read()
    if text and not text.endswith("\n"):
        text = text[: text.rfind("\n") + 1]  # the line a kill tore
    reader = csv.DictReader(text.splitlines())
    names = reader.fieldnames or []
    return [row for row in reader if None not in row and len(row) == len(names)]


def finished(rows: Sequence[Mapping[str, Any]], points: Sequence[Params], swept: Sequence[str], table: Path,
             replicates: int) -> Tuple[Dict[Tuple[int, int], Mapping[str, Any]], int]:
    """{(point, replicate): row} of the rows that finished without error and
    belong to this run; and how many other rows were left out."""
    index = point_index(points)
    out: Dict[Tuple[int, int], Mapping[str, Any]] = {}
    other = 0
    for row in rows:
        missing = [n for n in PARAMETER_NAMES + ("replicate", "infected") if n not in row]
        if missing:
            raise ResumeMismatch("cannot resume {}: it is not a table of this command (no column {})".format(
                table, missing[0]))
        values = [row[n] for n in PARAMETER_NAMES]
        check_fixed(values, points, swept, table)
        if row.get("error") or row.get("infected") in (None, ""):
            continue  # a failed run is run again
        i = index.get(same_kind(points[0], values))
        r = int(row["replicate"])
        if i is None or r >= replicates:
            other += 1
            continue
        out[(i, r)] = row
    return out, other


def _table_rows(table: Path) -> List[Dict[str, Any]]:
    if table.suffix.lower() == ".parquet":
        from .columns import read_columns

        cols = read_columns(table)
        names = list(cols)
        return [{n: cols[n][j].item() if hasattr(cols[n][j], "item") else cols[n][j] for n in names}
                for j in range(len(cols[names[0]]) if names else 0)]
    return list(read_rows(table))


def finished_sweep(table: Path, points: Sequence[Params], swept: Sequence[str],
                   replicates: int) -> Tuple[Dict[Tuple[int, int], Dict[str, Any]], int]:
    """The finished runs of a sweep, from its table and its row journal
    (either may be missing), as rows of this sweep's grid; and how many rows
    of other grid points or replicates were left out."""
    from .journal import journal_path

    rows: List[Mapping[str, Any]] = []
    if table.exists():
        rows += _table_rows(table)
    journal = journal_path(table)
    if journal.exists():
        rows += read_rows(journal)
    found, other = finished(rows, points, swept, table, replicates)
    done = {}
    for (i, r), row in found.items():
        seconds = row.get("seconds")
        done[(i, r)] = dict(points[i].as_dict(), replicate=r, infected=int(float(row["infected"])),
                            seconds=float("nan") if seconds is None or seconds == "" else float(seconds), error="")
    return done, other
