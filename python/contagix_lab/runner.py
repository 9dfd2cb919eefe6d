"""Batch runs in parallel: replicates of one world (``run``) and grids of worlds (``sweep``).

Each task is one whole batch run (14400 steps) and comes back as four numbers,
so scheduling costs stay small next to the work. Tasks go to local worker
processes (one process per worker), to a Dask cluster, or, with one worker,
run in the calling process.
"""

from __future__ import annotations

import itertools
import math
import os
from typing import (
    TYPE_CHECKING,
    Any,
    Callable,
    Dict,
    List,
    Mapping,
    Optional,
    Sequence,
    Tuple,
    Union,
)

import numpy as np

from . import _worker, pool
from .errors import ExecutionError, LabError, ParameterError, SimulationFailed
from .outputs import PathLike, write_table
from .params import DEFAULT, PARAMETER_NAMES, Params, check_replicates
from .progress import progress_bar as _progress
from .provenance import describe_call, results_provenance
from .stats import Summary, summarize

if TYPE_CHECKING:  # pragma: no cover
    from distributed import Client

__all__ = [
    "RunResult",
    "SweepResult",
    "SweepInterrupted",
    "RunInterrupted",
    "execute",
    "SWEEP_COLUMNS",
    "run",
    "sweep",
    "default_workers",
]

# A failed run has no count or seconds and its error's text in "error"; the
# other runs have an empty "error".
SWEEP_COLUMNS: Tuple[str, ...] = PARAMETER_NAMES + ("replicate", "infected", "seconds", "error")

ClientLike = Union["Client", str, None]


def default_workers() -> int:
    """The number of cores this process may use."""
    try:
        return max(1, len(os.sched_getaffinity(0)))
    except (AttributeError, OSError):
        return max(1, os.cpu_count() or 1)


def _require_module() -> None:
    try:
        import contagix  # noqa: F401
    except ImportError as exc:
        raise LabError("the contagix extension module cannot be imported: {}".format(exc)) from None


def execute(
    tasks: Sequence[_worker.Task],
    *,
    workers: Optional[int],
    client: ClientLike,
    progress: Optional[bool],
    start_method: Optional[str],
    desc: str,
    on_outcome: Callable[[pool.Outcome], None],
) -> None:
    """Carry out the tasks, handing each outcome to ``on_outcome`` as it finishes.

    Failed tasks come back as outcomes with their error's text. Whatever ends
    the call early (Ctrl-C, an error of ``on_outcome``, workers that cannot
    start, a lost cluster) stops every worker before it propagates.
    """
    if workers is not None and (isinstance(workers, bool) or not isinstance(workers, int) or workers < 1):
        raise ParameterError("workers must be a whole number of at least 1, got {!r}".format(workers),
                             parameter="workers")
    _worker.exit_if_unguarded_start()
    if client is None:
        _require_module()
    source = pool.outcomes(tasks, workers=default_workers() if workers is None else workers,
                           client=client, start_method=start_method)
    bar = _progress(len(tasks), progress, desc)
    try:
        for outcome in source:
            on_outcome(outcome)
            if bar is not None:
                bar.update(1)
    finally:
        close = getattr(source, "close", None)
        if close is not None:
            close()
        if bar is not None:
            bar.close()


def _failure_row(params: Params, replicate: int, error: str) -> Dict[str, Any]:
    return dict(params.as_dict(), replicate=replicate, infected=None, seconds=None, error=error)


def _interrupted(make: Callable[[], Any], interrupt: type, body: Callable[[], None]) -> None:
    """Run ``body``; on Ctrl-C raise ``interrupt(partial)``, on an execution error attach it."""
    try:
        body()
    except KeyboardInterrupt:
        raise interrupt(make()) from None
    except ExecutionError as exc:
        exc.result = make()
        raise


def healthy(params: Params) -> int:
    """The most actors a run of this world can infect: n_pop - n_spreading."""
    return max(0, params.n_pop - params.n_spreading)


def _frame(rows: List[Dict[str, Any]], columns: Sequence[str], provenance: Dict[str, Any]) -> Any:
    from ._optional import need

    pd = need("pandas", "to_pandas()")
    frame = pd.DataFrame(rows, columns=list(columns))
    frame.attrs["provenance"] = provenance
    return frame


