"""What the reliability tests share: the parameter table, a small valid world,
the switches of the checking runs, and the tally of figures for the summary."""
import json
import os
import sys

import contagix

NAMES = ("n_pop", "n_spreading", "actor_speed", "map_size", "p",
         "infection_radius", "initial_distance", "distance")
KINDS = ("u64", "u64", "f32", "i32", "f32", "f32", "u64", "f32")

# 9 grid points on a 10-wide map; every step does some steering and infecting.
GOOD = dict(n_pop=9, n_spreading=2, actor_speed=1.0, map_size=10, p=0.5,
            infection_radius=3.0, initial_distance=4, distance=1.5)
GOOD_ARGS = tuple(GOOD[n] for n in NAMES)

# Set by tools/check: the extension runs under ASan, whose allocator aborts
# on impossible requests instead of throwing.
UNDER_ASAN = os.environ.get("CONTAGIX_UNDER_ASAN") == "1" or "libasan" in os.environ.get("LD_PRELOAD", "")
# Set by tools/check: the long sweeps and many more hypothesis examples.
HEAVY = os.environ.get("CONTAGIX_HEAVY") == "1"
# A debug interpreter counts every reference.
HAS_TOTALREFCOUNT = hasattr(sys, "gettotalrefcount")


def internal_failure_type():
    try:
        contagix.create_simulation(**dict(GOOD, initial_distance=0))
    except BaseException as e:  # it is no Exception
        return type(e)
    raise AssertionError("initial_distance 0 did not fail")


def known_good_call():
    """The module still works: a stepwise world and a short batch run."""
    s = contagix.create_simulation(*GOOD_ARGS)
    t = contagix.tick(s)
    assert len(t.normal()) + len(t.infected()) + len(t.spreading()) == 9
    assert len(s.spreading()) == 2 and s.infected() == []
    assert 0 <= contagix.simulation(3, 1, 1.0, 10, 0.5, 3.0, 4, 0.0) <= 2
    assert contagix.version() == "0.1.3"


def tally(key, amount):
    """Adds to a figure of the summary that tools/check prints (a file of
    JSON lines named by CONTAGIX_FIGURES; nothing when unset)."""
    path = os.environ.get("CONTAGIX_FIGURES")
    if not path or amount == 0:
        return
    with open(path, "a") as f:
        f.write(json.dumps({"key": key, "amount": amount,
                            "python": "%d.%d" % sys.version_info[:2],
                            "leg": os.environ.get("CONTAGIX_CHECK_LEG", "?")}) + "\n")
