"""Batch runs in parallel: replicates of one world (``run``) and grids of worlds (``sweep``).

Each task is one whole batch run (14400 steps) and comes back as four numbers,
so scheduling costs stay small next to the work. Tasks go to local worker
processes (one process per worker), to a Dask cluster, or, with one worker,
run in the calling process.
"""

from __future__ import annotations

import itertools
import multiprocessing
import os
from typing import (
    TYPE_CHECKING,
    Any,
    Callable,
    Dict,
    Iterator,
    List,
    Mapping,
    Optional,
    Sequence,
    Tuple,
    Union,
)

import numpy as np

from . import _worker
from .errors import LabError, ParameterError, SimulationFailed
from .outputs import PathLike, write_table
from .params import DEFAULT, PARAMETER_NAMES, Params
from .stats import Summary, summarize

if TYPE_CHECKING:  # pragma: no cover
    from distributed import Client

__all__ = [
    "RunResult",
    "SweepResult",
    "SweepInterrupted",
    "SWEEP_COLUMNS",
    "run",
    "sweep",
    "default_workers",
]

SWEEP_COLUMNS: Tuple[str, ...] = PARAMETER_NAMES + ("replicate", "infected", "seconds")

ClientLike = Union["Client", str, None]


def default_workers() -> int:
    """The number of cores this process may use."""
    try:
        return max(1, len(os.sched_getaffinity(0)))  # type: ignore[attr-defined]
    except (AttributeError, OSError):
        return max(1, os.cpu_count() or 1)


def _require_module() -> None:
    try:
        import contagix  # noqa: F401
    except ImportError as exc:
        raise LabError("the contagix extension module cannot be imported: {}".format(exc)) from None


def _progress(total: int, progress: Optional[bool], desc: str):
    try:
        from tqdm.auto import tqdm
    except ImportError:  # tqdm is optional at run time
        return None
    # disable=None: on when stderr is a terminal, off otherwise.
    disable = None if progress is None else not progress
    return tqdm(total=total, desc=desc, unit="run", disable=disable, leave=False)


def _local(tasks: List[_worker.Task], workers: int, start_method: Optional[str]) -> Iterator[_worker.Result]:
    if workers <= 1:
        for task in tasks:
            yield _worker.run_one(task)
        return
    # Fresh interpreters by default: a forked child would inherit the parent's
    # state, including whatever random generator state the parent has built.
    ctx = multiprocessing.get_context(start_method or "spawn")
    pool = ctx.Pool(processes=min(workers, len(tasks)), initializer=_worker.ignore_sigint)
    try:
        for result in pool.imap_unordered(_worker.run_one, tasks, chunksize=1):
            yield result
        pool.close()
    finally:
        pool.terminate()
        pool.join()


def _dask(tasks: List[_worker.Task], client: ClientLike) -> Iterator[_worker.Result]:
    try:
        from distributed import Client, as_completed
    except ImportError:
        raise LabError("a Dask cluster needs the distributed package: pip install distributed", 2) from None
    own = isinstance(client, str)
    if own:
        try:
            client = Client(client, timeout="10s")
        except (OSError, TimeoutError, ValueError) as exc:
            raise LabError("cannot reach the Dask scheduler at {}: {}".format(client, exc)) from None
    futures = client.map(_worker.run_one, tasks, pure=False)
    try:
        for future in as_completed(futures):
            yield future.result()
    finally:
        client.cancel(futures)
        if own:
            client.close()


def _execute(
    tasks: List[_worker.Task],
    *,
    workers: Optional[int],
    client: ClientLike,
    progress: Optional[bool],
    start_method: Optional[str],
    desc: str,
    on_result: Callable[[_worker.Result], None],
) -> None:
    if workers is not None and workers < 1:
        raise ParameterError("--workers must be at least 1, got {}".format(workers))
    if client is None:
        _require_module()
        source = _local(tasks, default_workers() if workers is None else workers, start_method)
    else:
        source = _dask(tasks, client)
    bar = _progress(len(tasks), progress, desc)
    try:
        for result in source:
            on_result(result)
            if bar is not None:
                bar.update(1)
    except _worker.WorkerFailure as exc:
        raise SimulationFailed("a run failed: {}".format(exc)) from None
    finally:
        close = getattr(source, "close", None)
        if close is not None:
            close()
        if bar is not None:
            bar.close()


def _check_replicates(replicates: int) -> int:
    if isinstance(replicates, bool) or not isinstance(replicates, int) or replicates < 1:
        raise ParameterError("--replicates must be a whole number of at least 1, got {!r}".format(replicates))
    return replicates


class RunResult:
    """The replicates of one world: infected counts and run times, by replicate number."""

    def __init__(self, params: Params, infected: np.ndarray, seconds: np.ndarray) -> None:
        self.params = params
        self.infected = infected  #: int64 array, one count per replicate
        self.seconds = seconds  #: float array, wall time of each run

    def __len__(self) -> int:
        return int(self.infected.size)

    def summary(self) -> Summary:
        """Mean, standard deviation, 95% interval of the mean, min and max of the counts."""
        return summarize(self.infected)

    def rows(self) -> List[Dict[str, Any]]:
        """One row per replicate, with the columns of SWEEP_COLUMNS."""
        base = self.params.as_dict()
        return [
            dict(base, replicate=i, infected=int(n), seconds=float(t))
            for i, (n, t) in enumerate(zip(self.infected, self.seconds))
        ]

    def write(self, path: PathLike, force: bool = False):
        """Write every replicate as a table (CSV, or Parquet for a .parquet name)."""
        return write_table(self.rows(), SWEEP_COLUMNS, path, force)

    def __repr__(self) -> str:
        s = self.summary()
        return "RunResult(n={}, mean={:.2f}, params={!r})".format(s.n, s.mean, self.params)


