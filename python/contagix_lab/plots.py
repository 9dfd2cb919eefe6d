"""Figures drawn on matplotlib ``Figure`` objects, and the style they share.

Nothing here imports ``matplotlib.pyplot``: every function makes its own
``LabFigure`` and returns it, so library use leaves pyplot's global figure
list alone. A LabFigure shows itself as a PNG in Jupyter, with or without
``%matplotlib inline``.

The style helpers (``STATE_COLORS``, ``STATE_MARKERS``, ``SERIES_COLORS``,
``SERIES_MARKERS``, ``axis_label``, ``fixed_caption``, ``add_caption``) are
for every figure of the toolkit, so that all of them read alike.
"""

from __future__ import annotations

import io
import math
import textwrap
from pathlib import Path
from typing import TYPE_CHECKING, Any, Dict, Iterable, List, Mapping, Optional, Tuple

import numpy as np
from matplotlib.figure import Figure

from .errors import LabError
from .outputs import PLOT_SUFFIXES, PathLike, check_output
from .params import BATCH_STEPS, PARAMETER_NAMES, PARAMETERS
from .stats import summarize

if TYPE_CHECKING:  # pragma: no cover
    from .runner import SweepResult
    from .trajectories import Trajectory

__all__ = [
    "LabFigure",
    "STATE_COLORS",
    "STATE_MARKERS",
    "STATE_LABELS",
    "SERIES_COLORS",
    "SERIES_MARKERS",
    "axis_label",
    "fixed_caption",
    "add_caption",
    "plot_sweep",
    "plot_frame",
    "plot_counts",
    "save_figure",
]

STATES = ("normal", "infected", "spreading")

#: Colour of each actor state on maps and curves: from the Okabe-Ito palette,
#: which stays apart under the common colour-vision deficiencies.
STATE_COLORS: Dict[str, str] = {
    "normal": "#0072B2",  # blue: healthy
    "infected": "#D55E00",  # vermillion
    "spreading": "#CC79A7",  # reddish purple: the initial spreaders
}
#: Marker of each state, so that the states differ by shape as well as colour.
STATE_MARKERS: Dict[str, str] = {"normal": "o", "infected": "s", "spreading": "^"}
STATE_LABELS: Dict[str, str] = {"normal": "healthy", "infected": "infected", "spreading": "spreading"}

#: Colours and markers for several series on one axis (Okabe-Ito order, black last).
SERIES_COLORS: Tuple[str, ...] = ("#0072B2", "#D55E00", "#009E73", "#CC79A7", "#E69F00", "#56B4E9",
                                  "#F0E442", "#000000")
SERIES_MARKERS: Tuple[str, ...] = ("o", "s", "^", "D", "v", "P", "X", "*")

_AXIS_NAMES = {
    "n_pop": "actors (n_pop)",
    "n_spreading": "initial spreaders (n_spreading)",
    "actor_speed": "actor speed",
    "map_size": "map side",
    "p": "infection probability per contact and step (p)",
    "infection_radius": "infection radius",
    "initial_distance": "start grid spacing",
    "distance": "separation radius",
}
_UNITS = {info.name: info.unit for info in PARAMETERS}
_UNITLESS = {"actors", "probability"}


class LabFigure(Figure):
    """A matplotlib Figure that Jupyter shows inline as a PNG.

    IPython asks an object for ``_repr_png_`` when no formatter is registered
    for its type; ``%matplotlib inline`` registers one for Figure, which then
    wins, so the figure is shown once either way.
    """

    def _repr_png_(self) -> bytes:
        from matplotlib.backends.backend_agg import FigureCanvasAgg

        buffer = io.BytesIO()
        canvas = self.canvas if isinstance(self.canvas, FigureCanvasAgg) else FigureCanvasAgg(self)
        canvas.print_png(buffer)
        return buffer.getvalue()


def new_figure(width: float, height: float, dpi: float) -> LabFigure:
    return LabFigure(figsize=(width, height), dpi=dpi)


