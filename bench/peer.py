"""The same model written the way a NumPy+SciPy user would: positions and
velocities as float32 arrays, moves vectorised, neighbours from a k-d tree
rebuilt every step (scipy.spatial.cKDTree). It is the peer the benchmark
compares the engine with; it follows the same rules, not the same rounding
(sums are formed by NumPy, not in ascending id order).

    python3 bench/peer.py WORLD WINDOW map_size p infection_radius distance \
        actor_speed

WORLD is a file of bench/world_file.py. Prints, as JSON, the best mean
microseconds per step over runs of WINDOW steps from that world.
"""

import json
import sys
import time
from pathlib import Path

import numpy as np
from scipy.spatial import cKDTree

sys.path.insert(0, str(Path(__file__).resolve().parent))
import world_file  # noqa: E402

F = np.float32


class World:
    def __init__(self, arrays):
        self.x, self.y, self.vx, self.vy, state = (a.copy() for a in arrays)
        self.spreading = state == world_file.SPREADING
        self.normal = state == world_file.NORMAL
        self.infected = state == world_file.INFECTED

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


def main(argv=None):
    argv = sys.argv[1:] if argv is None else argv
    arrays = world_file.read(argv[0])
    window = int(argv[1])
    map_size, p, radius, distance, speed = (float(a) for a in argv[2:7])
    best, spent, runs = float("inf"), 0.0, 0
    while runs < 1 or (spent < 1.0 and runs < 100):
        w = World(arrays)
        rng = np.random.default_rng(1)
        t0 = time.perf_counter()
        for _ in range(window):
            w.tick(map_size, radius, p, distance, speed, rng)
        s = time.perf_counter() - t0
        best, spent, runs = min(best, s), spent + s, runs + 1
    print(json.dumps({"us": best * 1e6 / window, "runs": runs}))
    return 0


if __name__ == "__main__":
    sys.exit(main())
