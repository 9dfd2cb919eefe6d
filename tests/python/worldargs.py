"""Shared by the tests of this folder: a small valid world and helpers."""
import os
import subprocess
import sys
import textwrap

import contagix

# A small, valid world: 9 grid points on a 10-wide map, nothing moves far.
WORLD = dict(n_pop=9, n_spreading=1, actor_speed=1.0, map_size=10, p=0.5,
             infection_radius=3.0, initial_distance=4, distance=1.0)
NAMES = list(WORLD)


def internal_failure_type():
    """The InternalFailure class, caught from a call that must fail."""
    try:
        contagix.create_simulation(**dict(WORLD, initial_distance=0))
    except BaseException as e:  # noqa: B902 - it is no Exception
        return type(e)
    raise AssertionError("initial_distance 0 did not fail")


def run_python(code, env=None):
    """Runs code in a fresh interpreter; returns (returncode, stdout, stderr)."""
    full_env = dict(os.environ)
    full_env.pop("CONTAGIX_BACKTRACE", None)
    full_env.update(env or {})
    proc = subprocess.run([sys.executable, "-c", textwrap.dedent(code)],
                          capture_output=True, text=True, env=full_env, timeout=120)
    return proc.returncode, proc.stdout, proc.stderr

