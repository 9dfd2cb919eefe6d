"""One page's live world: the current Simulation, its step count and its frames."""

from __future__ import annotations

import collections
import time
from typing import Deque, Dict, Tuple

from ..errors import SimulationFailed
from ..params import Params
from . import frames


class RateMeter:
    """Steps per second over about the last second of running."""

    WINDOW = 1.0

    def __init__(self) -> None:
        self._marks: Deque[Tuple[float, int]] = collections.deque()

    def clear(self) -> None:
        self._marks.clear()

    def note(self, step: int) -> None:
        now = time.perf_counter()
        self._marks.append((now, step))
        while len(self._marks) > 2 and now - self._marks[1][0] >= self.WINDOW:
            self._marks.popleft()

    def rate(self) -> float:
        if len(self._marks) < 2:
            return 0.0
        (t0, s0), (t1, s1) = self._marks[0], self._marks[-1]
        return (s1 - s0) / (t1 - t0) if t1 > t0 else 0.0


class LiveWorld:
    """A world stepped on demand; ``frame`` encodes what the page draws.

    The time spent ticking, listing positions and encoding is kept, so that
    what limits the frame rate can be read off (``timings``).
    """

    def __init__(self, params: Params) -> None:
        self.params = params
        self.serial = 0
        self.frames_made = 0
        self.rate = RateMeter()
        self.reset(params)

    def reset(self, params: Params) -> None:
        import contagix

        try:
            sim = contagix.create_simulation(*params.as_args())
        except (KeyboardInterrupt, SystemExit):
            raise
        except BaseException as exc:  # InternalFailure is no Exception
            raise SimulationFailed("the world could not be built: {}: {}".format(type(exc).__name__, exc)) from None
        self.params, self.sim, self.step = params, sim, 0
        self.serial += 1
        self.rate.clear()
        self._seconds: Dict[str, float] = {"tick": 0.0, "lists": 0.0, "encode": 0.0}
        self._timed_frames = 0

    def advance(self, steps: int) -> None:
        import contagix

        tick, sim = contagix.tick, self.sim
        start = time.perf_counter()
        try:
            for _ in range(steps):
                sim = tick(sim)
        except (KeyboardInterrupt, SystemExit):
            raise
        except BaseException as exc:
            raise SimulationFailed("the step failed: {}: {}".format(type(exc).__name__, exc)) from None
        self._seconds["tick"] += time.perf_counter() - start
        self.sim = sim
        self.step += steps

    def frame(self, running: bool) -> bytes:
        if running:
            self.rate.note(self.step)
        start = time.perf_counter()
        sim = self.sim
        normal, infected, spreading = sim.normal(), sim.infected(), sim.spreading()
        listed = time.perf_counter()
        data = frames.encode(self.serial, self.step, self.rate.rate() if running else 0.0,
                             self.params.map_size, normal, infected, spreading)
        done = time.perf_counter()
        self._seconds["lists"] += listed - start
        self._seconds["encode"] += done - listed
        self._timed_frames += 1
        self.frames_made += 1
        return data

    def timings(self) -> Dict[str, float]:
        """Mean milliseconds per frame of each stage since the world was last built."""
        n = max(1, self._timed_frames)
        out = {name + "_ms": 1000.0 * seconds / n for name, seconds in self._seconds.items()}
        out["frames"] = self._timed_frames
        return out