class RunResult:
    """The finished replicates of one world: infected counts and run times."""

    def __init__(self, params: Params, infected: np.ndarray, seconds: np.ndarray,
                 replicates: Optional[np.ndarray] = None,
                 failures: Sequence[Dict[str, Any]] = (), planned: Optional[int] = None) -> None:
        self.params = params
        self.infected = infected  #: int64 array, one count per finished replicate
        self.seconds = seconds  #: float array, wall time of each run
        #: the replicate number of each entry (0, 1, ... when all finished)
        self.replicates = np.arange(infected.size) if replicates is None else replicates
        self.failures = list(failures)  #: rows of the replicates that failed, with their error text
        self.planned = int(infected.size) if planned is None else planned
        #: where the result came from; written with every table of it
        self.provenance: Dict[str, Any] = {}

    def __len__(self) -> int:
        return int(self.infected.size)

    @property
    def complete(self) -> bool:
        return len(self) == self.planned

    def summary(self) -> Summary:
        """Mean, standard deviation, 95% interval of the mean, min and max of the counts."""
        return summarize(self.infected, upper=healthy(self.params))

    def rows(self) -> List[Dict[str, Any]]:
        """One row per finished replicate, failed ones included, with the columns of SWEEP_COLUMNS."""
        base = self.params.as_dict()
        good = [
            dict(base, replicate=int(i), infected=int(n), seconds=float(t), error="")
            for i, n, t in zip(self.replicates, self.infected, self.seconds)
        ]
        return sorted(good + self.failures, key=lambda row: row["replicate"])

    def write(self, path: PathLike, force: bool = False):
        """Write every replicate as a table (CSV, or Parquet for a .parquet name)."""
        return write_table(self.rows(), SWEEP_COLUMNS, path, force, self.provenance)

    def to_pandas(self) -> Any:
        """The table of replicates as a pandas DataFrame (needs pandas)."""
        return _frame(self.rows(), SWEEP_COLUMNS, self.provenance)

    def __repr__(self) -> str:
        s = self.summary()
        return "RunResult(n={}, mean={:.2f}, params={!r})".format(s.n, s.mean, self.params)


class RunInterrupted(KeyboardInterrupt):
    """Ctrl-C during a run; ``result`` holds the replicates finished before it."""

    def __init__(self, result: RunResult) -> None:
        super().__init__("run interrupted after {} of {} replicates".format(len(result), result.planned))
        self.result = result


def run(
    params: Optional[Params] = None,
    replicates: int = 20,
    *,
    workers: Optional[int] = None,
    client: ClientLike = None,
    progress: Optional[bool] = False,
    start_method: Optional[str] = None,
    on_row: Optional[Callable[[Dict[str, Any]], None]] = None,
    **overrides: Any,
) -> RunResult:
    """Run one world ``replicates`` times and return every infected count.

    ``params`` defaults to the default scenario; keyword overrides such as
    ``distance=2.0`` change single parameters. ``workers`` local processes
    (default: the core count; 1 runs in this process) share the replicates,
    unless ``client`` (a ``distributed.Client`` or a scheduler address) is
    given. ``progress=None`` shows a bar only on a terminal. ``on_row`` is
    called with each replicate's row as it finishes.

    A replicate that fails raises :class:`SimulationFailed` once the others
    have finished; Ctrl-C raises :class:`RunInterrupted`. Both carry the
    finished replicates as ``result``.
    """
    p = (params or DEFAULT).replace(**overrides).checked()
    replicates = check_replicates(replicates)
    args = p.as_args()
    tasks = [(i, _worker.simulate, args) for i in range(replicates)]
    done: Dict[int, Tuple[int, float]] = {}
    failures: Dict[int, Dict[str, Any]] = {}

    def take(outcome: pool.Outcome) -> None:
        i = outcome.key
        if outcome.error is None:
            done[i] = (int(outcome.value), outcome.seconds)
            row = dict(p.as_dict(), replicate=i, infected=done[i][0], seconds=outcome.seconds, error="")
        else:
            row = failures[i] = _failure_row(p, i, outcome.error)
        if on_row is not None:
            on_row(row)

    record = results_provenance("run", [p], [], replicates,
                                describe_call("run", params=p, replicates=replicates))

    def result() -> RunResult:
        order = sorted(done)
        made = RunResult(p, np.array([done[i][0] for i in order], dtype=np.int64),
                         np.array([done[i][1] for i in order], dtype=float),
                         np.array(order, dtype=np.int64), [failures[i] for i in sorted(failures)], replicates)
        made.provenance = record
        return made

    _interrupted(result, RunInterrupted, lambda: execute(
        tasks, workers=workers, client=client, progress=progress, start_method=start_method,
        desc="run", on_outcome=take))
    if failures:
        first = failures[min(failures)]["error"]
        exc = SimulationFailed("{} of {} runs failed: {}".format(len(failures), replicates, first))
        exc.result = result()
        raise exc
    return result()


