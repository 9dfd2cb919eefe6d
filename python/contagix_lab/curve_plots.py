"""The figure of epidemic curves: mean infected over time with its 95% band,
one curve per grid point, the fixed parameters named under the title.

Like plots.py, it draws on its own matplotlib Figure and never uses pyplot.
"""

from __future__ import annotations

from pathlib import Path
from typing import TYPE_CHECKING, Any, Dict, Mapping, Optional

import numpy as np

from .outputs import PLOT_SUFFIXES, PathLike, check_output
from .params import PARAMETER_NAMES
from .provenance import KEY, to_json

if TYPE_CHECKING:  # pragma: no cover
    from matplotlib.figure import Figure

    from .curve_runs import CurvesResult

__all__ = ["plot_curves", "save_plot", "fixed_caption"]

_SHORT = {"n_pop": "n_pop", "n_spreading": "spreaders", "actor_speed": "speed", "map_size": "map",
          "p": "p", "infection_radius": "infection radius", "initial_distance": "start spacing",
          "distance": "separation radius"}


def fixed_caption(fixed: Mapping[str, Any], **more: Any) -> str:
    """``n_pop 100, spreaders 5, ...`` for the parameters a figure holds fixed."""
    parts = ["{} {:g}".format(_SHORT[n], fixed[n]) for n in PARAMETER_NAMES if n in fixed]
    parts += ["{} {}".format(k, v) for k, v in more.items()]
    return ", ".join(parts)


def _label(point: Any, swept: Any) -> str:
    return ", ".join("{} {:g}".format(_SHORT[n], getattr(point, n)) for n in swept) or "mean"


def plot_curves(result: "CurvesResult", *, fraction: bool = False, width: float = 7.5, height: float = 4.8,
                dpi: float = 100) -> "Figure":
    """Mean infected count (or fraction of the healthy population, with
    ``fraction``) at every sampled step, one line per grid point, each with
    its 95% confidence band when it has two runs or more."""
    from matplotlib.figure import Figure

    fig = Figure(figsize=(width, height), dpi=dpi)
    ax = fig.subplots()
    done = result.replicates_done()
    for i, point in enumerate(result.points):
        if not done[i]:
            continue
        mean, low, high = result.band(i, fraction=fraction)
        label = "{} ({} run{})".format(_label(point, result.swept), done[i], "" if done[i] == 1 else "s")
        (line,) = ax.plot(result.steps_sampled, mean, label=label, linewidth=1.8)
        if done[i] > 1:
            ax.fill_between(result.steps_sampled, low, high, color=line.get_color(), alpha=0.2, linewidth=0)
    ax.set_xlabel("step")
    ax.set_ylabel("fraction of the healthy population infected" if fraction else "actors infected")
    ax.set_xlim(0, max(1, result.steps))
    top = 1.0 if fraction else max([result.healthy(i) for i in range(len(result.points))] + [1])
    ax.set_ylim(-0.02 * top, top * 1.04)  # a curve at 0 stays visible
    fixed = {n: getattr(result.points[0], n) for n in PARAMETER_NAMES if n not in result.swept}
    banded = any(n > 1 for n in done)
    fig.suptitle("mean infected over time" + (" with 95% confidence band" if banded else ""), fontsize="medium")
    ax.set_title(fixed_caption(fixed, steps=result.steps), fontsize="x-small")
    ax.grid(True, alpha=0.3)
    ax.legend(loc="best", fontsize="small")
    fig.tight_layout()
    return fig


def save_plot(fig: "Figure", path: PathLike, provenance: Optional[Mapping[str, Any]] = None,
              force: bool = False, checked: bool = False) -> Path:
    """Save as PNG (provenance in a text chunk) or SVG (in its metadata
    description), refusing to overwrite unless ``force``."""
    out = Path(path) if checked else check_output(path, force, PLOT_SUFFIXES, "the plot")
    metadata: Dict[str, str] = {}
    if provenance is not None:
        if out.suffix.lower() == ".png":
            metadata[KEY] = to_json(provenance)
        else:
            metadata["Description"] = to_json(provenance)
    fig.savefig(str(out), metadata=metadata or None)
    return out
