"""What a worker process does: run one task at a time and send back a small tuple.

This module is imported in every worker (a local process or a Dask worker), so
it imports nothing heavy. A task is ``(key, function, args)``; its answer is
``(key, value, error, seconds)`` where exactly one of value and error is set:
an error is the failure's text, never the exception itself, because the
module's InternalFailure is a BaseException that cannot be pickled.
"""

from __future__ import annotations

import os
import signal
import sys
import time
from typing import Any, Callable, Optional, Tuple

Task = Tuple[Any, Callable[..., Any], Tuple[Any, ...]]
Answer = Tuple[Any, Any, Optional[str], float]

#: Name prefix of the toolkit's local worker processes.
WORKER_NAME = "contagix-worker"
#: Exit code of a worker whose start re-ran a script's unguarded calls.
EXIT_UNGUARDED = 75
#: Exit code of a worker whose parent is gone.
EXIT_ORPHANED = 76

_PR_SET_PDEATHSIG = 1


def simulate(*args: Any) -> int:
    """One batch run of the extension module: the count of infected actors."""
    import contagix

    return int(contagix.simulation(*args))


def describe(exc: BaseException) -> str:
    text = str(exc)
    name = type(exc).__name__
    return "{}: {}".format(name, text) if text else name


def call(task: Task) -> Answer:
    """Run one task, catching everything it raises (the worker must live on)."""
    key, function, args = task
    start = time.perf_counter()
    try:
        value = function(*args)
    except KeyboardInterrupt:
        # Only a run in the calling process can see one (workers ignore
        # SIGINT): it is the user's Ctrl-C, not a failure of this run.
        raise
    except BaseException as exc:  # InternalFailure, SystemExit, ... all become text
        return key, None, describe(exc), time.perf_counter() - start
    return key, value, None, time.perf_counter() - start


def _die_with_parent(parent_pid: int) -> None:
    """Ask Linux to kill this process when its parent goes, then check it has not gone already."""
    if sys.platform.startswith("linux"):
        try:
            import ctypes

            libc = ctypes.CDLL(None, use_errno=True)
            libc.prctl(_PR_SET_PDEATHSIG, signal.SIGKILL, 0, 0, 0)
        except (OSError, AttributeError):  # no prctl: the pipe's end still tells
            pass
    if os.getppid() != parent_pid:
        os._exit(EXIT_ORPHANED)


def serve(conn: Any, parent_pid: int) -> None:
    """A local worker's life: announce itself, then answer tasks until the pipe closes."""
    # Ctrl-C is the parent's to handle; the parent blocked it while starting
    # us, so a Ctrl-C of the whole terminal can never interrupt this start.
    signal.signal(signal.SIGINT, signal.SIG_IGN)
    if hasattr(signal, "pthread_sigmask"):
        signal.pthread_sigmask(signal.SIG_UNBLOCK, {signal.SIGINT})
    _die_with_parent(parent_pid)
    conn.send(("ready", os.getpid()))
    while True:
        try:
            task = conn.recv()
        except (EOFError, OSError):
            return
        if task is None:
            return
        answer = call(task)
        try:
            conn.send(answer)
        except Exception as exc:  # an answer that cannot be pickled
            key = answer[0]
            conn.send((key, None, "the result could not be sent back: {}".format(describe(exc)), answer[3]))


def exit_if_unguarded_start() -> None:
    """Called by run and sweep: end a worker whose start re-runs the caller's script.

    A worker started by spawn (or forkserver) imports the parent's main script
    again; a script without an ``if __name__ == "__main__":`` guard then calls
    run or sweep inside the starting worker. The worker leaves quietly with
    EXIT_UNGUARDED, and the parent says in one line what to change.
    """
    import multiprocessing

    process = multiprocessing.current_process()
    if getattr(process, "_inheriting", False) and process.name.startswith(WORKER_NAME):
        raise SystemExit(EXIT_UNGUARDED)
