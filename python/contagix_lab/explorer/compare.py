"""The compare panel: a small sweep of one parameter in background processes.

Every run is a batch-length run whose infected count is taken every
``CURVE_EVERY`` steps, so each value gets both its final size and its
epidemic curve, each mean with its 95% band. Replicates are handed out round
by round (every value once, then every value again, ...), so each value's
mean shows early and its band tightens as more runs arrive.
"""

from __future__ import annotations

import asyncio
import math
import multiprocessing
from concurrent.futures import BrokenExecutor, Executor, Future, ProcessPoolExecutor
from typing import Any, Callable, Dict, List, Optional

import numpy as np

from .. import _worker
from ..errors import ParameterError
from ..params import PARAMETER_NAMES, Params, parse_list
from ..stats import bounded_band, summarize
from . import _runs
from .limits import Limits


def make_pool(workers: int) -> Executor:
    # Fresh interpreters, as the toolkit's sweeps use: no inherited generator state.
    return ProcessPoolExecutor(max_workers=workers, mp_context=multiprocessing.get_context("spawn"))


def plan(base: Params, parameter: Any, values: Any, replicates: Any, limits: Limits) -> List[Params]:
    """The worlds to compare, each checked like a live one; raises ParameterError."""
    if parameter not in PARAMETER_NAMES:
        raise ParameterError("cannot compare over {!r}: choose one of {}".format(parameter, ", ".join(PARAMETER_NAMES)))
    if not isinstance(values, str):
        raise ParameterError("the values to compare come as text such as 0,0.5,1")
    if isinstance(replicates, bool) or not isinstance(replicates, int) or replicates < 1:
        raise ParameterError("replicates must be a whole number of at least 1, got {!r}".format(replicates))
    parsed = parse_list(parameter, values)
    if len(parsed) > limits.max_compare_values:
        raise ParameterError("at most {} values can be compared at once, got {}".format(
            limits.max_compare_values, len(parsed)))
    if len(parsed) * replicates > limits.max_compare_runs:
        raise ParameterError("{} values x {} replicates is {} runs; this explorer runs at most {} per "
                             "comparison".format(len(parsed), replicates, len(parsed) * replicates,
                                                 limits.max_compare_runs))
    return [limits.world(base.replace(**{parameter: value})) for value in parsed]


def _finite(value: float) -> Optional[float]:
    return float(value) if math.isfinite(value) else None


class Comparison:
    """One running comparison; ``report`` gets a message after every arrival."""

    def __init__(self, parameter: str, points: List[Params], replicates: int, pool: Executor,
                 report: Callable[[Dict[str, Any]], None],
                 broken: Callable[[], None] = lambda: None) -> None:
        self.parameter, self.points, self.replicates = parameter, points, replicates
        self._report = report
        self._broken = broken  # called when the pool has lost a worker and takes no more work
        self._curves: List[List[List[int]]] = [[] for _ in points]
        self._rows: List[Dict[str, Any]] = [self._row(i) for i in range(len(points))]
        self._loop = asyncio.get_running_loop()
        self._stopped = False
        self._futures: List[Future] = []
        for replicate in range(replicates):
            for index, point in enumerate(points):
                future = pool.submit(_worker.call, (index, _runs.infected_curve, (point.as_args(),)))
                future.add_done_callback(self._arrived_from_any_thread)
                self._futures.append(future)

    @property
    def planned(self) -> int:
        return len(self.points) * self.replicates

    @property
    def done(self) -> int:
        return sum(len(c) for c in self._curves)

    def stop(self) -> None:
        """Drop the runs not yet started (a run already going finishes and is ignored)."""
        self._stopped = True
        for future in self._futures:
            future.cancel()

    def message(self) -> Dict[str, Any]:
        steps = list(range(0, _runs.BATCH_STEPS, _runs.CURVE_EVERY)) + [_runs.BATCH_STEPS]
        return {"type": "compare", "parameter": self.parameter, "planned": self.planned,
                "done": self.done, "steps": steps, "points": self._rows}

    def _row(self, index: int) -> Dict[str, Any]:
        """One value's final size and curve, each mean with its band (None until two runs)."""
        point, runs = self.points[index], self._curves[index]
        # Bounded by the healthy actors, the most a run can infect.
        healthy = point.n_pop - min(point.n_spreading, point.n_pop)
        s = summarize([run[-1] for run in runs], upper=healthy)
        row: Dict[str, Any] = {"value": getattr(point, self.parameter), "n": s.n, "mean": _finite(s.mean),
                               "ci_low": _finite(s.ci_low), "ci_high": _finite(s.ci_high), "curve": None}
        if runs:
            matrix = np.asarray(runs, dtype=float)
            low, high = bounded_band(matrix, healthy)
            row["curve"] = {"mean": matrix.mean(axis=0).tolist(),
                            "low": [_finite(v) for v in low], "high": [_finite(v) for v in high]}
        return row

    def _arrived_from_any_thread(self, future: Future) -> None:
        if future.cancelled():
            return
        try:
            self._loop.call_soon_threadsafe(self._arrived, future)
        except RuntimeError:  # the loop has closed: nobody is listening any more
            pass

    def _arrived(self, future: Future) -> None:
        if self._stopped:
            return
        error = future.exception()
        if isinstance(error, BrokenExecutor):
            self._broken()
            # The pool fails every run still due on its own, from its manager
            # thread, which before Python 3.12 raises on a future cancelled
            # under it: those runs are forgotten, not cancelled.
            self._futures = []
        if error is None:
            index, curve, error, _seconds = future.result()
        if error is not None:
            self.stop()
            self._report({"type": "compare-error", "message": "a comparison run failed: {}".format(error)})
            return
        self._curves[index].append(curve)
        self._rows[index] = self._row(index)
        self._report(self.message())
