"""The row journal: finished runs written down as they finish, beside the table.

A command that will write ``sweep.csv`` first opens ``sweep.csv.partial``,
takes an exclusive lock on it (so a second run aimed at the same table is
refused before it starts) and appends one CSV line per finished run. Each
line goes to the file at once, so a crash, a kill -9 or a Ctrl-C of the
command keeps it, and the file is synced to the disk at most every
``SYNC_SECONDS`` (and at the end), so a power cut costs at most that much.
When the table has been written in full the journal is removed; whenever
the table could not be written, the journal stays and holds every
finished row.
"""

from __future__ import annotations

import csv
import io
import os
import time
from pathlib import Path
from typing import Any, Mapping, Optional, Sequence

from .errors import LabError
from .outputs import OutputFailed

try:
    import fcntl
except ImportError:  # pragma: no cover - not on Windows
    fcntl = None  # type: ignore[assignment]  # no such module there: files go unlocked

__all__ = ["RowJournal", "journal_path", "SYNC_SECONDS"]

SYNC_SECONDS = 1.0

def journal_path(target: Path) -> Path:
    return target.with_name(target.name + ".partial")


def _line(columns: Sequence[str], row: Mapping[str, Any]) -> bytes:
    buf = io.StringIO()
    csv.writer(buf).writerow(["" if row.get(name) is None else row.get(name) for name in columns])
    return buf.getvalue().encode("utf-8")


class RowJournal:
    """An append-only CSV file of finished rows, locked for one run."""

    def __init__(self, path: Path, fd: int, columns: Sequence[str]) -> None:
        self.path = path
        self.columns = tuple(columns)
        self.rows = 0
        self._fd: Optional[int] = fd
        self._size = 0  # bytes of whole lines written
        self._synced = time.monotonic()

    @classmethod
    def open(cls, target: Path, columns: Sequence[str], force: bool = False) -> "RowJournal":
        """Create and lock the journal of ``target``, or say why this run cannot write there."""
        path = journal_path(target)
        try:
            fd = os.open(str(path), os.O_RDWR | os.O_CREAT | getattr(os, "O_CLOEXEC", 0), 0o666)
        except OSError as exc:
            raise LabError("cannot write in {}: {}".format(path.parent, exc.strerror or exc), 2) from None
        try:
            if fcntl is not None:
                try:
                    fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
                except BlockingIOError:
                    raise LabError("another run is writing {} (its rows go to {}): wait for it to end, "
                                   "or choose another file name".format(target, path.name), 2) from None
            if not force and _has_rows(fd):
                raise LabError("{} holds the rows of an earlier run that did not finish: continue it "
                               "with --resume, move it away, or pass --force to start afresh".format(path), 2)
            journal = cls(path, fd, columns)
            os.ftruncate(fd, 0)
            journal._write(_line(columns, dict(zip(columns, columns))))
            journal.sync()
        except BaseException:
            os.close(fd)
            raise
        return journal

    def append(self, row: Mapping[str, Any]) -> None:
        """Write one finished row; raises OutputFailed when the disk refuses it."""
        self._write(_line(self.columns, row))
        self.rows += 1
        if time.monotonic() - self._synced >= SYNC_SECONDS:
            self.sync()

    def _write(self, data: bytes) -> None:
        assert self._fd is not None, "the journal is closed"
        view = memoryview(data)
        try:
            while view:
                n = os.pwrite(self._fd, view, self._size + len(data) - len(view))
                view = view[n:]
        except OSError as exc:
            # Cut the half line off, so every line the file keeps is whole.
            try:
                os.ftruncate(self._fd, self._size)
            except OSError:
                pass
            raise OutputFailed("cannot write {}: {}; it keeps the {} run{} finished so far".format(
                self.path, exc.strerror or exc, self.rows, "" if self.rows == 1 else "s")) from None
        self._size += len(data)

    def sync(self) -> None:
        if self._fd is not None:
            try:
                os.fsync(self._fd)
            except OSError:  # a file system without fsync: the lines are written all the same
                pass
            self._synced = time.monotonic()

    def close(self, remove: bool) -> None:
        """Release the lock; ``remove`` once the table holds every row."""
        if self._fd is None:
            return
        try:
            if remove:
                try:
                    self.path.unlink()
                except OSError:
                    pass
            else:
                self.sync()
        finally:
            os.close(self._fd)
            self._fd = None


def _has_rows(fd: int) -> bool:
    """Whether a journal left behind holds more than its header line."""
    with os.fdopen(os.dup(fd), "rb") as fh:
        fh.readline()
        return bool(fh.readline().strip())
