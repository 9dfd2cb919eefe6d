"""What one worker does: a single batch run, reported as a small tuple.

This module is imported in every worker process (local or on a Dask worker),
so it imports nothing heavy.
"""

from __future__ import annotations

import signal
import time
from typing import Any, Tuple

Task = Tuple[int, int, Tuple[Any, ...]]  # (point index, replicate, simulation args)
Result = Tuple[int, int, int, float]  # (point index, replicate, infected, seconds)


class WorkerFailure(RuntimeError):
    """A batch run ended in an error inside the extension module."""


def ignore_sigint() -> None:
    """Pool initialiser: Ctrl-C is the parent's to handle, not the workers'."""
    signal.signal(signal.SIGINT, signal.SIG_IGN)


def run_one(task: Task) -> Result:
    """Run one batch world and return (point, replicate, infected count, seconds)."""
    import contagix

    index, replicate, args = task
    start = time.perf_counter()
    try:
        infected = contagix.simulation(*args)
    except (KeyboardInterrupt, SystemExit):
        raise
    except BaseException as exc:  # the module's InternalFailure is no Exception
        # Re-raised as an ordinary exception: pools and Dask handle those.
        raise WorkerFailure("{}: {}".format(type(exc).__name__, exc)) from None
    return index, replicate, int(infected), time.perf_counter() - start
