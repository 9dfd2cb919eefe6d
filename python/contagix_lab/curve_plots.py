"""The figure of epidemic curves: mean infected over time with its 95% band,
one curve per grid point, the fixed parameters named in the caption.

It uses the palette, caption and figure of plots.py and never uses pyplot.
"""

from __future__ import annotations

from pathlib import Path
from typing import TYPE_CHECKING, Any, Dict, Mapping, Optional

from .outputs import PLOT_SUFFIXES, PathLike, check_output
from .plots import SERIES_COLORS, _number, add_caption, fixed_caption, new_figure
from .provenance import KEY, to_json

if TYPE_CHECKING:  # pragma: no cover
    from matplotlib.figure import Figure

    from .curve_runs import CurvesResult
    from .plots import LabFigure

__all__ = ["plot_curves", "save_plot"]


def _label(point: Any, swept: Any) -> str:
    return ", ".join("{}={}".format(n, _number(getattr(point, n))) for n in swept) or "mean"


def plot_curves(result: "CurvesResult", *, fraction: bool = False, width: float = 7.5, height: float = 4.8,
                dpi: float = 100) -> "LabFigure":
    """Mean infected count (or fraction of the healthy population, with
    ``fraction``) at every sampled step, one line per grid point, each with
    its 95% confidence band when it has two runs or more; the caption names
    the fixed parameters."""
    fig = new_figure(width, height, dpi)
    ax = fig.subplots()
    done = result.replicates_done()
    for i, point in enumerate(result.points):
        if not done[i]:
            continue
        mean, low, high = result.band(i, fraction=fraction)
        colour = SERIES_COLORS[i % len(SERIES_COLORS)]
        label = "{} ({} run{})".format(_label(point, result.swept), done[i], "" if done[i] == 1 else "s")
        ax.plot(result.steps_sampled, mean, label=label, color=colour, linewidth=1.8)
        if done[i] > 1:
            ax.fill_between(result.steps_sampled, low, high, color=colour, alpha=0.2, linewidth=0)
    ax.set_xlabel("step")
    ax.set_ylabel("fraction of the healthy population infected" if fraction else "actors infected")
    ax.set_xlim(0, max(1, result.steps))
    top = 1.0 if fraction else max([result.healthy(i) for i in range(len(result.points))] + [1])
    ax.set_ylim(-0.04 * top, top * 1.04)  # a curve at 0 stays visible
    runs = sorted(set(done))
    if any(n > 1 for n in done):
        ax.set_title("mean infected over time, with its 95% confidence band", fontsize="medium")
    else:
        ax.set_title("one run per curve: too few for a confidence band", fontsize="medium")
    ax.grid(True, alpha=0.3)
    ax.legend(loc="best", fontsize="small")
    base = result.points[0] if result.points else None
    caption = fixed_caption(base, exclude=result.swept, steps=result.steps,
                            replicates=runs[0] if len(runs) == 1 else None) if base else ""
    fig.tight_layout(rect=(0, add_caption(fig, caption), 1, 1))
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
