"""Epidemic curves: the number infected over time, for every grid point and replicate.

Each run is a batch-length run of one world whose infected count is taken
every ``every`` steps (step 0 and the last step included), through the
toolkit's counting path, at about the cost of a batch run. From each curve
come three per-run measures:

- ``final_size``: the infected count after the last step;
- ``peak_step``: the step of fastest growth, where new infections per step,
  averaged over a centred window of ``SMOOTH_WINDOW`` sample intervals
  (90 steps at the default sampling of 14400 steps), peak; the middle of
  that interval, NaN when nobody is infected;
- ``half_step``: the first sampled step at which half the final size is
  reached, NaN when nobody is infected.

Their means get 95% intervals per grid point (stats.summarize, bounded by
the healthy population for the final size and by the horizon for steps).
"""

from __future__ import annotations

import math
from typing import Any, Callable, Dict, List, Mapping, Optional, Sequence, Tuple, Union

import numpy as np

from . import _curve_worker, pool
from .columns import write_columns
from .errors import ExecutionError, ParameterError
from .outputs import PathLike
from .params import PARAMETER_NAMES, Params, check_replicates
from .stats import Summary, bounded_band, summarize

__all__ = [
    "CURVE_COLUMNS",
    "RUN_COLUMNS",
    "MEASURES",
    "DEFAULT_STEPS",
    "CurvesResult",
    "CurvesInterrupted",
    "curves",
    "default_every",
    "run_measures",
    "sample_steps",
]

DEFAULT_STEPS = 14400
#: Samples of a curve at the default sampling: 14400 steps -> every 10 steps.
DEFAULT_SAMPLES = 1440
SMOOTH_WINDOW = 9
#: Most counts a call keeps (8 bytes each, and a table row each).
MAX_SAMPLES = 200_000_000
MEASURES = ("final_size", "peak_step", "half_step")
CURVE_COLUMNS: Tuple[str, ...] = PARAMETER_NAMES + ("replicate", "step", "infected")
RUN_COLUMNS: Tuple[str, ...] = PARAMETER_NAMES + ("replicate",) + MEASURES


