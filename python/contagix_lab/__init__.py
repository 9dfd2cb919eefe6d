"""contagix_lab: run, sweep, plot and animate the contagix infection model.

A companion to the ``contagix`` extension module. It uses only the module's
public functions (``simulation``, ``create_simulation``, ``tick``) and adds
the glue around them::

    import contagix_lab as lab

    r = lab.run(replicates=50, distance=1.0)        # 50 batch runs on all cores
    print(r.summary())                               # mean, std, 95% CI, min, max
    s = lab.sweep({"distance": [0, 0.5, 1, 1.5]}, replicates=20)
    s.write("sweep.csv")
    lab.plot_sweep(s).savefig("sweep.png")           # a matplotlib Figure, inline in Jupyter
    t = lab.trajectory(steps=500)                    # positions as NumPy arrays
    lab.plot_frame(t).savefig("last.png")

Names are loaded on first use, so that worker processes, which need only the
module that runs one batch world, start quickly. Most of them need the
``lab`` extra (``pip install "contagix[lab]"``); a missing one is named in
the ImportError, with that line.
"""

from importlib import import_module
from typing import TYPE_CHECKING, Any, List

#: Import names of the ``lab`` extra's packages (pillow is PIL).
LAB_EXTRA_MODULES = ("numpy", "matplotlib", "PIL", "tqdm")

_EXPORTS = {
    "__version__": "_version",
    "ExecutionError": "errors",
    "LabError": "errors",
    "OutputExistsError": "errors",
    "ParameterError": "errors",
    "SimulationFailed": "errors",
    "explore": "explorer",
    "DEFAULT": "params",
    "PARAMETER_NAMES": "params",
    "PARAMETERS": "params",
    "Params": "params",
    "STATE_COLORS": "plots",
    "plot_counts": "plots",
    "plot_frame": "plots",
    "plot_sweep": "plots",
    "LabFigure": "plots",
    "STATE_MARKERS": "plots",
    "make_animation": "animation",
    "save_animation": "animation",
    "save_figure": "plots",
    "SWEEP_COLUMNS": "runner",
    "RunInterrupted": "runner",
    "RunResult": "runner",
    "SweepInterrupted": "runner",
    "SweepResult": "runner",
    "default_workers": "runner",
    "run": "runner",
    "sweep": "runner",
    "CurvesInterrupted": "curve_runs",
    "CurvesResult": "curve_runs",
    "curves": "curve_runs",
    "plot_curves": "curve_plots",
    "read_provenance": "provenance",
    "Summary": "stats",
    "summarize": "stats",
    "Frame": "trajectories",
    "Trajectory": "trajectories",
    "trajectory": "trajectories",
}

__all__ = sorted(name for name in _EXPORTS if not name.startswith("_"))

if TYPE_CHECKING:  # what the lazy names are, for type checkers and editors ('X as X' exports X)
    from ._version import __version__ as __version__
    from .errors import (
        ExecutionError as ExecutionError,
        LabError as LabError,
        OutputExistsError as OutputExistsError,
        ParameterError as ParameterError,
        SimulationFailed as SimulationFailed,
    )
    from .explorer import explore as explore
    from .params import (
        DEFAULT as DEFAULT,
        PARAMETERS as PARAMETERS,
        PARAMETER_NAMES as PARAMETER_NAMES,
        Params as Params,
    )
    from .animation import make_animation as make_animation, save_animation as save_animation
    from .plots import (
        STATE_COLORS as STATE_COLORS,
        STATE_MARKERS as STATE_MARKERS,
        LabFigure as LabFigure,
        plot_counts as plot_counts,
        plot_frame as plot_frame,
        plot_sweep as plot_sweep,
        save_figure as save_figure,
    )
    from .runner import (
        RunInterrupted as RunInterrupted,
        RunResult as RunResult,
        SWEEP_COLUMNS as SWEEP_COLUMNS,
        SweepInterrupted as SweepInterrupted,
        SweepResult as SweepResult,
        default_workers as default_workers,
        run as run,
        sweep as sweep,
    )
    from .curve_plots import plot_curves as plot_curves
    from .curve_runs import CurvesInterrupted as CurvesInterrupted, CurvesResult as CurvesResult, curves as curves
    from .provenance import read_provenance as read_provenance
    from .stats import Summary as Summary, summarize as summarize
    from .trajectories import Frame as Frame, Trajectory as Trajectory, trajectory as trajectory


def __getattr__(name: str) -> Any:
    module = _EXPORTS.get(name)
    if module is None:
        raise AttributeError("module 'contagix_lab' has no attribute {!r}".format(name))
    try:
        value = getattr(import_module("." + module, __name__), name)
    except ModuleNotFoundError as exc:
        if (exc.name or "").partition(".")[0] not in LAB_EXTRA_MODULES:
            raise
        raise ModuleNotFoundError(missing_extra_message(exc.name), name=exc.name) from None
    globals()[name] = value
    return value


def missing_extra_message(module: "str | None", who: str = "contagix_lab") -> str:
    """One line saying which package is missing and what to install."""
    return ("{} needs {}, which is not installed: pip install \"contagix[lab]\" "
            "(from a source folder: pip install \".[lab]\")".format(who, module or "the lab extra"))


def __dir__() -> List[str]:
    return sorted(set(globals()) | set(_EXPORTS))
