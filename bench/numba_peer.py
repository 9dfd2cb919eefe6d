"""The same model written the way a performance-minded scientist would
write it with Numba in an afternoon: float32 arrays, one compiled loop over
the steps, neighbours from a cell list rebuilt every step by a counting
sort, sums over the 3x3 cells around each actor. It follows the rules, not
their rounding: sums run in cell order, not ascending id, and infection
draws come from Numba's own generator, one per pair until a hit (an actor
hit once is not drawn for again, which leaves the chance of being infected
as it is).

    python bench/numba_peer.py WORLD WINDOW map_size p infection_radius \
        distance actor_speed [--end PATH]

WORLD is a file of bench/world_file.py. Prints, as JSON, the best mean
microseconds per step over runs of WINDOW steps from that world, the JIT
compiled (or loaded from NUMBA_CACHE_DIR) and warmed up before the first
timed run; --end writes the world one run leaves.
"""

import json
import sys
import time
from pathlib import Path

import numpy as np
from numba import njit

sys.path.insert(0, str(Path(__file__).resolve().parent))
import world_file  # noqa: E402
from cases import MIN_RUNS  # noqa: E402

F = np.float32


@njit(cache=True)
def grid_side(map_size, reach, n):
    """Cells per side: each at least `reach` wide, and no more cells than
    actors (a finer grid would mostly hold empty cells)."""
    if not (reach > 0) or not (map_size > 0):
        return 1
    q = map_size / reach
    k = int(q) if q < 1e9 else 1000000000
    return max(1, min(k, int(np.sqrt(n))))


@njit(cache=True)
def build_cells(x, y, state, map_size, k, key, start, order, xs, ys, ss):
    """Counting sort by cell; xs, ys, ss hold the positions and states in
    cell order, so that a row of three cells is one run of them."""
    inv = F(k) / map_size
    cells = k * k
    start[:cells + 1] = 0
    for i in range(x.size):
        cx = min(max(int(x[i] * inv), 0), k - 1)
        cy = min(max(int(y[i] * inv), 0), k - 1)
        c = cy * k + cx
        key[i] = c
        start[c + 1] += 1
    for c in range(cells):
        start[c + 1] += start[c]
    for i in range(x.size):
        c = key[i]
        at = start[c]
        order[at] = i
        xs[at] = x[i]
        ys[at] = y[i]
        ss[at] = state[i]
        start[c] = at + 1
    # The fill moved every start one cell on: shift them back.
    for c in range(cells, 0, -1):
        start[c] = start[c - 1]
    start[0] = 0


@njit(cache=True)
def row_span(c, k):
    lo = c - 1 if c > 0 else 0
    hi = c + 2 if c + 2 < k else k
    return lo, hi


@njit(cache=True)
def steer(vx, vy, reach2, actor_speed, k, start, order, xs, ys):
    # Velocities may change as we go: the sums read positions only.
    for cy in range(k):
        y0, y1 = row_span(cy, k)
        for cx in range(k):
            x0, x1 = row_span(cx, k)
            c = cy * k + cx
            for a in range(start[c], start[c + 1]):
                ax = xs[a]
                ay = ys[a]
                sx = F(0.0)
                sy = F(0.0)
                for gy in range(y0, y1):
                    row = gy * k
                    for b in range(start[row + x0], start[row + x1]):
                        dx = ax - xs[b]
                        dy = ay - ys[b]
                        if dx * dx + dy * dy < reach2 and b != a:
                            sx += dx
                            sy += dy
                if sx != 0 or sy != 0:
                    length = np.sqrt(sx * sx + sy * sy)
                    if length != 0:
                        sx = sx / length
                        sy = sy / length
                    i = order[a]
                    vx[i] = sx * actor_speed
                    vy[i] = sy * actor_speed


