"""Carrying out many small tasks on local worker processes or a Dask cluster.

A task is ``(key, function, args)`` with a module-level function; it comes back
as an :class:`Outcome` holding either its value or the text of its error.
Nothing a task does can hang the caller or cost the other tasks' results:

- each local worker has a pipe of its own and the parent watches every
  worker's process handle, so a worker that dies (kill -9, out of memory, a
  segfault) is noticed at once; its task runs again on a fresh worker, up to
  ``retries`` times, and is then reported as failed;
- a worker that dies before it is ready means workers cannot start at all
  (typically a script without a ``__main__`` guard under spawn): the call
  ends with one line saying what to change;
- workers die with their parent (Linux parent-death signal) and are killed,
  not waited for, when the call ends early;
- on Dask, a scheduler that stops answering ends the call within
  ``CLUSTER_GRACE`` seconds.

On Linux workers are forked when this process runs no other thread, so a
script needs no guard; otherwise (a notebook kernel, a Dask client, another
thread) they are spawned, since forking a threaded process can deadlock.
"""

from __future__ import annotations

import collections
import multiprocessing
import os
import signal
import sys
import threading
import time
import warnings
from multiprocessing.connection import wait
from typing import Any, Deque, Dict, Iterator, List, NamedTuple, Optional, Sequence

from . import _worker
from .errors import ExecutionError, LabError

__all__ = ["Outcome", "WorkerStartError", "ClusterLost", "outcomes", "start_context", "RETRIES"]

#: How often a task whose worker died is run again before it counts as failed.
RETRIES = 2
#: Seconds a new worker may take to report ready (a slow interpreter start, a
#: heavy main script re-imported under spawn) before it counts as broken.
START_TIMEOUT = 120.0
#: Seconds the Dask client may stay without a scheduler before the call ends.
CLUSTER_GRACE = 10.0
#: Seconds given to idle workers to leave before they are killed.
LEAVE_TIMEOUT = 2.0
#: Longest wait for a worker's message between looks at signals.
WAKE_SECONDS = 0.5

GUARD_HINT = ('put the calls of run and sweep under `if __name__ == "__main__":`, '
              "or pass workers=1 (--workers 1)")


class Outcome(NamedTuple):
    """What became of one task: ``value`` when ``error`` is None, else the error's text."""

    key: Any
    value: Any
    error: Optional[str]
    seconds: float

    @property
    def ok(self) -> bool:
        return self.error is None


class WorkerStartError(ExecutionError):
    """Local worker processes die before they can take a task."""


class ClusterLost(ExecutionError):
    """The Dask scheduler went away during the call."""


# Threads that only ever sleep and take no lock a worker needs: tqdm's
# monitor wakes every few seconds to look at its bars.
_HARMLESS_THREADS = ("tqdm_monitor",)


def start_context(start_method: Optional[str] = None):
    """The multiprocessing context for new workers: fork when it is safe, else spawn."""
    if start_method is not None:
        return multiprocessing.get_context(start_method)
    others = [t for t in threading.enumerate()
              if t is not threading.current_thread() and t.name not in _HARMLESS_THREADS]
    if sys.platform.startswith("linux") and not others:
        return multiprocessing.get_context("fork")
    return multiprocessing.get_context("spawn")


def outcomes(tasks: Sequence[_worker.Task], *, workers: int = 1, client: Any = None,
             start_method: Optional[str] = None, retries: int = RETRIES) -> Iterator[Outcome]:
    """Carry out the tasks and yield their outcomes in the order they finish.

    ``client`` (a ``distributed.Client`` or a scheduler address) sends them to
    Dask; else ``workers`` local processes share them, and one worker runs
    them in this process. Close the iterator to stop early: every worker is
    then killed before ``close`` returns.
    """
    if client is not None:
        return _dask(tasks, client)
    if workers <= 1 or len(tasks) <= 1:
        return (_outcome(_worker.call(task)) for task in tasks)
    return _Local(tasks, min(workers, len(tasks)), start_context(start_method), retries).outcomes()


