"""Every entry point, on its success path and on each of its failure paths,
repeated in a loop: the interpreter's block count, the reference counts of
the argument objects and (on a debug interpreter) the total reference count
come back to where they started."""
import gc
import sys

import pytest

import contagix
from reliability_support import GOOD, GOOD_ARGS, HAS_TOTALREFCOUNT, NAMES, internal_failure_type, tally

InternalFailure = internal_failure_type()


class Index:
    """An integer argument that is no int, so its reference count is its own.
    Each conversion gets a new int (for values beyond the interpreter's cache
    of small ints), so a reference the module keeps to that intermediate int
    leaves one block behind per call."""

    def __init__(self, value):
        self.value = value

    def __index__(self):
        return self.value + 0


class Real:
    """A float argument whose every conversion makes a new float."""

    def __init__(self, value):
        self.value = value

    def __float__(self):
        return self.value + 0.0


class Raising:
    def __index__(self):
        raise ValueError("no index here")

    def __float__(self):
        raise ArithmeticError("no float here")

    def __repr__(self):
        raise RuntimeError("no repr here")


class CallsBackFailing:
    """An __index__ that ends in an internal failure of a nested call."""

    def __index__(self):
        contagix.simulation(**dict(GOOD, initial_distance=0))
        return 1


# The map and the spacing lie beyond the small-int cache, so both integer
# conversions (unsigned 64-bit and signed 32-bit) meet ints the interpreter
# allocates; 3 x 3 grid points, as in GOOD.
PLAIN_WORLD = (9, 2, 1.0, 1000, 0.5, 3.0, 400, 1.5)


def tracked_world(**changes):
    """Fresh argument objects for the eight parameters (replacing some)."""
    values = dict(n_pop=Index(9), n_spreading=Index(2), actor_speed=Real(1.0),
                  map_size=Index(1000), p=Real(0.5), infection_radius=Real(3.0),
                  initial_distance=Index(400), distance=Real(1.5))
    values.update(changes)
    return values


def is_small_int(o):
    return type(o) is int and -5 <= o <= 256


def as_args(world):
    return tuple(world[n] for n in NAMES)


def world_cases(fn, label, batch):
    """(case id, call, objects to watch, expected error) for one of the two
    functions that take the eight world parameters."""
    cases = []

    def add(case, args=(), kwargs=None, error=None, text=None):
        kwargs = kwargs or {}
        # A small int is shared by the whole interpreter: its count moves
        # with everything else.
        watched = [o for o in list(args) + list(kwargs.values()) if not is_small_int(o)] + [args, kwargs]
        cases.append(pytest.param(fn, args, kwargs, watched, error, text, id=f"{fn.__name__}-{case}"))

    w = tracked_world()
    add("positional", as_args(w))
    # Plain ints and floats: PyNumber_Index hands back the argument itself,
    # so a kept reference shows in the argument's own count.
    add("plain-values", tuple(int(str(v)) if isinstance(v, int) else float(str(v)) for v in PLAIN_WORLD))
    add("keywords", kwargs=dict(tracked_world()))
    w = tracked_world()
    add("mixed", as_args(w)[:3], {n: w[n] for n in NAMES[3:]})
    add("missing", as_args(tracked_world())[:3], error=TypeError,
        text=f"{label} missing required positional argument: map_size")
    w = tracked_world()
    add("multiple", as_args(w)[:2], {"n_pop": w["n_pop"]}, TypeError,
        f"{label} got multiple values for argument: n_pop")
    add("unexpected", kwargs=dict(tracked_world(), steps=Index(3)), error=TypeError,
        text=f"{label} got an unexpected keyword argument: steps")
    add("too-many", as_args(tracked_world()) + (Index(1),), error=TypeError,
        text=f"{label} takes at most 8 positional arguments (9 given)")
    for case, changes, error, text in [
        ("u64-float", dict(n_pop=9.5), TypeError, "'float' object cannot be interpreted as an integer"),
        ("u64-negative", dict(n_spreading=Index(-1)), OverflowError, "can't convert negative int to unsigned"),
        ("u64-too-big", dict(initial_distance=Index(2**64)), OverflowError, "int too big to convert"),
        ("i32-range", dict(map_size=Index(2**31)), OverflowError, "Python int too large to convert to C int"),
        ("i32-long", dict(map_size=Index(-2**70)), OverflowError, "Python int too large to convert to C long"),
        ("f32-str", dict(p="half"), TypeError, "must be real number, not str"),
        ("f32-huge-int", dict(distance=Index(10**400)), OverflowError, "int too large to convert to float"),
        ("index-raises", dict(n_pop=Raising()), ValueError, "no index here"),
        ("float-raises", dict(actor_speed=Raising()), ArithmeticError, "no float here"),
        ("zero-spacing", dict(initial_distance=Index(0)), InternalFailure, "assertion failed: step != 0"),
        ("too-many-actors", dict(n_pop=Index(10)), InternalFailure,
         "index out of bounds: the len is 9 but the index is 9"),
        ("capacity", dict(n_pop=Index(2**63)), InternalFailure, "capacity overflow"),
    ]:
        add(case, as_args(tracked_world(**changes)), error=error, text=text)
    if batch:
        # A batch run long enough to infect, short enough to repeat.
        add("infecting", (Index(4), Index(1), Real(1.0), Index(10), Real(1.0), Real(5.0), Index(3), Real(0.0)))
    return cases


