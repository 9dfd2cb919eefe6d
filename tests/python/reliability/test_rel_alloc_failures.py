"""Allocation failures: the interpreter's (through _testcapi.set_nomemory) and
the module's own C++ ones (through the test-only failing operator new), each
swept over every allocation an entry point makes, in a subprocess; and
requests far beyond any machine, which must end in MemoryError at once."""
import ctypes
import json
import os
import subprocess
import sys

import pytest

import contagix
from reliability_support import GOOD, HEAVY, UNDER_ASAN, internal_failure_type, known_good_call, tally

HERE = os.path.dirname(os.path.abspath(__file__))
SWEEP = os.path.join(HERE, "alloc_sweep.py")


def has_failing_new():
    try:
        return hasattr(ctypes.CDLL(contagix.__file__), "contagix_test_fail_new_at")
    except OSError:
        return False


def run_sweep(*argv):
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path))
    proc = subprocess.run([sys.executable, SWEEP, *argv], capture_output=True, text=True,
                          env=env, timeout=1800)
    assert proc.returncode == 0, f"the sweep process ended with {proc.returncode}:\n{proc.stderr[-3000:]}"
    return json.loads(proc.stdout.strip().splitlines()[-1])


def test_interpreter_allocation_failures_end_cleanly():
    report = run_sweep("nomemory", *(["heavy"] if HEAVY else []))
    tally("nomemory-points", report["points"])
    assert report["violations"] == []
    assert report["points"] > report["cases"]


@pytest.mark.skipif(not has_failing_new(), reason="the extension was built without CONTAGIX_FAILING_NEW")
def test_cxx_allocation_failures_give_memory_error_and_leave_nothing():
    report = run_sweep("new", *(["heavy"] if HEAVY else []))
    tally("new-points", report["points"])
    assert report["violations"] == []
    assert report["points"] > report["cases"]


@pytest.mark.heavy
def test_first_use_under_interpreter_allocation_failures():
    """The import, the first Simulation type and the first InternalFailure,
    each process with one allocation failing: an error or success, never a
    crash or a SystemError."""
    quiet, n, bad = 0, 0, []
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path))
    while quiet < 40 and n < 3000:
        proc = subprocess.run([sys.executable, SWEEP, "first-use", str(n)], capture_output=True,
                              text=True, env=env, timeout=120)
        if proc.returncode != 0 or not proc.stdout.strip():
            bad.append((n, proc.returncode, proc.stderr[-500:]))
            quiet = 0
        else:
            outcome = json.loads(proc.stdout.strip().splitlines()[-1])
            if outcome["result"] in ("SystemError",):
                bad.append((n, outcome))
            quiet = quiet + 1 if outcome["result"] == "ok" else 0
        n += 1
    tally("first-use-points", n - quiet)
    assert bad == []
    assert quiet >= 40


# Room for the actors alone is beyond any machine (20 bytes each), on grids
# that hold them all.
IMPOSSIBLE = [
    pytest.param(dict(map_size=2**31 - 1, initial_distance=1, n_pop=2**50), id="2^50-actors-on-2^62-points"),
    pytest.param(dict(map_size=2**31 - 1, initial_distance=16, n_pop=2**52), id="2^52-actors-on-2^54-points"),
    pytest.param(dict(map_size=10**6, initial_distance=1, n_pop=10**12), id="10^12-actors-on-10^12-points"),
]


@pytest.mark.skipif(UNDER_ASAN, reason="ASan's allocator aborts on impossible requests instead of failing")
@pytest.mark.parametrize("changes", IMPOSSIBLE)
@pytest.mark.parametrize("fn", [contagix.simulation, contagix.create_simulation], ids=lambda f: f.__name__)
def test_impossible_worlds_give_memory_error(fn, changes):
    with pytest.raises(MemoryError):
        fn(**dict(GOOD, **changes))
    known_good_call()


@pytest.mark.parametrize("n_pop, text", [
    (2**40, "index out of bounds: the len is 9 but the index is 9"),
    (2**64 - 1, "capacity overflow"),
])
def test_huge_n_pop_on_a_small_grid_fails_at_once(n_pop, text):
    with pytest.raises(internal_failure_type()) as caught:
        contagix.create_simulation(**dict(GOOD, n_pop=n_pop))
    assert str(caught.value) == text
    known_good_call()