def _outcome(answer: _worker.Answer) -> Outcome:
    return Outcome(*answer)


def _signal_name(exitcode: Optional[int]) -> str:
    if exitcode is None:
        return "for an unknown reason"
    if exitcode < 0:
        try:
            return "killed by {}".format(signal.Signals(-exitcode).name)
        except ValueError:
            return "killed by signal {}".format(-exitcode)
    return "with exit code {}".format(exitcode)


class _DeferredInterrupt:
    """Ctrl-C, while the pool runs, is noted and raised from the pool's own loop.

    Raised where the signal lands it could be lost: in an at-fork hook (the
    logging module's, during a worker's start) or a finaliser, the
    interpreter prints "Exception ignored" and goes on, and the command
    would run on. The handler is replaced only when it is Python's default
    one, in the main thread; a caller's own handler is left alone.
    """

    def __init__(self) -> None:
        self.pending = False
        self.saved: Any = None

    def __enter__(self) -> "_DeferredInterrupt":
        if threading.current_thread() is threading.main_thread() and \
                signal.getsignal(signal.SIGINT) is signal.default_int_handler:
            self.saved = signal.signal(signal.SIGINT, self._note)
        return self

    def _note(self, signum: int, frame: Any) -> None:
        self.pending = True

    def check(self) -> None:
        if self.pending:
            self.pending = False
            raise KeyboardInterrupt

    def __exit__(self, kind: Any, value: Any, tb: Any) -> None:
        if self.saved is not None:
            signal.signal(signal.SIGINT, self.saved)
            self.saved = None
        if kind is None:
            self.check()


class _Slot:
    """One worker process, its pipe and the task it is running."""

    def __init__(self, process: Any, conn: Any, started: float) -> None:
        self.process = process
        self.conn = conn
        self.started = started
        self.ready = False
        self.task: Optional[_worker.Task] = None