def axis_label(name: str) -> str:
    """The axis text for a parameter, with its unit: "separation radius (map units)"."""
    unit = _UNITS[name]
    text = _AXIS_NAMES[name]
    return text if unit in _UNITLESS else "{} ({})".format(text, unit)


def _number(value: Any) -> str:
    return "{:g}".format(value) if isinstance(value, float) else str(value)


def fixed_caption(params: Any, *, exclude: Iterable[str] = (), steps: Optional[int] = None,
                  replicates: Optional[int] = None) -> str:
    """One line naming every parameter a figure holds fixed, so it can leave its folder.

    ``params`` is a Params or a mapping of names to values; ``exclude`` are
    the names the figure varies. ``steps`` and ``replicates`` are added when given.
    """
    values: Mapping[str, Any] = params if isinstance(params, Mapping) else params.as_dict()
    skip = set(exclude)
    parts = ["{}={}".format(name, _number(values[name])) for name in PARAMETER_NAMES if name not in skip]
    if steps is not None:
        parts.append("{} steps".format(steps))
    if replicates is not None:
        parts.append("{} replicate{}".format(replicates, "" if replicates == 1 else "s"))
    return ", ".join(parts)


def add_caption(fig: Figure, text: str, fontsize: float = 8.0) -> float:
    """Write ``text`` along the bottom of ``fig``; return the height it takes, as a fraction of the figure.

    Lay the axes out above that fraction (``tight_layout(rect=(0, h, 1, 1))``).
    """
    width_in, height_in = fig.get_size_inches()
    # Glyphs of the default sans-serif average a little over half the font size; 0.6 keeps a margin.
    per_line = max(20, int(width_in * 72 / (0.6 * fontsize)))
    wrapped = textwrap.fill(text, per_line)
    fig.text(0.5, 0.01, wrapped, ha="center", va="bottom", fontsize=fontsize, color="0.25")
    lines = wrapped.count("\n") + 1
    return min(0.4, (lines * fontsize * 1.3 + 6) / (height_in * 72))


def _group_rows(result: "SweepResult", x: str, others: List[str]) -> Dict[Tuple[Any, ...], Dict[Any, List[int]]]:
    groups: Dict[Tuple[Any, ...], Dict[Any, List[int]]] = {}
    for point in result.points:
        key = tuple(getattr(point, name) for name in others)
        groups.setdefault(key, {}).setdefault(getattr(point, x), [])
    for row in result.rows:
        key = tuple(row[name] for name in others)
        groups[key][row[x]].append(row["infected"])
    return groups


def _floor_at_zero(ax: Any) -> None:
    # Counts are never negative, but a series lying at 0 needs room below the
    # axis line, or its markers are cut in half.
    low, high = ax.get_ylim()
    high = max(high, 1.0)
    ax.set_ylim(min(low, -0.04 * high), high)


