"""Figures and animations, drawn on matplotlib ``Figure`` objects.

Nothing here imports ``matplotlib.pyplot``: every function makes its own
Figure (Agg canvas) and returns it, so library use leaves pyplot's global
figure list alone.
"""

from __future__ import annotations

import math
import os
import shutil
import subprocess
from pathlib import Path
from typing import TYPE_CHECKING, Any, Callable, Dict, List, Optional, Tuple

import numpy as np

from .errors import LabError
from .outputs import ANIMATION_SUFFIXES, PLOT_SUFFIXES, PathLike, check_output, temporary_name
from .params import PARAMETERS
from .stats import summarize

if TYPE_CHECKING:  # pragma: no cover
    from matplotlib.figure import Figure

    from .runner import SweepResult
    from .trajectory import Trajectory

__all__ = [
    "STATE_COLORS",
    "plot_sweep",
    "plot_frame",
    "plot_counts",
    "save_animation",
    "have_ffmpeg",
]

#: Colour of each actor state on maps and curves (RGB hex).
STATE_COLORS: Dict[str, str] = {
    "normal": "#1f77b4",  # blue: healthy
    "infected": "#d62728",  # red
    "spreading": "#9400d3",  # violet: the initial spreaders
}
STATE_LABELS = {"normal": "healthy", "infected": "infected", "spreading": "spreading"}

_UNITS = {info.name: info.unit for info in PARAMETERS}


def _figure(width: float, height: float, dpi: float) -> "Figure":
    from matplotlib.figure import Figure

    return Figure(figsize=(width, height), dpi=dpi)


def _label(name: str) -> str:
    return "{} ({})".format(name, _UNITS[name])


def plot_sweep(result: "SweepResult", x: Optional[str] = None, *, width: float = 7.0,
               height: float = 4.5, dpi: float = 100) -> "Figure":
    """Mean infected count against one swept parameter, with its 95% confidence band.

    ``x`` defaults to ``distance`` when it is swept, else the first swept parameter; each combination of the other
    swept parameters gets its own line.
    """
    if x is None:
        if not result.swept:
            raise LabError("nothing was swept: give a parameter two or more values to plot against", 2)
        # Distancing is the usual question, so it goes on the axis when swept.
        x = "distance" if "distance" in result.swept else result.swept[0]
    if x not in _UNITS:
        raise LabError("unknown parameter to plot against: {}".format(x), 2)
    others = [name for name in result.swept if name != x]
    groups: Dict[Tuple[Any, ...], Dict[Any, List[int]]] = {}
    for point in result.points:
        key = tuple(getattr(point, name) for name in others)
        groups.setdefault(key, {}).setdefault(getattr(point, x), [])
    for row in result.rows:
        key = tuple(row[name] for name in others)
        groups[key][row[x]].append(row["infected"])

    fig = _figure(width, height, dpi)
    ax = fig.subplots()
    for key, by_x in groups.items():
        xs = np.array(sorted(by_x), dtype=float)
        stats = [summarize(by_x[v]) for v in sorted(by_x)]
        mean = np.array([s.mean for s in stats])
        low = np.array([s.ci_low for s in stats])
        high = np.array([s.ci_high for s in stats])
        label = ", ".join("{}={:g}".format(n, v) for n, v in zip(others, key)) or "mean"
        (line,) = ax.plot(xs, mean, marker="o", label=label)
        if np.isfinite(low).any():
            ax.fill_between(xs, low, high, color=line.get_color(), alpha=0.25, linewidth=0)
    ax.set_xlabel(_label(x))
    ax.set_ylabel("actors infected after 14400 steps")
    n = result.replicates
    ax.set_title("mean of {} replicate{} with 95% confidence band".format(n, "" if n == 1 else "s"))
    ax.set_ylim(bottom=0)
    ax.grid(True, alpha=0.3)
    if others:
        ax.legend(loc="best", fontsize="small")
    fig.tight_layout()
    return fig