class _Local:
    def __init__(self, tasks: Sequence[_worker.Task], size: int, ctx: Any, retries: int) -> None:
        self.pending: Deque[_worker.Task] = collections.deque(tasks)
        self.size = size
        self.ctx = ctx
        self.retries = retries
        self.deaths: Dict[Any, int] = collections.Counter()
        self.slots: List[_Slot] = []
        self.started_any = False  # some worker has reported ready
        self.start_failures = 0  # workers that died before ready, in a row

    def outcomes(self) -> Iterator[Outcome]:
        try:
            with _DeferredInterrupt() as interrupt:
                for _ in range(self.size):
                    self._start()
                    interrupt.check()
                while self.pending or any(s.task is not None for s in self.slots):
                    self._hand_out()
                    for outcome in self._wait():
                        yield outcome  # answers already here are never dropped
                    interrupt.check()
        finally:
            self._stop()

    def _start(self) -> None:
        parent_conn, child_conn = multiprocessing.Pipe()
        name = "{}-{}".format(_worker.WORKER_NAME, len(self.slots) + self.start_failures)
        process = self.ctx.Process(target=_worker.serve, args=(child_conn, os.getpid()), name=name,
                                   daemon=True)
        # A Ctrl-C must reach this process, not interrupt a worker's start
        # before the worker has set itself to ignore it.
        blocked = hasattr(signal, "pthread_sigmask") and threading.current_thread() is threading.main_thread()
        if blocked:
            signal.pthread_sigmask(signal.SIG_BLOCK, {signal.SIGINT})
        try:
            with warnings.catch_warnings():
                # Replacements are forked even if a thread (a progress bar's
                # monitor) has appeared since: a worker only ever runs serve().
                warnings.simplefilter("ignore", DeprecationWarning)
                process.start()
            # Listed before Ctrl-C is let in again, so _stop always finds it.
            self.slots.append(_Slot(process, parent_conn, time.monotonic()))
        finally:
            child_conn.close()
            if blocked:
                signal.pthread_sigmask(signal.SIG_UNBLOCK, {signal.SIGINT})

    def _hand_out(self) -> None:
        for slot in self.slots:
            if slot.ready and slot.task is None and self.pending:
                task = self.pending.popleft()
                try:
                    slot.conn.send(task)
                except (OSError, EOFError):  # it died meanwhile: _wait finds out why
                    self.pending.appendleft(task)
                    continue
                slot.task = task

    def _wait(self) -> List[Outcome]:
        waiting = [s for s in self.slots if not s.ready]
        # Wake up now and then even with nothing to read: a Ctrl-C that the
        # kernel gave to another thread (a progress bar's monitor) does not
        # interrupt this wait, and is acted on when the wait returns.
        timeout = WAKE_SECONDS
        if waiting:
            timeout = max(0.0, min(timeout, min(s.started for s in waiting) + START_TIMEOUT - time.monotonic()))
        handles: List[Any] = []
        for slot in self.slots:
            handles += [slot.conn, slot.process.sentinel]
        ready = set(wait(handles, timeout))
        done: List[Outcome] = []
        for slot in list(self.slots):
            # Read answers first: a worker may answer and then die.
            if slot.conn in ready:
                if self._read(slot, done):
                    continue
                slot.process.kill()  # its pipe is closed: it is gone or going
                self._lost(slot, done)
            elif slot.process.sentinel in ready or not slot.process.is_alive():
                self._lost(slot, done)
            elif not slot.ready and time.monotonic() - slot.started > START_TIMEOUT:
                slot.process.kill()
                slot.process.join(LEAVE_TIMEOUT)
                self._lost(slot, done, "did not report ready within {:.0f} s".format(START_TIMEOUT))
        return done

    def _read(self, slot: _Slot, done: List[Outcome]) -> bool:
        """Take one message from a worker; False when its pipe has closed."""
        try:
            message = slot.conn.recv()
        except (EOFError, OSError):
            return False
        if not slot.ready:
            slot.ready = True
            self.started_any = True
            self.start_failures = 0
            return True
        slot.task = None
        done.append(_outcome(message))
        return True

    def _lost(self, slot: _Slot, done: List[Outcome], why: Optional[str] = None) -> None:
        slot.process.join(LEAVE_TIMEOUT)
        if slot.process.is_alive():
            slot.process.kill()
            slot.process.join(LEAVE_TIMEOUT)
        exitcode = slot.process.exitcode
        slot.conn.close()
        self.slots.remove(slot)
        why = why or "exited " + _signal_name(exitcode)
        if not slot.ready:
            self.start_failures += 1
            if exitcode == _worker.EXIT_UNGUARDED:
                raise WorkerStartError("worker processes re-ran this script's calls while starting: " + GUARD_HINT)
            if self.start_failures >= (2 if not self.started_any else 3):
                raise WorkerStartError("worker processes cannot start (the last one {}): {}".format(why, GUARD_HINT))
        task = slot.task
        if task is not None:
            key = task[0]
            self.deaths[key] += 1
            if self.deaths[key] > self.retries:
                done.append(Outcome(key, None, "the worker running it died {} times (the last one {})".format(
                    self.deaths[key], why), 0.0))
            else:
                self.pending.appendleft(task)
        busy = sum(1 for s in self.slots if s.task is not None or not s.ready)
        if self.pending and busy < self.size:
            self._start()

    def _stop(self) -> None:
        slots, self.slots = self.slots, []
        for slot in slots:
            if slot.task is None and slot.ready:
                try:
                    slot.conn.send(None)
                except (OSError, EOFError):
                    pass
            else:  # busy or still starting: its work is no longer wanted
                slot.process.kill()
        deadline = time.monotonic() + LEAVE_TIMEOUT
        for slot in slots:
            slot.process.join(max(0.0, deadline - time.monotonic()))
            if slot.process.is_alive():
                slot.process.kill()
                slot.process.join(LEAVE_TIMEOUT)
            slot.conn.close()


