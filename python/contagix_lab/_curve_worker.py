"""What one worker does for curves: one run, its infected count every few steps.

Imported in every worker process (local or on a Dask worker), so it imports
nothing heavy.
"""

from __future__ import annotations

import time
from typing import Any, List, Tuple

from ._worker import WorkerFailure

# (point index, replicate, simulation args, steps, every)
CurveTask = Tuple[int, int, Tuple[Any, ...], int, int]
# (point index, replicate, infected counts at the sampled steps, seconds)
CurveResult = Tuple[int, int, List[int], float]


def run_curve(task: CurveTask) -> CurveResult:
    from . import _curves

    index, replicate, args, steps, every = task
    start = time.perf_counter()
    try:
        counts = _curves.curve(tuple(args), steps, every)
    except (KeyboardInterrupt, SystemExit):
        raise
    except BaseException as exc:  # the module's InternalFailure is no Exception
        raise WorkerFailure("{}: {}".format(type(exc).__name__, exc)) from None
    return index, replicate, counts, time.perf_counter() - start