def plot_sweep(result: "SweepResult", x: Optional[str] = None, *, fraction: bool = False, width: float = 7.0,
               height: float = 4.5, dpi: float = 100) -> LabFigure:
    """Mean infected count against one swept parameter, with its 95% confidence band
    (as a fraction of the healthy population n_pop - n_spreading with ``fraction``).

    ``x`` defaults to ``distance`` when it is swept, else the first swept
    parameter; each combination of the other swept parameters gets its own
    line. A point with one replicate has no band. The caption names every
    parameter held fixed.
    """
    if x is None:
        if not result.swept:
            raise LabError("nothing was swept: give a parameter two or more values to plot against", 2)
        # Distancing is the usual question, so it goes on the axis when swept.
        x = "distance" if "distance" in result.swept else result.swept[0]
    if x not in _UNITS:
        raise LabError("unknown parameter to plot against: {}".format(x), 2)
    others = [name for name in result.swept if name != x]
    groups = _group_rows(result, x, others)
    healthy = {(tuple(getattr(p, n) for n in others), getattr(p, x)): max(0, p.n_pop - p.n_spreading)
               for p in result.points}

    fig = new_figure(width, height, dpi)
    ax = fig.subplots()
    banded = False
    for i, (key, by_x) in enumerate(groups.items()):
        xs = np.array(sorted(by_x), dtype=float)
        stats = [summarize(by_x[v], upper=healthy[(key, v)]) for v in sorted(by_x)]
        mean = np.array([s.mean for s in stats])
        low = np.array([s.ci_low for s in stats])
        high = np.array([s.ci_high for s in stats])
        if fraction:  # worlds of different sizes compare
            scale = np.array([1.0 / h if h > 0 else np.nan for h in (healthy[(key, v)] for v in sorted(by_x))])
            mean, low, high = mean * scale, low * scale, high * scale
        label = ", ".join("{}={}".format(n, _number(v)) for n, v in zip(others, key)) or "mean"
        colour = SERIES_COLORS[i % len(SERIES_COLORS)]
        ax.plot(xs, mean, marker=SERIES_MARKERS[i % len(SERIES_MARKERS)], color=colour, label=label,
                clip_on=False, zorder=3)
        if np.isfinite(low).any():
            banded = True
            ax.fill_between(xs, low, high, color=colour, alpha=0.2, linewidth=0)
    ax.set_xlabel(axis_label(x))
    ax.set_ylabel("fraction of the healthy population infected in {} steps".format(BATCH_STEPS) if fraction
                  else "actors infected in {} steps".format(BATCH_STEPS))
    n = result.replicates
    if banded:
        ax.set_title("mean of {} replicates per point, with its 95% confidence band".format(n))
    else:
        ax.set_title("{} replicate{} per point: too few for a confidence band".format(
            n, "" if n == 1 else "s"))
    _floor_at_zero(ax)
    ax.grid(True, alpha=0.3)
    if others:
        ax.legend(loc="best", fontsize="small")
    base = result.points[0] if result.points else None
    caption = fixed_caption(base, exclude=result.swept, steps=BATCH_STEPS, replicates=n) if base else ""
    fig.tight_layout(rect=(0, add_caption(fig, caption), 1, 1))
    return fig


def marker_size(n_pop: int, width_px: float) -> float:
    """Marker area (points squared) for a map drawn ``width_px`` pixels wide."""
    # Bigger dots for small worlds, at least a few pixels across for large ones.
    return float(min(80.0, max(9.0, (width_px / max(1.0, math.sqrt(n_pop))) ** 2 / 40.0)))


def draw_map(ax: Any, frame: Any, map_size: float, size: float) -> Dict[str, Any]:
    """Scatter one frame's actors by state, on axes that show the whole map and its scale."""
    from matplotlib.patches import Rectangle

    artists = {}
    for state in STATES:
        pos = getattr(frame, state)
        artists[state] = ax.scatter(
            pos[:, 0], pos[:, 1], s=size * (1.6 if state == "spreading" else 1.0),
            c=STATE_COLORS[state], marker=STATE_MARKERS[state], label=STATE_LABELS[state],
            linewidths=0, zorder=3 if state == "spreading" else 2,
        )
    side = float(map_size) if map_size > 0 else 1.0
    # Actors on the first row and column sit at 0: leave room for their whole marker.
    pad = 0.04 * side
    ax.set_xlim(-pad, side + pad)
    ax.set_ylim(-pad, side + pad)
    ax.add_patch(Rectangle((0, 0), side, side, fill=False, edgecolor="0.6", linewidth=0.8, zorder=1))
    ax.set_aspect("equal")
    ticks = [0, side / 2, side]
    ax.set_xticks(ticks)
    ax.set_yticks(ticks)
    ax.set_xticklabels([_number(t if t != int(t) else int(t)) for t in ticks], fontsize="small")
    ax.set_yticklabels([_number(t if t != int(t) else int(t)) for t in ticks], fontsize="small")
    ax.set_xlabel("map units", fontsize="small")
    for spine in ax.spines.values():
        spine.set_visible(False)
    return artists