@njit(cache=True)
def infect(x, y, state, spreaders, radius2, p, k, key, start, order, xs, ys, ss):
    for s in spreaders:
        c = key[s]
        x0, x1 = row_span(c % k, k)
        y0, y1 = row_span(c // k, k)
        for gy in range(y0, y1):
            row = gy * k
            for b in range(start[row + x0], start[row + x1]):
                if ss[b] == 0:
                    dx = xs[b] - x[s]
                    dy = ys[b] - y[s]
                    if dx * dx + dy * dy < radius2 and np.random.random() < p:
                        ss[b] = 1
                        state[order[b]] = 1


@njit(cache=True)
def run(steps, x, y, vx, vy, state, spreaders, map_size, infection_radius, p, distance,
        actor_speed, key, start, order, xs, ys, ss):
    n = x.size
    reach = abs(distance)
    reach2 = reach * reach
    radius2 = infection_radius * infection_radius
    steering = distance != 0 and reach2 > 0
    infecting = spreaders.size > 0 and infection_radius > 0
    k_steer = grid_side(map_size, reach, n)
    k_inf = grid_side(map_size, infection_radius, n)
    # One cell list serves both phases where its cells are wide enough.
    if steering and map_size / k_steer >= infection_radius:
        k_inf = k_steer
    for _ in range(steps):
        for i in range(n):
            xi = x[i] + vx[i]
            if not (xi > 0 and xi < map_size):
                xi = xi - vx[i]
                vx[i] = -vx[i]
            x[i] = xi
            yi = y[i] + vy[i]
            if not (yi > 0 and yi < map_size):
                yi = yi - vy[i]
                vy[i] = -vy[i]
            y[i] = yi
        if steering:
            build_cells(x, y, state, map_size, k_steer, key, start, order, xs, ys, ss)
            steer(vx, vy, reach2, actor_speed, k_steer, start, order, xs, ys)
        if infecting:
            if not steering or k_inf != k_steer:
                build_cells(x, y, state, map_size, k_inf, key, start, order, xs, ys, ss)
            infect(x, y, state, spreaders, radius2, p, k_inf, key, start, order, xs, ys, ss)


@njit(cache=True)
def seed(value):
    np.random.seed(value)


class Peer:
    def __init__(self, world, map_size, p, infection_radius, distance, actor_speed):
        self.start = world
        n = len(world[0])
        self.step_args = (F(map_size), F(infection_radius), F(p), F(distance), F(actor_speed))
        # k*k <= n cells, so every scratch array is sized by n once.
        self.scratch = (np.empty(n, np.int64), np.empty(n + 2, np.int64),
                        np.empty(n, np.int64), np.empty(n, F), np.empty(n, F),
                        np.empty(n, np.uint8))

    def window(self, steps):
        """Runs `steps` steps from a copy of the start world; returns the
        seconds taken and the world left."""
        x, y, vx, vy, state = (a.copy() for a in self.start)
        spreaders = np.flatnonzero(state == world_file.SPREADING).astype(np.int64)
        seed(1)
        t0 = time.perf_counter()
        run(steps, x, y, vx, vy, state, spreaders, *self.step_args, *self.scratch)
        return time.perf_counter() - t0, (x, y, vx, vy, state)


def main(argv=None):
    argv = sys.argv[1:] if argv is None else argv
    end = None
    if "--end" in argv:
        at = argv.index("--end")
        end = argv[at + 1]
        argv = argv[:at] + argv[at + 2:]
    path, window = argv[0], int(argv[1])
    map_size, p, radius, distance, speed = (float(a) for a in argv[2:7])
    peer = Peer(world_file.read(path), map_size, p, radius, distance, speed)
    t0 = time.perf_counter()
    peer.window(1)  # compiles
    compile_s = time.perf_counter() - t0
    peer.window(window)  # warms caches and pages
    best, spent, runs, last = float("inf"), 0.0, 0, None
    while runs < MIN_RUNS or (spent < 1.0 and runs < 1000):
        s, last = peer.window(window)
        best, spent, runs = min(best, s), spent + s, runs + 1
    if end:
        world_file.write(end, *last)
    print(json.dumps({"us": best * 1e6 / window, "runs": runs, "compile_s": compile_s}))
    return 0


if __name__ == "__main__":
    sys.exit(main())
