"""The same model written the way a NumPy+SciPy user would: positions and
velocities as float32 arrays, moves vectorised, neighbours from a k-d tree
rebuilt every step (scipy.spatial.cKDTree). It is the peer the benchmark
compares the engine with; it follows the same rules, not the same rounding
(sums are formed by NumPy, not in ascending id order).

    python3 bench/peer.py n_pop n_spreading actor_speed map_size p \
        infection_radius initial_distance distance [steps]

prints the best mean microseconds per step over a few blocks of steps.
"""

import sys
import time

import numpy as np
from scipy.spatial import cKDTree

F = np.float32


class World:
    def __init__(self, n_pop, n_spreading, actor_speed, map_size, initial_distance, rng):
        c = np.arange(0, map_size, initial_distance, dtype=np.int64)
        g = len(c) ** 2
        pick = rng.choice(g, size=n_pop, replace=False)
        self.x = c[pick // len(c)].astype(F)
        self.y = c[pick % len(c)].astype(F)
        theta = (rng.integers(0, 2**23, size=n_pop) * F(2.0**-23)).astype(F) * F(6.2831855)
        self.vx = (np.cos(theta) * F(actor_speed)).astype(F)
        self.vy = (np.sin(theta) * F(actor_speed)).astype(F)
        self.spreading = np.arange(n_pop) < n_spreading
        self.normal = ~self.spreading
        self.infected = np.zeros(n_pop, dtype=bool)

    def tick(self, map_size, infection_radius, p, distance, actor_speed, rng):
        m = F(map_size)
        for pos, vel in ((self.x, self.vx), (self.y, self.vy)):
            pos += vel
            out = ~((pos > 0) & (pos < m))
            pos[out] -= vel[out]
            vel[out] = -vel[out]
        xy = np.column_stack((self.x, self.y))
        if distance != 0:
            tree = cKDTree(xy)
            pairs = tree.query_pairs(abs(float(distance)), output_type="ndarray")
            i, j = pairs[:, 0], pairs[:, 1]
            dx = self.x[i] - self.x[j]
            dy = self.y[i] - self.y[j]
            keep = dx * dx + dy * dy < F(distance) * F(distance)
            i, j, dx, dy = i[keep], j[keep], dx[keep], dy[keep]
            n = len(self.x)
            sx = np.bincount(i, dx, n) - np.bincount(j, dx, n)
            sy = np.bincount(i, dy, n) - np.bincount(j, dy, n)
            steer = (sx != 0) | (sy != 0)
            length = np.hypot(sx[steer], sy[steer])
            length[length == 0] = 1
            self.vx[steer] = (sx[steer] / length * actor_speed).astype(F)
            self.vy[steer] = (sy[steer] / length * actor_speed).astype(F)
        sources = np.flatnonzero(self.spreading)
        targets = np.flatnonzero(self.normal)
        if len(sources) and len(targets) and infection_radius > 0:
            near = cKDTree(xy[sources]).sparse_distance_matrix(
                cKDTree(xy[targets]), float(infection_radius), output_type="ndarray")
            near = near[near["v"] < infection_radius]
            hit = near["j"][rng.random(len(near), dtype=np.float32) < p]
            hit = targets[np.unique(hit)]
            self.normal[hit] = False
            self.infected[hit] = True


def time_steps(args, steps):
    n_pop, n_spreading, speed, map_size, p, radius, spacing, distance = args
    rng = np.random.default_rng(1)
    w = World(int(n_pop), int(n_spreading), float(speed), int(map_size), int(spacing), rng)
    step = lambda: w.tick(map_size, float(radius), float(p), float(distance), float(speed), rng)
    for _ in range(2):
        step()
    best = float("inf")
    for _ in range(3):
        t0 = time.perf_counter()
        for _ in range(steps):
            step()
        best = min(best, (time.perf_counter() - t0) / steps)
    return best * 1e6


def main(argv=None):
    argv = sys.argv[1:] if argv is None else argv
    args = [float(a) for a in argv[:8]]
    steps = int(argv[8]) if len(argv) > 8 else 10
    print(f"{time_steps(args, steps):.3f}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