def stepwise_cases():
    s = contagix.create_simulation(*GOOD_ARGS)
    cases = []

    def add(case, fn, args=(), kwargs=None, error=None, text=None):
        kwargs = kwargs or {}
        watched = [s] + list(args) + list(kwargs.values()) + [args, kwargs]
        cases.append(pytest.param(fn, args, kwargs, watched, error, text, id=case))

    add("tick", contagix.tick, (s,))
    add("tick-keyword", contagix.tick, kwargs={"s": s})
    add("tick-int", contagix.tick, (Index(5),), error=TypeError)
    add("tick-str", contagix.tick, ("five",), error=TypeError, text="Can't convert 'five' to Simulation")
    add("tick-repr-raises", contagix.tick, (Raising(),), error=TypeError,
        text="Can't convert Raising to Simulation")
    add("tick-missing", contagix.tick, error=TypeError, text="tick() missing required positional argument: s")
    add("tick-too-many", contagix.tick, (s, s), error=TypeError,
        text="tick() takes at most 1 positional argument (2 given)")
    add("tick-multiple", contagix.tick, (s,), {"s": s}, TypeError, "tick() got multiple values for argument: s")
    add("tick-unexpected", contagix.tick, (s,), {"t": s}, TypeError, "tick() got an unexpected keyword argument: t")
    for name in ("infected", "normal", "spreading"):
        method = getattr(s, name)
        add(name, method)
        add(name + "-with-args", method, (Index(1),), error=TypeError)
        add(name + "-with-keywords", method, kwargs={"x": Index(1)}, error=TypeError)
    add("version", contagix.version)
    add("version-ignores-arguments", contagix.version, (Index(1),), {"x": Index(2)})
    return cases


class Discard:
    """A sys.stderr that keeps nothing: resumed failures print their
    tracebacks, and a capturing stream's growing buffer would look like a leak."""

    def write(self, text):
        return len(text)

    def flush(self):
        pass


def counts(watched):
    gc.collect()
    total = sys.gettotalrefcount() if HAS_TOTALREFCOUNT else 0
    return sys.getallocatedblocks(), total, [sys.getrefcount(o) for o in watched]


CASES = (world_cases(contagix.simulation, "simulation()", batch=True)
         + world_cases(contagix.create_simulation, "create_simulation()", batch=False)
         + stepwise_cases())


