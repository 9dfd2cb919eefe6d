"""The journal of a curves run, and resuming from it and from a finished table.

While ``contagix curves --table T`` runs, every finished run is appended to
a journal beside T (``.T.journal``) as one JSON line, written by a single
``write`` and flushed to the disk, so a kill (SIGKILL included) or a power
cut loses at most the run being written, whose torn line is skipped. The
first line says how the runs were made (fixed parameters, steps, every).
When the table is written the journal is removed. ``--resume`` reads the
journal and the table (either may be missing) and runs only the missing
(grid point, replicate) pairs.
"""

from __future__ import annotations

import json
import os
from pathlib import Path
from typing import Any, Dict, List, Mapping, Optional, Sequence, Tuple

import numpy as np

from .columns import read_columns
from .errors import LabError
from .params import PARAMETER_NAMES, Params
from .resume import ResumeMismatch, check_fixed, point_index, same_kind

try:
    import fcntl
except ImportError:  # pragma: no cover - not on Windows
    fcntl = None  # type: ignore[assignment]  # no such module there: files go unlocked

__all__ = ["Journal", "journal_path", "load_finished", "ResumeMismatch"]

Runs = Dict[Tuple[int, int], np.ndarray]


def journal_path(table: "os.PathLike[str] | str") -> Path:
    p = Path(table)
    return p.with_name(".{}.journal".format(p.name))


class Journal:
    """Appends finished runs; every line is on the disk when ``add`` returns."""

    def __init__(self, path: Path, header: Mapping[str, Any], runs: Runs, points: Sequence[Params]) -> None:
        self.path = path
        self.points = points
        # The journal itself is replaced below, so another run on the same
        # table is kept out by a lock on a file of its own, taken first.
        self._lock_path = path.with_name(path.name + ".lock")
        self._lock = _lock(self._lock_path, path)
        try:
            self._start(header, runs)
        except BaseException:
            os.close(self._lock)
            raise

    def _start(self, header: Mapping[str, Any], runs: Runs) -> None:
        path = self.path
        tmp = path.with_name(path.name + ".tmp")
        with open(str(tmp), "w", encoding="utf-8") as fh:
            fh.write(json.dumps(dict(header, journal="contagix curves")) + "\n")
            for (i, r), curve in sorted(runs.items()):
                fh.write(self._line(i, r, curve))
            fh.flush()
            os.fsync(fh.fileno())
        os.replace(str(tmp), str(path))
        self._fd = os.open(str(path), os.O_WRONLY | os.O_APPEND)

    def _line(self, i: int, r: int, curve: np.ndarray) -> str:
        return json.dumps({"point": list(self.points[i].as_args()), "replicate": int(r),
                           "infected": [int(v) for v in curve]}) + "\n"

    def add(self, i: int, r: int, curve: np.ndarray) -> None:
        os.write(self._fd, self._line(i, r, curve).encode("utf-8"))
        os.fsync(self._fd)

    def close(self, remove: bool) -> None:
        if self._fd >= 0:
            os.close(self._fd)
            self._fd = -1
        if remove and self.path.exists():
            self.path.unlink()
        if self._lock >= 0:
            if remove and self._lock_path.exists():
                self._lock_path.unlink()
            os.close(self._lock)
            self._lock = -1


def _lock(lock_path: Path, journal: Path) -> int:
    """An exclusive lock beside the journal, or LabError naming the run that holds it."""
    try:
        fd = os.open(str(lock_path), os.O_RDWR | os.O_CREAT | getattr(os, "O_CLOEXEC", 0), 0o666)
    except OSError as exc:
        raise LabError("cannot write in {}: {}".format(lock_path.parent, exc.strerror or exc), 2) from None
    if fcntl is not None:
        try:
            fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
        except BlockingIOError:
            os.close(fd)
            raise LabError("another run is writing the curves of this table (its runs go to {}): wait for it "
                           "to end, or choose another file name".format(journal.name), 2) from None
    return fd


def _read_journal(path: Path) -> Tuple[Optional[Dict[str, Any]], List[Dict[str, Any]]]:
    header = None
    entries = []
    with open(str(path), encoding="utf-8", errors="replace") as fh:
        for number, line in enumerate(fh):
            try:
                item = json.loads(line)
            except ValueError:
                continue  # the line a kill tore
            if number == 0:
                header = item
            elif isinstance(item, dict) and {"point", "replicate", "infected"} <= set(item):
                entries.append(item)
    return header, entries


def _table_entries(table: Path) -> List[Dict[str, Any]]:
    cols = read_columns(table)
    missing = [n for n in PARAMETER_NAMES + ("replicate", "step", "infected") if n not in cols]
    if missing:
        raise ResumeMismatch("cannot resume from {}: it is not a curves table (no column {})".format(
            table, missing[0]))
    n = cols["step"].size
    keys = [tuple(cols[name][j].item() for name in PARAMETER_NAMES) + (int(cols["replicate"][j]),)
            for j in range(n)]
    by_run: Dict[Tuple[Any, ...], Dict[int, int]] = {}
    for j, key in enumerate(keys):
        by_run.setdefault(key, {})[int(cols["step"][j])] = int(cols["infected"][j])
    return [{"point": list(key[:-1]), "replicate": key[-1], "steps": sorted(samples),
             "infected": [samples[s] for s in sorted(samples)]} for key, samples in by_run.items()]


def load_finished(table: Path, points: Sequence[Params], swept: Sequence[str], steps: int,
                  sampled: np.ndarray) -> Tuple[Runs, int]:
    """Finished runs of this grid from the table and its journal, checked
    against this run's settings; and how many runs of other grid points
    were left out. Raises ResumeMismatch naming the first differing setting."""
    entries: List[Dict[str, Any]] = []
    journal = journal_path(table)
    if table.exists():
        entries += _table_entries(table)
    if journal.exists():
        header, more = _read_journal(journal)
        if header is not None:
            for name, value in (("steps", steps), ("every", None)):
                if value is not None and header.get(name, value) != value:
                    raise ResumeMismatch("cannot resume {}: it was made with --{} {}, this run has --{} {}".format(
                        table, name, header[name], name, value))
        entries += more
    index = point_index(points)
    runs: Runs = {}
    other = 0
    for e in entries:
        point = tuple(e["point"])
        check_fixed(point, points, swept, table)
        if "steps" in e and list(e["steps"]) != sampled.tolist():
            last = e["steps"][-1] if e["steps"] else 0
            raise ResumeMismatch("cannot resume {}: its curves are sampled at other steps (--steps {}, "
                                 "--every {}); this run has --steps {} --every {}".format(
                                     table, last, e["steps"][1] if len(e["steps"]) > 1 else last,
                                     steps, int(sampled[1]) if sampled.size > 1 else steps))
        curve = np.asarray(e["infected"], dtype=np.int64)
        if curve.shape != sampled.shape:
            raise ResumeMismatch("cannot resume {}: its runs have {} samples, this run takes {} "
                                 "(other --steps or --every)".format(table, curve.size, sampled.size))
        i = index.get(same_kind(points[0], point))
        if i is None:
            other += 1
            continue
        runs[(i, int(e["replicate"]))] = curve
    return runs, other