def _dask(tasks: Sequence[_worker.Task], client: Any) -> Iterator[Outcome]:
    try:
        from distributed import Client, wait as dask_wait
    except ImportError:
        raise LabError("a Dask cluster needs the distributed package: pip install distributed", 2) from None
    own = isinstance(client, str)
    address = client if own else getattr(getattr(client, "scheduler", None), "address", "the Dask scheduler")
    if own:
        try:
            client = Client(client, timeout="{}s".format(CLUSTER_GRACE))
        except (OSError, TimeoutError, ValueError) as exc:
            raise LabError("cannot reach the Dask scheduler at {}: {}".format(client, exc)) from None
    futures = client.map(_worker.call, list(tasks), pure=False)
    keys = {future.key: task[0] for future, task in zip(futures, tasks)}
    remaining = set(futures)
    lost_since: Optional[float] = None
    lost = False
    try:
        with _quiet_client_logs(own), _DeferredInterrupt() as interrupt:
            while remaining:
                try:
                    finished, _ = dask_wait(list(remaining), timeout=1.0, return_when="FIRST_COMPLETED")
                except Exception:  # a timeout (its class differs between versions) or a closed client
                    finished = set()
                healthy = client.status == "running"
                for future in finished:
                    outcome = _dask_outcome(future, keys[future.key]) if healthy else None
                    if outcome is not None:
                        remaining.discard(future)
                        yield outcome
                    else:
                        healthy = False
                interrupt.check()
                if healthy:
                    lost_since = None
                    continue
                lost_since = lost_since or time.monotonic()
                if time.monotonic() - lost_since > CLUSTER_GRACE or client.status in ("closing", "closed"):
                    lost = True
                    raise ClusterLost("lost the Dask scheduler at {}; {} of {} runs unfinished".format(
                        address, len(remaining), len(futures)))
    finally:
        quiet = _quiet_client_logs(own)
        with quiet:
            if lost:
                quiet.keep()
            try:
                client.cancel(list(remaining))
            except Exception:  # the scheduler may be gone: nothing left to cancel
                pass
            if own:
                try:
                    client.close(timeout=CLUSTER_GRACE)
                except Exception:
                    pass


def _dask_outcome(future: Any, key: Any) -> Optional[Outcome]:
    """The outcome of a finished future, or None when the link to the cluster broke."""
    try:
        if future.status == "finished":
            return _outcome(future.result())
        if future.status == "error":  # its workers kept dying (KilledWorker), or it could not be sent
            return Outcome(key, None, _worker.describe(future.exception()), 0.0)
    except Exception:  # the result could not be fetched: the scheduler is going or gone
        return None
    return None  # cancelled or lost with the scheduler


class _quiet_client_logs:
    """Silence the reconnection tracebacks of a client this call made itself.

    Any module of distributed may log one (its error decorator logs to the
    caller's module), and distributed gives some of its loggers levels of
    their own: so every distributed logger that exists is silenced, and
    the package's root logger for those made during the call.
    """

    def __init__(self, active: bool) -> None:
        self.active = active
        self.saved: List[Any] = []

    def __enter__(self) -> None:
        if self.active:
            import logging

            names = [name for name in list(logging.root.manager.loggerDict)
                     if name == "distributed" or name.startswith("distributed.")]
            for name in sorted(set(names) | {"distributed"}):
                logger = logging.getLogger(name)
                self.saved.append((logger, logger.level))
                logger.setLevel(logging.CRITICAL + 1)

    def keep(self) -> None:
        """Leave them silenced: a client that lost its scheduler may still log
        from its own thread after the call has ended."""
        self.saved = []

    def __exit__(self, *exc: Any) -> None:
        for logger, level in self.saved:
            logger.setLevel(level)
        self.saved = []
