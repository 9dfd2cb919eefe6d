"""Microseconds per tick() through the module on a case's window: every run
from one world, built by create_simulation, after one untimed run.
bench/run starts this with fixed_entropy.so preloaded, so that the module
builds the world that contagix_bench built and dumped; the world is checked
against the dump.

    tick_time.py BUILD_DIR START_DUMP WINDOW n_pop n_spreading actor_speed map_size p
                 infection_radius initial_distance distance

Prints one JSON object: tick_us, and same_world (the actors of the module's
world stand where the dump's do, state by state)."""

import json
import sys
import time

import numpy as np

import world_file
from cases import MIN_RUNS


def by_position(points):
    a = np.array(points, dtype=np.float32).reshape(-1, 2)
    return a[np.lexsort((a[:, 1], a[:, 0]))]


def main(argv):
    build, dump, window = argv[0], argv[1], int(argv[2])
    n, s, speed, m, p, r, d0, d = argv[3:11]
    args = (int(n), int(s), float(speed), int(m), float(p), float(r), int(d0), float(d))
    sys.path.insert(0, build)
    import contagix

    start = contagix.create_simulation(*args)
    x, y, _, _, state = world_file.read(dump)
    same = all(
        np.array_equal(by_position(points), by_position(np.stack([x[state == code], y[state == code]], 1)))
        for points, code in ((start.normal(), world_file.NORMAL),
                             (start.infected(), world_file.INFECTED),
                             (start.spreading(), world_file.SPREADING)))
    # One untimed window first, as the engine gets: the line of ticks that
    # `start` begins keeps its scratch and storage for the next one from it.
    w = start
    for _ in range(window):
        w = contagix.tick(w)
    best, spent, runs = float("inf"), 0.0, 0
    while runs < MIN_RUNS or (spent < 1.0 and runs < 1000):
        w = start
        t0 = time.perf_counter()
        for _ in range(window):
            w = contagix.tick(w)
        t = time.perf_counter() - t0
        best, spent, runs = min(best, t), spent + t, runs + 1
    print(json.dumps({"tick_us": best * 1e6 / window, "same_world": bool(same)}))


if __name__ == "__main__":
    main(sys.argv[1:])