@pytest.mark.parametrize("fn, args, kwargs, watched, error, text", CASES)
def test_calls_leave_nothing_behind(fn, args, kwargs, watched, error, text, monkeypatch):
    def call():
        if error is None:
            result = fn(*args, **kwargs)
            assert result is not None
            return
        with pytest.raises(error) as caught:
            fn(*args, **kwargs)
        if text is not None:
            assert str(caught.value) == text
        del caught

    # Batch runs are the slowest calls; failures write report lines.
    repeats = 30 if fn is contagix.simulation else 100
    monkeypatch.setattr(sys, "stderr", Discard())
    # Warm-up: failures that print tracebacks fill the interpreter's caches
    # for a few hundred calls (a standalone loop settles to 0 after that).
    for _ in range(300 if error is not None else 20):
        call()
    # A leak grows in every round; the interpreter's own caches settle, so
    # the best of three rounds is what counts.
    rounds = []
    for _ in range(3):
        blocks0, total0, refs0 = counts(watched)
        for _ in range(repeats):
            call()
        blocks1, total1, refs1 = counts(watched)
        assert refs1 == refs0, "reference counts of the arguments changed"
        rounds.append((blocks1 - blocks0, total1 - total0))
    assert min(b for b, _ in rounds) <= 2, f"blocks grew in every round: {rounds}"
    if HAS_TOTALREFCOUNT:
        assert min(t for _, t in rounds) <= 2, f"total reference count grew in every round: {rounds}"
    tally("leak-cases", 1)


def test_caller_keyword_dict_is_never_changed():
    kwargs = dict(tracked_world(), steps=1)
    before = list(kwargs.items())
    for fn in (contagix.simulation, contagix.create_simulation):
        with pytest.raises(TypeError):
            fn(**kwargs)
        with pytest.raises(TypeError):
            fn(*as_args(tracked_world())[:1], **kwargs)
    assert list(kwargs.items()) == before


RESUMED = """
import gc, sys
import contagix

class CallsBackFailing:
    def __index__(self):
        contagix.simulation(9, 2, 1.0, 10, 0.5, 3.0, 0, 1.5)
        return 1

class Discard:
    def write(self, text):
        return len(text)
    def flush(self):
        pass

sys.stderr = Discard()
arg = CallsBackFailing()

def call(fn):
    try:
        fn(9, 2, 1.0, arg, 0.5, 3.0, 4, 1.5)
    except BaseException as e:
        assert type(e).__name__ == "InternalFailure"
        assert str(e) == "an internal failure was resumed from Python code"

for fn in (contagix.simulation, contagix.create_simulation):
    for _ in range(300):
        call(fn)
    rounds = []
    for _ in range(3):
        gc.collect()
        b0, r0 = sys.getallocatedblocks(), sys.getrefcount(arg)
        t0 = sys.gettotalrefcount() if hasattr(sys, "gettotalrefcount") else 0
        for _ in range(200):
            call(fn)
        gc.collect()
        t1 = sys.gettotalrefcount() if hasattr(sys, "gettotalrefcount") else 0
        assert sys.getrefcount(arg) == r0
        rounds.append((sys.getallocatedblocks() - b0, t1 - t0))
    print(fn.__name__, rounds, file=sys.__stdout__)
    # From 3.13 on the traceback is printed by Python code, whose caches move
    # the block count by a few dozen either way; a leak of the module's would
    # add at least one block per call, 200 a round.
    assert min(b for b, _ in rounds) <= 20 and min(t for _, t in rounds) <= 2, rounds
"""


def test_resumed_failures_leave_nothing_behind():
    """A failure resumed from Python code prints a traceback, which warms the
    interpreter's caches for a long while inside a test session; a fresh
    interpreter shows the module's own share, which must be nothing."""
    import os
    import subprocess

    env = dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path))
    proc = subprocess.run([sys.executable, "-c", RESUMED], capture_output=True, text=True, env=env,
                          timeout=600)
    assert proc.returncode == 0, proc.stdout + proc.stderr[-3000:]
    tally("leak-cases", 2)
