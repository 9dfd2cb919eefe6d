"""The worlds `bench/run` times and the goals it holds each one to.

Every contender of a case is timed on the same window of steps from the
same freshly built world (the first `window` steps)."""

from dataclasses import dataclass
from typing import Optional, Tuple

ARGS = ("n_pop", "n_spreading", "actor_speed", "map_size", "p", "infection_radius",
        "initial_distance", "distance")


@dataclass(frozen=True)
class Case:
    name: str
    args: Tuple  # the eight world parameters, in ARGS order
    window: int
    goal_literal: Optional[float]  # engine vs the literal step; None: not timed
    goal_numba: float              # engine vs the Numba peer
    numpy: bool = True             # also time the NumPy+SciPy peer
    # The goal against the literal step is met through tick() (the module's
    # stepwise road), not the bare step.
    literal_through_tick: bool = False

    def __getattr__(self, key):
        if key in ARGS:
            return self.args[ARGS.index(key)]
        raise AttributeError(key)

    @property
    def step_args(self):
        """map_size, p, infection_radius, distance, actor_speed."""
        n, s, speed, m, p, r, d0, d = self.args
        return (m, p, r, d, speed)


# Map side 10·√n at spacing 5: the sparse case's density, 0.01 actors per unit².
def sparse_density(n, window=20):
    return Case(f"{n:,} actors, sparse density", (n, 5, 1.0, round(10 * n ** 0.5), 0.1, 5.0, 5, 3.0),
                window, None, 3, numpy=False)


MILLION = sparse_density(1_000_000)

CASES = (
    Case("sparse, steering", (10000, 5, 1.0, 1000, 0.1, 5.0, 5, 3.0), 50, 1000, 3),
    Case("dense, steering", (10000, 5, 0.5, 100, 0.1, 1.0, 1, 1.0), 50, 400, 3),
    Case("small", (1000, 5, 1.0, 1000, 0.1, 5.0, 10, 3.0), 200, 200, 3),
    Case("no steering", (10000, 5, 1.0, 1000, 0.1, 5.0, 5, 0.0), 200, 5, 3,
         literal_through_tick=True),
    Case("half spreading, first 200 steps", (10000, 5000, 1.0, 1000, 0.1, 5.0, 5, 3.0), 200, 500, 3),
    # The separation radius exceeds the map: everyone is everyone's neighbour.
    Case("all neighbours", (3000, 5, 1.0, 100, 0.1, 5.0, 1, 1000.0), 30, 10, 3, numpy=False),
    # About ten neighbours each: 0.35 actors per unit² within a radius of 3.
    Case("ten neighbours, 10^5 actors", (100000, 5, 1.0, 532, 0.1, 5.0, 1, 3.0), 30, None, 3,
         numpy=False),
    Case("10^6 actors, sparse density", MILLION.args, MILLION.window, None, 3, numpy=False),
)

# Cost per actor-step at a fixed density, from 10^3 to 10^6 actors.
SCALING = tuple(sparse_density(n) for n in (1000, 3000, 10000, 30000, 100000, 300000, 1_000_000))
SCALING_GOAL = 1.5       # largest over smallest, ns per actor-step
TICK_GOAL = 1.15         # tick() over the bare step, every case
PEAK_GOAL = 64           # peak bytes per actor of a batch run at 10^6 actors

# Every timed contender (engine, tick(), Numba peer) runs the window at
# least this many times, then more within a second, and keeps its best run.
# At 10^6 actors a run takes about half that second: with three runs, two
# falling in one of the machine's slow spells moved the tick() ratio by 0.1.
# (bench/step_bench.cpp holds the same number for the engine.)
MIN_RUNS = 5
