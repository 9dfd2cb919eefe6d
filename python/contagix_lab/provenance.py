"""Where a result came from, kept with every file written from it.

A record holds the toolkit's and the module's versions, the parameters (the
fixed ones and every swept value), the replicates, the command line or the
Python call, the date, the Python version and the machine. Tables carry it
as Parquet key-value metadata under the key ``contagix``, or, for CSV, in a
JSON sidecar named like the table plus ``.json``; PNG plots carry it in a
text chunk under the same key. ``read_provenance(path)`` reads any of them back.
"""

from __future__ import annotations

import datetime
import json
import os
import platform
import sys
from pathlib import Path
from typing import Any, Dict, Mapping, Optional, Sequence

__all__ = ["KEY", "make_provenance", "results_provenance", "read_provenance", "sidecar_path", "describe_call"]

KEY = "contagix"


def _module_version() -> Optional[str]:
    try:
        import contagix
    except ImportError:
        return None
    return contagix.version()


def describe_call(function: str, **arguments: Any) -> str:
    """``lab.curves(grid={...}, replicates=10)``, for a record of an API call."""
    shown = ", ".join("{}={!r}".format(k, v) for k, v in arguments.items() if v is not None)
    return "contagix_lab.{}({})".format(function, shown)


def command_line() -> Optional[str]:
    """The command line of this process when it runs the contagix command."""
    argv = list(sys.argv)
    if not argv or not argv[0]:
        return None
    path = os.path.normpath(argv[0])
    if os.path.basename(path) == "contagix" or path.endswith(os.path.join("contagix_lab", "__main__.py")):
        return " ".join(["contagix"] + argv[1:])
    return None


def make_provenance(kind: str, *, fixed: Mapping[str, Any], swept: Mapping[str, Sequence[Any]],
                    replicates: Any, call: str, extra: Optional[Mapping[str, Any]] = None) -> Dict[str, Any]:
    """A provenance record; ``call`` is the command line or the API call."""
    from . import __version__

    record: Dict[str, Any] = {
        "kind": kind,
        "toolkit_version": __version__,
        "module_version": _module_version(),
        "fixed_parameters": dict(fixed),
        "swept_parameters": {k: list(v) for k, v in swept.items()},
        "replicates": replicates,
        "call": call,
        "date": datetime.datetime.now(datetime.timezone.utc).isoformat(timespec="seconds"),
        "python": "{} {}".format(platform.python_implementation(), platform.python_version()),
        "machine": {"node": platform.node(), "system": platform.system(), "release": platform.release(),
                    "architecture": platform.machine(), "cpus": os.cpu_count()},
    }
    if extra:
        record.update(extra)
    return record


def results_provenance(kind: str, points: Sequence[Any], swept: Sequence[str], replicates: Any,
                       call: str, extra: Optional[Mapping[str, Any]] = None) -> Dict[str, Any]:
    """The record of a result over grid points (``Params``): the contagix
    command line when this process runs it, else ``call``."""
    from .params import PARAMETER_NAMES

    fixed = {n: getattr(points[0], n) for n in PARAMETER_NAMES if n not in swept}
    values = {n: sorted({getattr(p, n) for p in points}) for n in swept}
    return make_provenance(kind, fixed=fixed, swept=values, replicates=replicates,
                           call=command_line() or call, extra=extra)


def trajectory_provenance(traj: Any, call: str) -> Dict[str, Any]:
    """The record of one stepwise run (a ``Trajectory``) and its pictures."""
    return make_provenance("trajectory", fixed=traj.params.as_dict(), swept={}, replicates=1,
                           call=command_line() or call,
                           extra={"steps": int(traj.steps[-1]) if len(traj.steps) else 0,
                                  "frames": len(traj.frames)})


def to_json(record: Mapping[str, Any]) -> str:
    return json.dumps(record, sort_keys=False, default=_plain)


def _plain(value: Any) -> Any:
    # NumPy scalars and the like.
    for kind in (int, float):
        try:
            return kind(value)
        except (TypeError, ValueError):
            pass
    return str(value)


def sidecar_path(table: "os.PathLike[str] | str") -> Path:
    """The JSON file beside a CSV table: ``runs.csv`` -> ``runs.csv.json``."""
    p = Path(table)
    return p.with_name(p.name + ".json")


def read_provenance(path: "os.PathLike[str] | str") -> Dict[str, Any]:
    """The provenance record of a table (CSV sidecar or Parquet), a PNG plot or frame, a GIF,
    or an MP4 (read with ffprobe, which comes with ffmpeg)."""
    p = Path(path)
    suffix = p.suffix.lower()
    if suffix == ".csv":
        return json.loads(sidecar_path(p).read_text(encoding="utf-8"))
    if suffix == ".parquet":
        import pyarrow.parquet as pq

        meta = pq.read_schema(str(p)).metadata or {}
        return json.loads(meta[KEY.encode()].decode("utf-8"))
    if suffix == ".png":
        from PIL import Image, PngImagePlugin

        with Image.open(str(p)) as im:
            if not isinstance(im, PngImagePlugin.PngImageFile):
                raise ValueError("not a PNG image, whatever its name says: {}".format(p))
            return json.loads(im.text[KEY])
    if suffix == ".gif":
        from PIL import Image

        with Image.open(str(p)) as im:
            comment = im.info["comment"]
        return json.loads(comment.decode("utf-8") if isinstance(comment, bytes) else comment)
    if suffix == ".mp4":
        return json.loads(_mp4_comment(p))
    if suffix == ".json":
        return json.loads(p.read_text(encoding="utf-8"))
    raise ValueError("no provenance record is kept in a {} file: {}".format(suffix or "suffixless", p))


def _mp4_comment(p: Path) -> str:
    import shutil
    import subprocess

    if shutil.which("ffprobe") is None:
        raise ValueError("reading an MP4's provenance needs ffprobe (part of ffmpeg) on the PATH")
    probe = subprocess.run(["ffprobe", "-v", "error", "-show_entries", "format_tags=comment", "-of", "json", str(p)],
                           capture_output=True, text=True)
    if probe.returncode != 0:
        raise ValueError("ffprobe could not read {}: {}".format(p, probe.stderr.strip() or "failed"))
    tags = json.loads(probe.stdout).get("format", {}).get("tags", {})
    if "comment" not in tags:
        raise ValueError("no provenance record in {}".format(p))
    return str(tags["comment"])
