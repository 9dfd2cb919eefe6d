"""The randomness a user relies on: uniform start points and headings, and
one in-range pair infecting with probability p. Thresholds sit far out in
the tails (p < 1e-4), so a sound build does not fail them by chance."""
import math
from collections import Counter

import contagix


def chi_square(counts, expected):
    return sum((c - expected) ** 2 / expected for c in counts)


def test_start_points_and_headings_are_uniform():
    # Map 2 with spacing 1: four points. The spreader (actor 0) starts at a
    # uniformly random one; from (1, 1) a step of length 0.5 stays inside,
    # so its heading can be read off its move.
    runs = 8000
    starts = Counter()
    headings = Counter()
    for _ in range(runs):
        s = contagix.create_simulation(4, 1, 0.5, 2, 0.0, 0.0, 1, 0.0)
        (x0, y0), = s.spreading()
        starts[(x0, y0)] += 1
        if (x0, y0) == (1.0, 1.0):
            (x1, y1), = contagix.tick(s).spreading()
            angle = math.atan2(y1 - 1.0, x1 - 1.0) % (2 * math.pi)
            headings[int(angle / (2 * math.pi) * 8) % 8] += 1
    assert set(starts) == {(0.0, 0.0), (0.0, 1.0), (1.0, 0.0), (1.0, 1.0)}
    assert chi_square(starts.values(), runs / 4) < 21.1  # 3 degrees of freedom
    n = sum(headings.values())
    assert chi_square([headings[b] for b in range(8)], n / 8) < 29.9  # 7 degrees of freedom


def test_one_pair_in_reach_infects_with_probability_p():
    for p in (0.1, 0.5, 0.9):
        runs = 4000
        hits = 0
        for _ in range(runs):
            s = contagix.tick(contagix.create_simulation(2, 1, 0.0, 3, p, 10.0, 2, 0.0))
            hits += len(s.infected())
        sigma = math.sqrt(p * (1 - p) / runs)
        assert abs(hits / runs - p) < 4.5 * sigma, (p, hits)


def test_replicates_differ():
    worlds = {tuple(contagix.create_simulation(50, 0, 1.0, 100, 0.0, 0.0, 2, 0.0).normal())
              for _ in range(3)}
    assert len(worlds) == 3
    counts = {contagix.simulation(30, 1, 1.0, 200, 0.01, 2.0, 10, 1.0) for _ in range(20)}
    assert len(counts) > 1


def test_forked_children_do_not_replay_the_parent_stream():
    import os
    import pytest
    if not hasattr(os, "fork"):
        pytest.skip("no fork here")
    contagix.create_simulation(50, 0, 1.0, 100, 0.0, 0.0, 2, 0.0)  # the parent's generator is live
    worlds = []
    for _ in range(3):
        read, write = os.pipe()
        pid = os.fork()
        if pid == 0:
            try:
                s = contagix.create_simulation(50, 0, 1.0, 100, 0.0, 0.0, 2, 0.0)
                os.write(write, repr(s.normal()).encode())
            finally:
                os._exit(0)
        os.close(write)
        with os.fdopen(read) as f:
            worlds.append(f.read())
        os.waitpid(pid, 0)
    worlds.append(repr(contagix.create_simulation(50, 0, 1.0, 100, 0.0, 0.0, 2, 0.0).normal()))
    assert len(set(worlds)) == 4