class SweepResult:
    """A tidy table of a sweep: one row per run, with every parameter, the
    replicate number, the infected count and the run's seconds."""

    columns: Tuple[str, ...] = SWEEP_COLUMNS

    def __init__(self, points: Sequence[Params], swept: Sequence[str], replicates: int,
                 rows: List[Dict[str, Any]], failures: Sequence[Dict[str, Any]] = (),
                 point_of: Optional[Sequence[int]] = None,
                 table: Optional[List[Dict[str, Any]]] = None) -> None:
        self.points = list(points)  #: the grid's worlds, in grid order
        self.swept = tuple(swept)  #: parameters given more than one value
        self.replicates = replicates
        self.rows = rows  #: finished runs, ordered by grid point then replicate
        self.failures = list(failures)  #: failed runs, each with its error text
        # The grid point of each row, in the order of rows (rows hold values,
        # and distinct points may compare equal as values, e.g. 0.1 vs 0.1 + 1e-18).
        self._point_of = list(point_of) if point_of is not None else None
        self._table = table
        #: where the result came from; written with every table of it
        self.provenance: Dict[str, Any] = {}

    @property
    def planned(self) -> int:
        return len(self.points) * self.replicates

    @property
    def complete(self) -> bool:
        return len(self.rows) == self.planned

    def __len__(self) -> int:
        return len(self.rows)

    def column(self, name: str) -> np.ndarray:
        """One column of the table as a NumPy array."""
        if name not in self.columns:
            raise KeyError(name)
        return np.array([row[name] for row in self.rows])

    def summaries(self) -> List[Tuple[Params, Summary]]:
        """Each grid point with the summary of its finished replicates."""
        counts: List[List[int]] = [[] for _ in self.points]
        if self._point_of is not None:
            for i, row in zip(self._point_of, self.rows):
                counts[i].append(row["infected"])
        else:
            index = {p: i for i, p in enumerate(self.points)}
            for row in self.rows:
                counts[index[Params(**{k: row[k] for k in PARAMETER_NAMES})]].append(row["infected"])
        return [(p, summarize(c, upper=healthy(p))) for p, c in zip(self.points, counts)]

    def table_rows(self) -> List[Dict[str, Any]]:
        """Finished and failed runs together, in grid order, as the table holds them."""
        if self._table is not None:
            return self._table
        return self.rows + self.failures

    def write(self, path: PathLike, force: bool = False):
        """Write the table as CSV, or Parquet for a .parquet name (needs pyarrow)."""
        return write_table(self.table_rows(), self.columns, path, force, self.provenance)

    def to_pandas(self) -> Any:
        """The table (failed runs included) as a pandas DataFrame (needs pandas)."""
        return _frame(self.table_rows(), self.columns, self.provenance)

    def __repr__(self) -> str:
        failed = ", {} failed".format(len(self.failures)) if self.failures else ""
        return "SweepResult({} of {} runs{}, swept={})".format(len(self.rows), self.planned, failed, self.swept)


class SweepInterrupted(KeyboardInterrupt):
    """Ctrl-C during a sweep; ``result`` holds the runs finished before it."""

    def __init__(self, result: SweepResult) -> None:
        super().__init__("sweep interrupted after {} of {} runs".format(len(result), result.planned))
        self.result = result