def frame_layout(traj: "Trajectory", width: float, height: float, dpi: float):
    """The map and curve axes of a frame figure; the curves start empty (see ``show_counts``)."""
    fig = new_figure(width, height, dpi)
    ax_map, ax_curve = fig.subplots(1, 2, gridspec_kw={"width_ratios": [1, 1.3]})
    lines = {}
    for state in STATES:
        (lines[state],) = ax_curve.plot([], [], color=STATE_COLORS[state], label=STATE_LABELS[state],
                                        linewidth=1.8)
    # The axes span the whole run, so the curves grow frame by frame.
    ax_curve.set_xlim(0, max(1, int(traj.steps[-1])))
    ax_curve.set_ylim(-0.02 * max(1, traj.params.n_pop), max(1, traj.params.n_pop) * 1.05)
    ax_curve.set_xlabel("step")
    ax_curve.set_ylabel("actors")
    ax_curve.grid(True, alpha=0.3)
    handles = [ax_curve.scatter([], [], c=STATE_COLORS[s], marker=STATE_MARKERS[s], s=30) for s in STATES]
    ax_curve.legend([(h, lines[s]) for h, s in zip(handles, STATES)], [STATE_LABELS[s] for s in STATES],
                    loc="center right", fontsize="small")
    caption = fixed_caption(traj.params, steps=int(traj.steps[-1]))
    bottom = add_caption(fig, "stepwise run: " + caption)
    # Fixed margins: the same layout for every frame, room for the map's title.
    fig.subplots_adjust(left=0.05, right=0.98, bottom=bottom + 0.1, top=0.9, wspace=0.2)
    return fig, ax_map, ax_curve, lines


def show_counts(traj: "Trajectory", lines: Dict[str, Any], step: int) -> None:
    """Draw the state counts from step 0 up to ``step``, never beyond."""
    upto = int(step) + 1
    for column, state in enumerate(STATES):
        lines[state].set_data(traj.steps[:upto], traj.counts[:upto, column])


def plot_frame(traj: "Trajectory", index: int = -1, *, width: float = 9.0, height: float = 4.6,
               dpi: float = 100) -> LabFigure:
    """The map of one frame (default: the last) beside the state counts up to that frame."""
    frame = traj.frames[index]
    fig, ax_map, ax_curve, lines = frame_layout(traj, width, height, dpi)
    draw_map(ax_map, frame, traj.params.map_size, marker_size(traj.params.n_pop, width * dpi * 0.45))
    ax_map.set_title("step {}".format(frame.step))
    show_counts(traj, lines, frame.step)
    return fig


def plot_counts(traj: "Trajectory", *, width: float = 7.0, height: float = 4.0, dpi: float = 100) -> LabFigure:
    """The numbers of healthy, infected and spreading actors over the steps."""
    fig = new_figure(width, height, dpi)
    ax = fig.subplots()
    for column, state in enumerate(STATES):
        ax.plot(traj.steps, traj.counts[:, column], color=STATE_COLORS[state], label=STATE_LABELS[state],
                marker=STATE_MARKERS[state], markevery=max(1, len(traj.steps) // 12))
    ax.set_xlabel("step")
    ax.set_ylabel("actors")
    _floor_at_zero(ax)
    ax.grid(True, alpha=0.3)
    ax.legend(loc="best", fontsize="small")
    caption = fixed_caption(traj.params, steps=int(traj.steps[-1]))
    fig.tight_layout(rect=(0, add_caption(fig, "stepwise run: " + caption), 1, 1))
    return fig


def save_figure(fig: Figure, path: PathLike, force: bool = False) -> Path:
    """Save a Figure as PNG or SVG (by suffix), refusing to overwrite unless ``force``."""
    out = check_output(path, force, PLOT_SUFFIXES, "the plot")
    fig.savefig(str(out))
    return out
