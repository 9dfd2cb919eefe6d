"""Output files: the refuse-to-overwrite rule, the writability probe and the table formats."""

from __future__ import annotations

import csv
import os
from pathlib import Path
from typing import Any, Iterable, Mapping, Optional, Sequence, Union

from .errors import ExecutionError, LabError, OutputExistsError

PathLike = Union[str, "os.PathLike[str]"]

TABLE_SUFFIXES = (".csv", ".parquet")
PLOT_SUFFIXES = (".png", ".svg")
ANIMATION_SUFFIXES = (".gif", ".mp4")


def have_pyarrow() -> bool:
    try:
        import pyarrow  # noqa: F401
        import pyarrow.parquet  # noqa: F401
    except ImportError:
        return False
    return True


def check_output(path: PathLike, force: bool, suffixes: Sequence[str], what: str) -> Path:
    """Check an output path before any work is done; return it as a Path.

    Raises LabError (exit code 2) for an unknown suffix, a missing folder, or an
    existing file when ``force`` is false.
    """
    out = Path(path)
    suffix = out.suffix.lower()
    if suffix not in suffixes:
        raise LabError(
            "cannot tell the format of {} {}: use a name ending in {}".format(
                what, out, " or ".join(suffixes)
            ),
            exit_code=2,
        )
    if suffix == ".parquet" and not have_pyarrow():
        raise LabError(
            "writing Parquet needs pyarrow, which is not installed: pip install pyarrow, "
            "or name the table .csv ({})".format(out),
            exit_code=2,
        )
    if out.is_dir():
        raise LabError("{} is a folder, not a file name: {}".format(what, out), exit_code=2)
    if not out.parent.is_dir():
        raise LabError("the folder for {} does not exist: {}".format(what, out.parent), exit_code=2)
    if out.exists() and not force:
        raise OutputExistsError(out)
    probe_folder(out, what)
    return out


class OutputFailed(ExecutionError):
    """An output could not be written once the runs had begun (disk full, folder gone)."""


def probe_folder(out: Path, what: str) -> None:
    """Write and remove a small file beside ``out``: a read-only folder or a
    full disk is then found before any run, not after the last one."""
    probe = out.with_name(".{}.{}.probe".format(out.name, os.getpid()))
    try:
        fd = os.open(str(probe), os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o600)
        try:
            os.write(fd, b"contagix\n")
            os.fsync(fd)
        finally:
            os.close(fd)
            os.unlink(str(probe))
    except OSError as exc:
        raise LabError("cannot write {} in {}: {}".format(what, out.parent, exc.strerror or exc), 2) from None


def temporary_name(out: Path) -> Path:
    """A hidden name beside ``out`` to write to before renaming."""
    return out.with_name(".{}.{}.tmp".format(out.name, os.getpid()))


def write_table(
    rows: Iterable[Mapping[str, Any]], columns: Sequence[str], path: PathLike, force: bool = False,
    provenance: Optional[Mapping[str, Any]] = None,
) -> Path:
    """Write rows as CSV or Parquet, chosen by the file's suffix.

    The file is written under a temporary name, synced and then renamed, so
    a reader never sees half a table. A write that fails raises OutputFailed.
    A ``provenance`` record goes into the Parquet metadata, or for CSV into a
    JSON sidecar renamed into place first.
    """
    from .provenance import KEY, sidecar_path, to_json

    out = check_output(path, force, TABLE_SUFFIXES, "the table")
    rows = list(rows)
    tmp = temporary_name(out)
    side_tmp = temporary_name(sidecar_path(out))
    try:
        if out.suffix.lower() == ".csv":
            with open(str(tmp), "w", newline="", encoding="utf-8") as fh:
                writer = csv.DictWriter(fh, fieldnames=list(columns), extrasaction="ignore")
                writer.writeheader()
                writer.writerows(rows)
                fh.flush()
                os.fsync(fh.fileno())
            if provenance is not None:
                side_tmp.write_text(to_json(provenance) + "\n", encoding="utf-8")
                os.replace(str(side_tmp), str(sidecar_path(out)))
        else:
            import pyarrow as pa
            import pyarrow.parquet as pq

            table = pa.table({name: [row[name] for row in rows] for name in columns})
            if provenance is not None:
                table = table.replace_schema_metadata({KEY: to_json(provenance)})
            pq.write_table(table, str(tmp))
        os.replace(str(tmp), str(out))
    except OSError as exc:
        raise OutputFailed("cannot write the table {}: {}".format(out, exc.strerror or exc)) from None
    finally:
        for leftover in (tmp, side_tmp):
            if leftover.exists():
                leftover.unlink()
    return out