def grid_points(grid: Mapping[str, Any], base: Optional[Params] = None) -> Tuple[List[Params], List[str]]:
    """Expand a grid {name: values} over ``base`` into checked worlds.

    A scalar value, or a sequence of one value, fixes a parameter; the swept
    parameters are those with two or more values, in the grid's order. A value
    listed twice (also 0 and -0, or 1 and 1.0) is refused: its runs would be
    counted twice.
    """
    base = base or DEFAULT
    names: List[str] = []
    choices: List[Sequence[Any]] = []
    for name, values in grid.items():
        if name not in PARAMETER_NAMES:
            raise ParameterError("unknown parameter: {}".format(name))
        if isinstance(values, (str, bytes)) or not hasattr(values, "__iter__"):
            values = [values]
        values = list(values)
        if not values:
            raise ParameterError("no values given for --{}".format(name.replace("_", "-")))
        names.append(name)
        choices.append(values)
    combos = list(itertools.product(*(range(len(values)) for values in choices)))
    points = [base.replace(**{name: choices[j][k] for j, (name, k) in enumerate(zip(names, combo))}).checked()
              for combo in combos]
    # Compare values as the worlds hold them, after their conversion.
    for j, (name, values) in enumerate(zip(names, choices)):
        stride = math.prod(len(v) for v in choices[j + 1:])
        held = [getattr(points[k * stride], name) for k in range(len(values))]
        for k in range(1, len(values)):
            twin = next((m for m in range(k) if held[m] == held[k]), None)  # 0 == -0 too
            if twin is None:
                continue
            if repr(values[twin]) == repr(values[k]):
                what = "{!r} twice".format(values[k])
            else:
                what = "{!r} and {!r}, which are the same value".format(values[twin], values[k])
            raise ParameterError("--{} lists {}: give each value once".format(name.replace("_", "-"), what))
    swept = [name for name, values in zip(names, choices) if len(values) > 1]
    return points, swept


def sweep(
    grid: Mapping[str, Any],
    replicates: int = 10,
    base: Optional[Params] = None,
    *,
    workers: Optional[int] = None,
    client: ClientLike = None,
    progress: Optional[bool] = False,
    start_method: Optional[str] = None,
    on_row: Optional[Callable[[Dict[str, Any]], None]] = None,
    done: Optional[Mapping[Tuple[int, int], Dict[str, Any]]] = None,
) -> SweepResult:
    """Run every combination of the grid's values ``replicates`` times.

    ``grid`` maps parameter names to values, e.g. ``{"distance": [0, 1, 2, 4],
    "p": [0.05, 0.1]}``; parameters not in it come from ``base`` (default: the
    default scenario). Every world is checked before any run starts.
    Execution is as for :func:`run`. ``on_row`` is called with each row as it
    arrives (in completion order; a failed run's row has its error's text in
    ``error`` and no count).

    ``done`` holds rows finished earlier ({(point index, replicate): row},
    as a resumed table gives them); they are kept and not run again.

    A run that fails does not stop the others: it is listed in the result's
    ``failures``. On Ctrl-C the runs still going are stopped and
    :class:`SweepInterrupted` is raised; its ``result`` holds the rows
    finished so far.
    """
    points, swept = grid_points(grid, base)
    replicates = check_replicates(replicates, len(points))
    # Rows of an earlier, interrupted sweep are kept and not run again.
    finished: Dict[Tuple[int, int], Dict[str, Any]] = dict(done or {})
    tasks = [((i, r), _worker.simulate, p.as_args()) for i, p in enumerate(points) for r in range(replicates)
             if (i, r) not in finished]
    failed: Dict[Tuple[int, int], Dict[str, Any]] = {}

    def take(outcome: pool.Outcome) -> None:
        i, r = outcome.key
        if outcome.error is None:
            row = finished[(i, r)] = dict(points[i].as_dict(), replicate=r, infected=int(outcome.value),
                                      seconds=outcome.seconds, error="")
        else:
            row = failed[(i, r)] = _failure_row(points[i], r, outcome.error)
        if on_row is not None:
            on_row(row)

    record = results_provenance("sweep", points, swept, replicates,
                                describe_call("sweep", grid=dict(grid), replicates=replicates, base=base))

    def table() -> SweepResult:
        order = sorted(finished)
        both = sorted(set(finished) | set(failed))
        made = SweepResult(points, swept, replicates, [finished[k] for k in order],
                           [failed[k] for k in sorted(failed)], [i for i, _ in order],
                           [finished[k] if k in finished else failed[k] for k in both])
        made.provenance = record
        return made

    _interrupted(table, SweepInterrupted, lambda: execute(
        tasks, workers=workers, client=client, progress=progress, start_method=start_method,
        desc="sweep", on_outcome=take))
    return table()