def _draw_map(ax: Any, frame: Any, map_size: float, marker_size: float) -> Dict[str, Any]:
    artists = {}
    for state in ("normal", "infected", "spreading"):
        pos = getattr(frame, state)
        artists[state] = ax.scatter(
            pos[:, 0], pos[:, 1], s=marker_size, c=STATE_COLORS[state], label=STATE_LABELS[state],
            linewidths=0, zorder=3 if state == "spreading" else 2,
        )
    ax.set_xlim(0, map_size)
    ax.set_ylim(0, map_size)
    ax.set_aspect("equal")
    ax.set_xticks([])
    ax.set_yticks([])
    return artists


def _marker_size(n_pop: int, width_px: float) -> float:
    # Bigger dots for small worlds, at least a few pixels across for large ones.
    return float(min(80.0, max(9.0, (width_px / max(1.0, math.sqrt(n_pop))) ** 2 / 40.0)))


def _layout(traj: "Trajectory", width: float, height: float, dpi: float):
    fig = _figure(width, height, dpi)
    ax_map, ax_curve = fig.subplots(1, 2, gridspec_kw={"width_ratios": [1, 1.3]})
    steps = traj.steps
    lines = {}
    for column, state in enumerate(("normal", "infected", "spreading")):
        (lines[state],) = ax_curve.plot(steps, traj.counts[:, column], color=STATE_COLORS[state],
                                        label=STATE_LABELS[state], linewidth=1.8)
    ax_curve.set_xlim(0, max(1, int(steps[-1])))
    ax_curve.set_ylim(0, max(1, traj.params.n_pop) * 1.05)
    ax_curve.set_xlabel("step")
    ax_curve.set_ylabel("actors")
    ax_curve.grid(True, alpha=0.3)
    ax_curve.legend(loc="center right", fontsize="small")
    marker = ax_curve.axvline(0, color="0.4", linewidth=1, linestyle="--")
    # Fixed margins: the same layout for every frame, room for the map's title.
    fig.subplots_adjust(left=0.02, right=0.98, bottom=0.13, top=0.9, wspace=0.2)
    return fig, ax_map, ax_curve, marker


def plot_frame(traj: "Trajectory", index: int = -1, *, width: float = 9.0, height: float = 4.2,
               dpi: float = 100) -> "Figure":
    """The map of one frame (default: the last) beside the curves of the three state counts."""
    frame = traj.frames[index]
    fig, ax_map, ax_curve, marker = _layout(traj, width, height, dpi)
    size = _marker_size(traj.params.n_pop, width * dpi * 0.45)
    _draw_map(ax_map, frame, traj.params.map_size, size)
    ax_map.set_title("step {}".format(frame.step))
    marker.set_xdata([frame.step, frame.step])
    return fig


def plot_counts(traj: "Trajectory", *, width: float = 7.0, height: float = 4.0, dpi: float = 100) -> "Figure":
    """The numbers of healthy, infected and spreading actors over the steps."""
    fig = _figure(width, height, dpi)
    ax = fig.subplots()
    for column, state in enumerate(("normal", "infected", "spreading")):
        ax.plot(traj.steps, traj.counts[:, column], color=STATE_COLORS[state], label=STATE_LABELS[state])
    ax.set_xlabel("step")
    ax.set_ylabel("actors")
    ax.grid(True, alpha=0.3)
    ax.legend(loc="best", fontsize="small")
    fig.tight_layout()
    return fig


def have_ffmpeg() -> bool:
    return shutil.which("ffmpeg") is not None


def save_figure(fig: "Figure", path: PathLike, force: bool = False) -> Path:
    """Save a Figure as PNG or SVG (by suffix), refusing to overwrite unless ``force``."""
    out = check_output(path, force, PLOT_SUFFIXES, "the plot")
    fig.savefig(str(out))
    return out