def run(
    params: Optional[Params] = None,
    replicates: int = 20,
    *,
    workers: Optional[int] = None,
    client: ClientLike = None,
    progress: Optional[bool] = False,
    start_method: Optional[str] = None,
    **overrides: Any,
) -> RunResult:
    """Run one world ``replicates`` times and return every infected count.

    ``params`` defaults to the default scenario; keyword overrides such as
    ``distance=2.0`` change single parameters. ``workers`` local processes
    (default: the core count; 1 runs in this process) share the replicates,
    unless ``client`` (a ``distributed.Client`` or a scheduler address) is
    given. ``progress=None`` shows a bar only on a terminal.
    """
    p = (params or DEFAULT).replace(**overrides).checked()
    replicates = _check_replicates(replicates)
    args = p.as_args()
    tasks = [(0, i, args) for i in range(replicates)]
    infected = np.zeros(replicates, dtype=np.int64)
    seconds = np.zeros(replicates, dtype=float)

    def take(result: _worker.Result) -> None:
        _, i, n, t = result
        infected[i] = n
        seconds[i] = t

    _execute(tasks, workers=workers, client=client, progress=progress, start_method=start_method,
             desc="run", on_result=take)
    return RunResult(p, infected, seconds)


class SweepResult:
    """A tidy table of a sweep: one row per run, with every parameter, the
    replicate number, the infected count and the run's seconds."""

    columns: Tuple[str, ...] = SWEEP_COLUMNS

    def __init__(self, points: Sequence[Params], swept: Sequence[str], replicates: int,
                 rows: List[Dict[str, Any]]) -> None:
        self.points = list(points)  #: the grid's worlds, in grid order
        self.swept = tuple(swept)  #: parameters given more than one value
        self.replicates = replicates
        self.rows = rows  #: finished runs, ordered by grid point then replicate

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
        by_point: Dict[Params, List[int]] = {p: [] for p in self.points}
        for row in self.rows:
            by_point[Params(**{k: row[k] for k in PARAMETER_NAMES})].append(row["infected"])
        return [(p, summarize(by_point[p])) for p in self.points]

    def write(self, path: PathLike, force: bool = False):
        """Write the table as CSV, or Parquet for a .parquet name (needs pyarrow)."""
        return write_table(self.rows, self.columns, path, force)

    def __repr__(self) -> str:
        return "SweepResult({} of {} runs, swept={})".format(len(self.rows), self.planned, self.swept)


class SweepInterrupted(KeyboardInterrupt):
    """Ctrl-C during a sweep; ``result`` holds the runs finished before it."""

    def __init__(self, result: SweepResult) -> None:
        super().__init__("sweep interrupted after {} of {} runs".format(len(result), result.planned))
        self.result = result


def grid_points(grid: Mapping[str, Any], base: Optional[Params] = None) -> Tuple[List[Params], List[str]]:
    """Expand a grid {name: values} over ``base`` into checked worlds.

    A scalar value, or a sequence of one value, fixes a parameter; the swept
    parameters are those with two or more values, in the grid's order.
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
    swept = [name for name, values in zip(names, choices) if len(values) > 1]
    points = [base.replace(**dict(zip(names, combo))).checked() for combo in itertools.product(*choices)]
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
) -> SweepResult:
    """Run every combination of the grid's values ``replicates`` times.

    ``grid`` maps parameter names to values, e.g. ``{"distance": [0, 1, 2, 4],
    "p": [0.05, 0.1]}``; parameters not in it come from ``base`` (default: the
    default scenario). Every world is checked before any run starts.
    Execution is as for :func:`run`. ``on_row`` is called with each row as it
    arrives (in completion order).

    On Ctrl-C the runs still going are stopped and :class:`SweepInterrupted`
    is raised; its ``result`` holds the rows finished so far.
    """
    replicates = _check_replicates(replicates)
    points, swept = grid_points(grid, base)
    tasks = [(i, r, p.as_args()) for i, p in enumerate(points) for r in range(replicates)]
    done: Dict[Tuple[int, int], Dict[str, Any]] = {}

    def take(result: _worker.Result) -> None:
        i, r, n, t = result
        row = dict(points[i].as_dict(), replicate=r, infected=n, seconds=t)
        done[(i, r)] = row
        if on_row is not None:
            on_row(row)

    def table() -> SweepResult:
        return SweepResult(points, swept, replicates, [done[k] for k in sorted(done)])

    try:
        _execute(tasks, workers=workers, client=client, progress=progress, start_method=start_method,
                 desc="sweep", on_result=take)
    except KeyboardInterrupt:
        raise SweepInterrupted(table()) from None
    return table()
