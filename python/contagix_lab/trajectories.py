"""Stepwise runs: a world followed step by step, kept as NumPy arrays."""

from __future__ import annotations

from typing import Any, Callable, List, NamedTuple, Optional

import numpy as np

from .errors import LabError, ParameterError, SimulationFailed
from .params import DEFAULT, Params

__all__ = ["Frame", "Trajectory", "trajectory", "STATES"]

STATES = ("normal", "infected", "spreading")


class Frame(NamedTuple):
    """The positions of the actors in each state at one step.

    Each array has shape (k, 2), one (x, y) row per actor in that state, in
    ascending actor id. Actor identities are not kept across frames.
    """

    step: int
    normal: np.ndarray
    infected: np.ndarray
    spreading: np.ndarray

    def counts(self) -> "tuple[int, int, int]":
        return len(self.normal), len(self.infected), len(self.spreading)


def _positions(pairs: List["tuple[float, float]"]) -> np.ndarray:
    if not pairs:
        return np.empty((0, 2), dtype=float)
    return np.asarray(pairs, dtype=float).reshape(-1, 2)


class Trajectory:
    """Frames of one stepwise run and the state counts at every step."""

    def __init__(self, params: Params, frames: List[Frame], steps: np.ndarray, counts: np.ndarray) -> None:
        self.params = params
        self.frames = frames  #: list of Frame, every ``every`` steps, the last step included
        self.steps = steps  #: int array, 0..n_steps
        self.counts = counts  #: int array of shape (n_steps + 1, 3): normal, infected, spreading

    @property
    def normal(self) -> np.ndarray:
        return self.counts[:, 0]

    @property
    def infected(self) -> np.ndarray:
        return self.counts[:, 1]

    @property
    def spreading(self) -> np.ndarray:
        return self.counts[:, 2]

    def __len__(self) -> int:
        return len(self.frames)

    def to_pandas(self) -> Any:
        """The state counts at every step as a pandas DataFrame (needs pandas);
        the parameters are in its ``attrs``."""
        from ._optional import need

        pd = need("pandas", "to_pandas()")
        frame = pd.DataFrame({"step": self.steps, "normal": self.normal, "infected": self.infected,
                              "spreading": self.spreading})
        frame.attrs.update(self.params.as_dict())
        return frame

    def __repr__(self) -> str:
        return "Trajectory({} frames, {} steps, infected at end {})".format(
            len(self.frames), int(self.steps[-1]), int(self.infected[-1])
        )


def trajectory(
    params: Optional[Params] = None,
    steps: int = 1440,
    every: int = 10,
    *,
    on_step: Optional[Callable[[int], None]] = None,
    **overrides: Any,
) -> Trajectory:
    """Run a world step by step with ``create_simulation`` and ``tick``.

    Keeps the counts of the three states after every step and a Frame of
    positions every ``every`` steps (step 0 and the last step always). Runs in
    the calling process; ``on_step(step)`` is called after each step.
    """
    p = (params or DEFAULT).replace(**overrides).checked()
    if isinstance(steps, bool) or not isinstance(steps, int) or steps < 0:
        raise ParameterError("steps must be a whole number 0 or more, got {!r}".format(steps), parameter="steps")
    if isinstance(every, bool) or not isinstance(every, int) or every < 1:
        raise ParameterError("every must be a whole number of at least 1, got {!r}".format(every),
                             parameter="every")
    try:
        import contagix
    except ImportError as exc:
        raise LabError("the contagix extension module cannot be imported: {}".format(exc)) from None

    counts = np.zeros((steps + 1, 3), dtype=np.int64)
    frames: List[Frame] = []
    try:
        sim = contagix.create_simulation(*p.as_args())
        for step in range(steps + 1):
            if step:
                sim = contagix.tick(sim)
                if on_step is not None:
                    on_step(step)
            keep = step % every == 0 or step == steps
            if keep:
                frame = Frame(step, _positions(sim.normal()), _positions(sim.infected()),
                              _positions(sim.spreading()))
                frames.append(frame)
                counts[step] = frame.counts()
            else:
                counts[step] = (len(sim.normal()), len(sim.infected()), len(sim.spreading()))
    except (KeyboardInterrupt, SystemExit):
        raise
    except LabError:
        raise
    except BaseException as exc:  # the module's InternalFailure is no Exception
        raise SimulationFailed("the stepwise run failed: {}: {}".format(type(exc).__name__, exc)) from None
    return Trajectory(p, frames, np.arange(steps + 1), counts)