def _render_frames(traj: "Trajectory", width: float, height: float, dpi: float):
    """Yield each frame as an RGB uint8 array; all frames share one figure."""
    from matplotlib.backends.backend_agg import FigureCanvasAgg

    fig, ax_map, ax_curve, marker = _layout(traj, width, height, dpi)
    FigureCanvasAgg(fig)
    size = _marker_size(traj.params.n_pop, width * dpi * 0.45)
    artists = _draw_map(ax_map, traj.frames[0], traj.params.map_size, size)
    title = ax_map.set_title("step {}".format(traj.frames[-1].step))
    for frame in traj.frames:
        for state, artist in artists.items():
            artist.set_offsets(getattr(frame, state))
        title.set_text("step {}".format(frame.step))
        marker.set_xdata([frame.step, frame.step])
        fig.canvas.draw()
        rgba = np.asarray(fig.canvas.buffer_rgba())
        yield np.ascontiguousarray(rgba[:, :, :3])


def save_animation(
    traj: "Trajectory",
    path: PathLike,
    *,
    fps: float = 15.0,
    force: bool = False,
    final_png: Optional[PathLike] = None,
    width: float = 9.0,
    height: float = 4.2,
    dpi: float = 80,
    on_frame: Optional[Callable[[int], None]] = None,
) -> List[Path]:
    """Write the trajectory as an animated GIF (Pillow) or MP4 (ffmpeg), by suffix.

    ``final_png`` also writes the last frame as a PNG. Returns the files written.
    Every output is checked before the first frame is drawn.
    """
    out = check_output(path, force, ANIMATION_SUFFIXES, "the animation")
    png = check_output(final_png, force, (".png",), "the final frame") if final_png is not None else None
    mp4 = out.suffix.lower() == ".mp4"
    if mp4 and not have_ffmpeg():
        raise LabError("writing MP4 needs ffmpeg on the PATH; name the animation .gif instead", 2)
    if fps <= 0 or not math.isfinite(fps):
        raise LabError("--fps must be a positive number, got {}".format(fps), 2)

    from PIL import Image

    median_cut = getattr(Image, "Quantize", Image).MEDIANCUT
    last: Optional[np.ndarray] = None
    if mp4:
        last = _write_mp4(traj, out, fps, width, height, dpi, on_frame)
    else:
        images = []
        for i, rgb in enumerate(_render_frames(traj, width, height, dpi)):
            images.append(Image.fromarray(rgb).quantize(colors=255, method=median_cut))
            last = rgb
            if on_frame is not None:
                on_frame(i)
        duration = max(20, int(round(1000.0 / fps)))
        tmp = temporary_name(out)
        try:
            images[0].save(str(tmp), format="GIF", save_all=True, append_images=images[1:],
                           duration=duration, loop=0, optimize=False)
            os.replace(str(tmp), str(out))
        finally:
            if tmp.exists():
                tmp.unlink()
    written = [out]
    if png is not None and last is not None:
        Image.fromarray(last).save(str(png), format="PNG")
        written.append(png)
    return written


def _write_mp4(traj: "Trajectory", out: Path, fps: float, width: float, height: float, dpi: float,
               on_frame: Optional[Callable[[int], None]]) -> Optional[np.ndarray]:
    frames = _render_frames(traj, width, height, dpi)
    first = next(frames)
    h, w = first.shape[:2]
    # yuv420p wants even sides: pad by one pixel if needed.
    pad = "pad=ceil(iw/2)*2:ceil(ih/2)*2"
    cmd = ["ffmpeg", "-loglevel", "error", "-y", "-f", "rawvideo", "-pix_fmt", "rgb24",
           "-s", "{}x{}".format(w, h), "-r", "{:g}".format(fps), "-i", "-", "-vf", pad,
           "-pix_fmt", "yuv420p", "-vcodec", "libx264", str(out)]
    proc = subprocess.Popen(cmd, stdin=subprocess.PIPE, stderr=subprocess.PIPE)
    last = first
    try:
        assert proc.stdin is not None
        proc.stdin.write(first.tobytes())
        if on_frame is not None:
            on_frame(0)
        for i, rgb in enumerate(frames, start=1):
            proc.stdin.write(rgb.tobytes())
            last = rgb
            if on_frame is not None:
                on_frame(i)
        proc.stdin.close()
    except BrokenPipeError:
        pass
    err = proc.stderr.read().decode(errors="replace") if proc.stderr else ""
    if proc.wait() != 0:
        raise LabError("ffmpeg could not write {}: {}".format(out, err.strip().splitlines()[-1:] or "failed"))
    return last
