"""Tables held as columns (NumPy arrays), written with their provenance.

Curves make long tables (a row per sampled step of every run), so they are
written column by column instead of row by row. Like every table of the
toolkit, a file is written under a temporary name and renamed, so a reader
never sees half of one; a CSV's provenance sidecar is renamed first, so a
table is never without its record.
"""

from __future__ import annotations

import csv
import os
from pathlib import Path
from typing import Any, Dict, Mapping, Optional, Sequence

import numpy as np

from .outputs import TABLE_SUFFIXES, PathLike, check_output, temporary_name
from .provenance import KEY, sidecar_path, to_json

__all__ = ["write_columns", "read_columns"]


def _text(column: np.ndarray) -> Sequence[str]:
    if column.dtype.kind == "f":
        return [repr(float(v)) for v in column]
    return [str(v) for v in column.tolist()]


def write_columns(columns: Mapping[str, np.ndarray], path: PathLike, provenance: Optional[Mapping[str, Any]],
                  force: bool = False, checked: bool = False) -> Path:
    """Write equal-length columns as CSV or Parquet (by suffix)."""
    out = Path(path) if checked else check_output(path, force, TABLE_SUFFIXES, "the table")
    names = list(columns)
    tmp = temporary_name(out)
    side = sidecar_path(out)
    side_tmp = temporary_name(side)
    try:
        if out.suffix.lower() == ".csv":
            texts = [_text(np.asarray(columns[n])) for n in names]
            with open(str(tmp), "w", newline="", encoding="utf-8") as fh:
                writer = csv.writer(fh)
                writer.writerow(names)
                writer.writerows(zip(*texts))
            if provenance is not None:
                side_tmp.write_text(to_json(provenance) + "\n", encoding="utf-8")
                os.replace(str(side_tmp), str(side))
        else:
            import pyarrow as pa
            import pyarrow.parquet as pq

            table = pa.table({n: np.asarray(columns[n]) for n in names})
            if provenance is not None:
                table = table.replace_schema_metadata({KEY: to_json(provenance)})
            pq.write_table(table, str(tmp))
        os.replace(str(tmp), str(out))
    finally:
        for leftover in (tmp, side_tmp):
            if leftover.exists():
                leftover.unlink()
    return out


def read_columns(path: PathLike) -> Dict[str, np.ndarray]:
    """A table written by the toolkit (CSV or Parquet) as NumPy columns;
    numbers come back as int64 or float64."""
    p = Path(path)
    if p.suffix.lower() == ".parquet":
        import pyarrow.parquet as pq

        table = pq.read_table(str(p))
        return {n: table.column(n).to_numpy() for n in table.column_names}
    with open(str(p), newline="", encoding="utf-8") as fh:
        reader = csv.reader(fh)
        names = next(reader, None)
        if names is None:
            return {}
        rows = [row for row in reader if len(row) == len(names)]
    out: Dict[str, np.ndarray] = {}
    for j, name in enumerate(names):
        values = [row[j] for row in rows]
        try:
            out[name] = np.array([int(v) for v in values], dtype=np.int64)
        except ValueError:
            try:
                out[name] = np.array([float(v) for v in values], dtype=float)
            except ValueError:
                out[name] = np.array(values, dtype=object)
    return out