def default_every(steps: int) -> int:
    """The sampling interval that gives about 1440 samples (10 for 14400 steps)."""
    return max(1, steps // DEFAULT_SAMPLES)


def sample_steps(steps: int, every: int) -> np.ndarray:
    """The steps a curve is sampled at: 0, every multiple of ``every``, and ``steps``."""
    taken: np.ndarray = np.arange(0, steps + 1, every, dtype=np.int64)
    if steps % every:
        taken = np.append(taken, np.int64(steps))
    return taken


def run_measures(steps: np.ndarray, curve: np.ndarray, window: int = SMOOTH_WINDOW) -> Tuple[int, float, float]:
    """(final size, step of fastest growth, step at half the final size) of one curve."""
    curve = np.asarray(curve, dtype=np.int64)
    final = int(curve[-1])
    if final == 0 or curve.size < 2:
        return final, math.nan, math.nan
    rate = np.diff(curve) / np.diff(steps)
    kernel = np.ones(min(window, rate.size))
    # Divided by the window's length inside the curve: the ends are not damped.
    smoothed = np.convolve(rate, kernel, "same") / np.convolve(np.ones_like(rate), kernel, "same")
    j = int(np.argmax(smoothed))
    peak = (float(steps[j]) + float(steps[j + 1])) / 2
    half = float(steps[int(np.argmax(curve * 2 >= final))])
    return final, peak, half


def _check_count(name: str, value: Any, least: int) -> int:
    if isinstance(value, bool) or not isinstance(value, (int, np.integer)) or value < least:
        raise ParameterError("{} must be a whole number of at least {}, got {!r}".format(name, least, value),
                             parameter=name)
    return int(value)


class CurvesResult:
    """Curves of a grid of worlds: ``runs[(point index, replicate)]`` is the
    infected count at each of ``steps_sampled``."""

    def __init__(self, points: Sequence[Params], swept: Sequence[str], steps: int, every: int,
                 runs: Dict[Tuple[int, int], np.ndarray], planned: Sequence[int],
                 provenance: Optional[Dict[str, Any]] = None) -> None:
        self.points = list(points)  #: the grid's worlds, in grid order
        self.swept = tuple(swept)  #: parameters given more than one value
        self.steps = steps
        self.every = every
        self.steps_sampled = sample_steps(steps, every)
        self.runs = runs
        self.planned = list(planned)  #: replicates planned (or needed) per grid point
        self.provenance = provenance or {}
        #: runs that failed: {(point index, replicate): the error's text}
        self.failures: Dict[Tuple[int, int], str] = {}

    # -- shape ---------------------------------------------------------------
    def __len__(self) -> int:
        return len(self.runs)

    @property
    def complete(self) -> bool:
        return all((i, r) in self.runs for i, n in enumerate(self.planned) for r in range(n))

    def replicates_done(self) -> List[int]:
        """Finished replicates per grid point."""
        done = [0] * len(self.points)
        for i, _ in self.runs:
            done[i] += 1
        return done

    def matrix(self, index: int) -> np.ndarray:
        """The finished curves of one grid point, one row per replicate (ascending)."""
        keys = sorted(r for i, r in self.runs if i == index)
        if not keys:
            return np.zeros((0, self.steps_sampled.size), dtype=np.int64)
        return np.stack([self.runs[(index, r)] for r in keys])

    def healthy(self, index: int) -> int:
        """The most a curve of this grid point can reach: its healthy population."""
        p = self.points[index]
        return max(0, p.n_pop - p.n_spreading)

    # -- tables --------------------------------------------------------------
    def columns(self) -> Dict[str, np.ndarray]:
        """The tidy long table: the eight parameters, replicate, step, infected;
        ordered by grid point, replicate and step."""
        keys = sorted(self.runs)
        k = self.steps_sampled.size
        out: Dict[str, np.ndarray] = {}
        for name in PARAMETER_NAMES:
            kind = np.int64 if isinstance(getattr(self.points[0], name), int) else float
            out[name] = np.repeat(np.array([getattr(self.points[i], name) for i, _ in keys], dtype=kind), k)
        out["replicate"] = np.repeat(np.array([r for _, r in keys], dtype=np.int64), k)
        out["step"] = np.tile(self.steps_sampled, len(keys))
        out["infected"] = (np.concatenate([self.runs[key] for key in keys]) if keys
                           else np.zeros(0, dtype=np.int64))
        return out

    def run_columns(self) -> Dict[str, np.ndarray]:
        """One row per run: the eight parameters, replicate and the three measures."""
        keys = sorted(self.runs)
        measures = [run_measures(self.steps_sampled, self.runs[key]) for key in keys]
        out: Dict[str, np.ndarray] = {}
        for name in PARAMETER_NAMES:
            kind = np.int64 if isinstance(getattr(self.points[0], name), int) else float
            out[name] = np.array([getattr(self.points[i], name) for i, _ in keys], dtype=kind)
        out["replicate"] = np.array([r for _, r in keys], dtype=np.int64)
        out["final_size"] = np.array([m[0] for m in measures], dtype=np.int64)
        out["peak_step"] = np.array([m[1] for m in measures], dtype=float)
        out["half_step"] = np.array([m[2] for m in measures], dtype=float)
        return out

    def summaries(self) -> List[Tuple[Params, Dict[str, Summary]]]:
        """Each grid point with a Summary of each measure over its finished runs."""
        runs = self.run_columns()
        index = np.array([i for i, _ in sorted(self.runs)], dtype=np.int64)
        out = []
        for i, point in enumerate(self.points):
            mine = index == i
            finals = runs["final_size"][mine]
            by = {"final_size": summarize(finals, upper=self.healthy(i))}
            for name in ("peak_step", "half_step"):
                values = runs[name][mine]
                by[name] = summarize(values[np.isfinite(values)], upper=self.steps)
            out.append((point, by))
        return out

    def summary_columns(self) -> Dict[str, np.ndarray]:
        """One row per grid point: the eight parameters, runs, and mean, ci_low
        and ci_high of each measure (steps over the runs that infected anyone)."""
        rows = self.summaries()
        out: Dict[str, np.ndarray] = {}
        for name in PARAMETER_NAMES:
            out[name] = np.array([getattr(p, name) for p, _ in rows])
        out["runs"] = np.array([s["final_size"].n for _, s in rows], dtype=np.int64)
        for m in MEASURES:
            for field in ("mean", "ci_low", "ci_high"):
                out["{}_{}".format(m, field)] = np.array([getattr(s[m], field) for _, s in rows], dtype=float)
        return out

    def band(self, index: int, fraction: bool = False) -> Tuple[np.ndarray, np.ndarray, np.ndarray]:
        """Mean infected count at every sampled step of one grid point with its
        95% interval (as fractions of the healthy population with ``fraction``)."""
        m = self.matrix(index).astype(float)
        upper = self.healthy(index)
        if m.shape[0] == 0:
            nan = np.full(self.steps_sampled.size, np.nan)
            return nan, nan, nan
        mean = m.mean(axis=0)
        low, high = bounded_band(m, upper)
        if fraction:
            scale = 1.0 / upper if upper > 0 else math.nan
            return mean * scale, low * scale, high * scale
        return mean, low, high

    def write(self, path: PathLike, force: bool = False, checked: bool = False):
        """Write the long table (CSV with a JSON sidecar, or Parquet)."""
        return write_columns(self.columns(), path, self.provenance, force, checked)

    def write_summary(self, path: PathLike, force: bool = False, checked: bool = False):
        """Write the per-grid-point summary table."""
        return write_columns(self.summary_columns(), path, self.provenance, force, checked)

    def write_runs(self, path: PathLike, force: bool = False, checked: bool = False):
        """Write the per-run measures."""
        return write_columns(self.run_columns(), path, self.provenance, force, checked)

    # -- other libraries -----------------------------------------------------
    def to_pandas(self) -> Any:
        """The long table as a pandas DataFrame (needs pandas)."""
        from ._optional import need

        pd = need("pandas", "to_pandas()")
        frame = pd.DataFrame(self.columns())
        frame.attrs["provenance"] = self.provenance
        return frame

    def to_xarray(self) -> Any:
        """The curves as an xarray DataArray with one dimension per swept
        parameter, then ``replicate`` and ``step`` (NaN where a run is missing)."""
        from ._optional import need

        xr = need("xarray", "to_xarray()")
        values = {name: sorted({getattr(p, name) for p in self.points}) for name in self.swept}
        replicates = max(self.planned + [r + 1 for _, r in self.runs] + [0])
        shape = [len(values[n]) for n in self.swept] + [replicates, self.steps_sampled.size]
        data = np.full(shape, np.nan)
        for (i, r), curve in self.runs.items():
            at = tuple(values[n].index(getattr(self.points[i], n)) for n in self.swept)
            data[at + (r,)] = curve
        coords: Dict[str, Any] = {n: values[n] for n in self.swept}
        coords["replicate"] = np.arange(replicates)
        coords["step"] = self.steps_sampled
        fixed = {n: getattr(self.points[0], n) for n in PARAMETER_NAMES if n not in self.swept}
        import json

        attrs = dict(fixed, provenance=json.dumps(self.provenance, default=str))
        return xr.DataArray(data, dims=list(self.swept) + ["replicate", "step"], coords=coords,
                            name="infected", attrs=attrs)

    def __repr__(self) -> str:
        return "CurvesResult({} runs of {} grid point{}, {} steps every {}, swept={})".format(
            len(self.runs), len(self.points), "" if len(self.points) == 1 else "s", self.steps,
            self.every, self.swept)


class CurvesInterrupted(KeyboardInterrupt):
    """Ctrl-C during curves; ``result`` holds the runs finished before it."""

    def __init__(self, result: CurvesResult) -> None:
        super().__init__("curves interrupted after {} runs".format(len(result)))
        self.result = result


# -- running -------------------------------------------------------------------


def curves(
    grid: Optional[Mapping[str, Any]] = None,
    replicates: int = 10,
    base: Optional[Params] = None,
    *,
    steps: int = DEFAULT_STEPS,
    every: Optional[int] = None,
    precision: Optional[float] = None,
    max_replicates: int = 200,
    workers: Optional[int] = None,
    client: Any = None,
    progress: Optional[bool] = False,
    start_method: Optional[str] = None,
    done: Optional[Mapping[Tuple[int, int], Union[Sequence[int], np.ndarray]]] = None,
    on_run: Optional[Callable[[int, int, np.ndarray], None]] = None,
    on_batch: Optional[Callable[[List[int], List[int]], None]] = None,
    call: Optional[str] = None,
) -> CurvesResult:
    """Curves of every grid point, ``replicates`` runs each.

    ``grid`` is as for :func:`sweep` (``{"distance": [0, 1, 2]}``; none: one
    world, ``base`` or the default scenario). ``every`` defaults to about
    1440 samples. With ``precision=H``, replicates run in batches of
    ``replicates`` until the 95% interval of the mean final size has a
    half-width of at most H at every grid point, or a point has had
    ``max_replicates``. ``done`` holds runs finished earlier ({(point,
    replicate): curve}, as a resumed table gives them); they are kept and not
    run again. ``on_run(point, replicate, curve)`` sees each run as it
    finishes; ``on_batch(points, planned)`` sees each further batch of
    --precision. Execution is as for :func:`run`.
    """
    from . import runner
    from .provenance import describe_call, results_provenance

    steps = _check_count("steps", steps, 0)
    every = default_every(steps) if every is None else _check_count("every", every, 1)
    if precision is not None:
        if isinstance(precision, bool) or not isinstance(precision, (int, float)) or not precision > 0 \
                or not math.isfinite(precision):
            raise ParameterError("precision must be a finite number above 0, got {!r}".format(precision),
                                 parameter="precision")
        max_replicates = _check_count("max_replicates", max_replicates, 1)
    points, swept = runner.grid_points(grid or {}, base)
    replicates = check_replicates(replicates, len(points))
    k = steps // every + 2
    total = k * len(points) * (max_replicates if precision is not None else replicates)
    if total > MAX_SAMPLES:
        raise ParameterError("{} steps sampled every {} would keep {:,} counts in all, more than memory "
                             "holds (at most {:,}): raise every or lower steps".format(
                                 steps, every, total, MAX_SAMPLES), parameter="every", mentions=("steps",))
    k = sample_steps(steps, every).size
    runs: Dict[Tuple[int, int], np.ndarray] = {}
    for key, finished in (done or {}).items():
        curve = np.asarray(finished, dtype=np.int64)
        if curve.shape != (k,):
            raise ParameterError("a finished run has {} samples, not {}: it was made with other "
                                 "steps or every".format(curve.size, k), parameter="steps", mentions=("every",))
        runs[(int(key[0]), int(key[1]))] = curve
    record = results_provenance(
        "curves", points, swept,
        replicates if precision is None else {"batch": replicates, "precision": precision, "max": max_replicates},
        call or describe_call("curves", grid=dict(grid or {}), replicates=replicates, base=base, steps=steps,
                              every=every, precision=precision),
        extra={"steps": steps, "every": every})
    planned = [replicates] * len(points)
    result = CurvesResult(points, swept, steps, every, runs, planned, record)
    failures = result.failures

    def take(outcome: pool.Outcome) -> None:
        i, r = outcome.key
        if not outcome.ok:
            failures[(i, r)] = str(outcome.error)
            return
        curve = np.asarray(outcome.value, dtype=np.int64)
        runs[(i, r)] = curve
        failures.pop((i, r), None)
        if on_run is not None:
            on_run(i, r, curve)

    def run_missing() -> None:
        tasks = [((i, r), _curve_worker.curve, (p.as_args(), steps, every)) for i, p in enumerate(points)
                 for r in range(planned[i]) if (i, r) not in runs and (i, r) not in failures]
        if tasks:
            runner.execute(tasks, workers=workers, client=client, progress=progress,
                           start_method=start_method, desc="curves", on_outcome=take)

    try:
        run_missing()
        if precision is not None:
            while True:
                failing = {i for i, _ in failures}  # more batches would fail the same way
                wide = [i for i, (_, s) in enumerate(result.summaries())
                        if planned[i] < max_replicates and i not in failing
                        and not s["final_size"].half_width <= precision]
                if not wide:
                    break
                for i in wide:
                    planned[i] = min(max_replicates, planned[i] + replicates)
                if on_batch is not None:
                    on_batch(wide, list(planned))
                run_missing()
    except KeyboardInterrupt:
        raise CurvesInterrupted(result) from None
    except ExecutionError as exc:
        exc.result = result
        raise
    return result
