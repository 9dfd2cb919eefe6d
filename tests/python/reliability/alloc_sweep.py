"""Allocation-failure sweeps, run in a subprocess of their own (a failed
allocation in the wrong place may take the interpreter down: that is what
is being looked for).

    python alloc_sweep.py nomemory [heavy]   the interpreter's allocations,
                                             through _testcapi.set_nomemory
    python alloc_sweep.py new [heavy]        the module's C++ allocations,
                                             through the failing operator new
    python alloc_sweep.py first-use N        one point of the sweep over the
                                             first use of the module in a process
    python alloc_sweep.py exercise           every case once, no failure injected
                                             (the short subset run under valgrind)

For each case the n-th allocation of the call fails, for n = 0, 1, 2, ...
until the call makes fewer than n allocations. Each outcome must be one the
rules allow, a known-good call must work afterwards, and (for the C++ sweep)
everything allocated before the failure must have been released. Prints one
JSON object: points swept and the violations found.
"""
import ctypes
import gc
import json
import sys

import contagix

NAMES = ("n_pop", "n_spreading", "actor_speed", "map_size", "p",
         "infection_radius", "initial_distance", "distance")
GOOD = dict(n_pop=9, n_spreading=2, actor_speed=1.0, map_size=10, p=0.5,
            infection_radius=3.0, initial_distance=4, distance=1.5)
ARGS = tuple(GOOD[n] for n in NAMES)
# A batch run whose steps allocate nothing: no steering, nobody in reach.
QUIET = dict(GOOD, distance=0.0, infection_radius=0.0)
QUIET_ARGS = tuple(QUIET[n] for n in NAMES)
API_FAILED = "Python API call failed"
# A world whose lone step needs several times the step scratch a thread keeps
# between steps (a few MiB): its step hands all of the thread's scratch back,
# and so leaves the count of live C++ allocations with only what calls kept.
FLUSH_ARGS = (150000, 1, 1.0, 800, 0.0, 0.0, 2, 1.5)


def failure_type():
    try:
        contagix.create_simulation(**dict(GOOD, initial_distance=0))
    except BaseException as e:
        return type(e)


InternalFailure = failure_type()


def is_world(obj, n=9):
    return (type(obj).__name__ == "Simulation"
            and len(obj.normal()) + len(obj.infected()) + len(obj.spreading()) == n)


def cases(heavy):
    s = contagix.create_simulation(*ARGS)
    normal = s.normal()
    ok = ("ok", None)
    table = [
        ("version", contagix.version, (), {}, ("ok", lambda r: r == "0.1.3")),
        ("simulation", contagix.simulation, QUIET_ARGS, {}, ("ok", lambda r: r == 0)),
        ("simulation-keywords", contagix.simulation, (), dict(QUIET), ("ok", lambda r: r == 0)),
        ("simulation-missing", contagix.simulation, (1, 2, 3), {},
         (TypeError, "simulation() missing required positional argument: map_size")),
        ("simulation-multiple", contagix.simulation, (1,), {"n_pop": 1},
         (TypeError, "simulation() got multiple values for argument: n_pop")),
        ("simulation-unexpected", contagix.simulation, (), dict(QUIET, steps=3),
         (TypeError, "simulation() got an unexpected keyword argument: steps")),
        ("simulation-too-many", contagix.simulation, QUIET_ARGS + (1,), {},
         (TypeError, "simulation() takes at most 8 positional arguments (9 given)")),
        ("simulation-u64", contagix.simulation, (), dict(QUIET, n_pop=1.5),
         (TypeError, "'float' object cannot be interpreted as an integer")),
        ("simulation-f32", contagix.simulation, (), dict(QUIET, p="x"),
         (TypeError, "must be real number, not str")),
        ("simulation-zero-spacing", contagix.simulation, (), dict(QUIET, initial_distance=0),
         (InternalFailure, "assertion failed: step != 0")),
        ("simulation-too-many-actors", contagix.simulation, (), dict(QUIET, n_pop=10),
         (InternalFailure, "index out of bounds: the len is 9 but the index is 9")),
        ("create_simulation", contagix.create_simulation, ARGS, {}, ("ok", is_world)),
        ("create_simulation-keywords", contagix.create_simulation, (), dict(GOOD), ("ok", is_world)),
        ("create_simulation-unexpected", contagix.create_simulation, (), dict(GOOD, x=1),
         (TypeError, "create_simulation() got an unexpected keyword argument: x")),
        # A world ticked once keeps its line, and with it storage for the next
        # tick: each swept tick starts a line of its own from a new world.
        ("tick", lambda: contagix.tick(contagix.create_simulation(*ARGS)), (), {}, ("ok", is_world)),
        ("tick-keyword", lambda: contagix.tick(s=contagix.create_simulation(*ARGS)), (), {},
         ("ok", is_world)),
        ("tick-int", contagix.tick, (5,), {}, (TypeError, "Can't convert 5 to Simulation")),
        ("tick-str", contagix.tick, ("x",), {}, (TypeError, "Can't convert 'x' to Simulation")),
        ("normal", s.normal, (), {}, ("ok", lambda r: r == normal)),
        ("infected", s.infected, (), {}, ("ok", lambda r: r == [])),
        ("spreading", s.spreading, (), {}, ("ok", lambda r: len(r) == 2)),
    ]
    if heavy:
        table += [
            ("simulation-steering", contagix.simulation, ARGS, {}, ("ok", lambda r: 0 <= r <= 7)),
            ("simulation-capacity", contagix.simulation, (), dict(QUIET, n_pop=2**63),
             (InternalFailure, "capacity overflow")),
        ]
    del ok
    return table


def allowed(name, args, expected, outcome, sweep):
    """Whether an outcome under an injected failure is one the rules allow."""
    kind, value = outcome
    if kind == "error" and type(value) is MemoryError:
        return True
    if kind == "ok":
        return expected[0] == "ok" and (expected[1] is None or expected[1](value))
    if type(value) is expected[0] and str(value) == expected[1]:
        return True  # the call's own error: the failure hit only a report line or was not reached
    if sweep == "nomemory" and type(value) is expected[0] is not InternalFailure and str(value) == "":
        return True  # the interpreter's own error, whose message it could not format
    if sweep == "nomemory" and type(value) is InternalFailure:
        text = str(value)
        if text == API_FAILED:
            return True
        if name.startswith(("create_simulation", "tick")) and text.startswith(
                "could not allocate a Simulation object"):
            return True
    if (sweep == "nomemory" and name.startswith("tick-") and type(value) is TypeError
            and str(value) == "Can't convert %s to Simulation" % type(args[0]).__name__ if args else None):
        return True  # the repr could not be made: the type's name stands in
    return False


def describe(outcome):
    kind, value = outcome
    if kind == "ok":
        return "returned %s" % type(value).__name__
    return "%s: %s" % (type(value).__name__, value)


def known_good():
    s = contagix.create_simulation(*ARGS)
    t = contagix.tick(s)
    assert is_world(t) and len(s.spreading()) == 2
    assert contagix.simulation(*QUIET_ARGS) == 0
    assert contagix.version() == "0.1.3"


class Interpreter:
    """set_nomemory fails the interpreter's n-th allocation; whether it was
    reached is not reported, so a sweep ends after a long run of calls that
    went as if nothing had been armed."""

    tail = 40

    def __init__(self):
        import _testcapi
        self.capi = _testcapi

    def arm(self, n):
        gc.collect()  # empties the free lists, which would hide allocations
        self.capi.set_nomemory(n, n + 1)

    def disarm(self):
        self.capi.remove_mem_hooks()

    def live(self):
        return 0


class Cxx:
    tail = 1

    def __init__(self):
        lib = ctypes.CDLL(contagix.__file__)
        self.lib = lib
        lib.contagix_test_fail_new_at.argtypes = [ctypes.c_int64]
        lib.contagix_test_new_live.restype = ctypes.c_int64
        self.fired = False
        # Each swept tick must start with no scratch, as a thread's first does,
        # so that it makes every allocation a tick can make.
        before = self.live()
        small = contagix.create_simulation(*ARGS)
        contagix.tick(small)
        del small
        if self.live() != before:
            raise SystemExit("alloc_sweep: C++ allocations outlive a tick even after a tick of FLUSH_ARGS "
                             "(a leak in tick, or a world too small to empty the thread's scratch)")

    def arm(self, n):
        self.lib.contagix_test_fail_new_at(n)

    def disarm(self):
        self.fired = bool(self.lib.contagix_test_new_failed())
        self.lib.contagix_test_fail_new_at(-1)

    def live(self):
        # The scratch a thread keeps between steps is a cache, not a leak. The
        # flushing world is new each time: a world that has been ticked keeps
        # its line, whose own scratch its next tick would use instead.
        contagix.tick(contagix.create_simulation(*FLUSH_ARGS))
        return self.lib.contagix_test_new_live()


def sweep(kind, heavy):
    injector = Interpreter() if kind == "nomemory" else Cxx()
    limit = 20000 if heavy else 400
    report = {"points": 0, "cases": 0, "violations": []}
    for name, fn, args, kwargs, expected in cases(heavy):
        report["cases"] += 1
        quiet = 0
        n = 0
        while n < limit:
            live0 = injector.live()
            outcome = None
            injector.arm(n)
            try:
                result = fn(*args, **kwargs)
                outcome = ("ok", result)
            except BaseException as e:  # InternalFailure is no Exception
                outcome = ("error", e)
            finally:
                injector.disarm()
            result = None
            n += 1
            if kind == "new" and not injector.fired:
                outcome = None
                # Fewer than n allocations: the sweep of this call is complete.
                break
            if not allowed(name, args, expected, outcome, kind):
                report["violations"].append("%s, allocation %d: %s" % (name, n - 1, describe(outcome)))
            plain = outcome[0] == "ok" or (type(outcome[1]) is expected[0] and str(outcome[1]) == expected[1])
            outcome = None
            sys.last_type = sys.last_value = sys.last_traceback = None  # kept by PyErr_Print
            if kind == "new" and injector.live() != live0:
                report["violations"].append("%s, allocation %d: %d C++ allocations left behind"
                                            % (name, n - 1, injector.live() - live0))
            try:
                known_good()
            except BaseException as e:
                report["violations"].append("%s, allocation %d: the next call failed: %r" % (name, n - 1, e))
            quiet = quiet + 1 if plain else 0
            if quiet >= injector.tail:
                n -= quiet  # the run of untouched calls is not counted
                break
        else:
            report["violations"].append("%s: more than %d allocations" % (name, limit))
        report["points"] += n
        report.setdefault("per_case", {})[name] = n
    return report


def first_use(n):
    """The first import and the first uses of the type objects, with one
    interpreter allocation failing. Exit 0 with a JSON line when the outcome
    is allowed; a crash shows as a signal."""
    import _testcapi
    outcome = {}
    gc.collect()
    _testcapi.set_nomemory(n, n + 1)
    try:
        import contagix as m
        try:
            m.tick(5)
        except TypeError:
            pass
        try:
            m.create_simulation(1, 1, 1.0, 10, 0.5, 1.0, 0, 0.0)
        except BaseException as e:
            if type(e).__name__ != "InternalFailure":
                raise
        m.create_simulation(1, 1, 1.0, 10, 0.5, 1.0, 4, 0.0)
        outcome["result"] = "ok"
    except BaseException as e:
        outcome["result"] = type(e).__name__
        outcome["text"] = str(e)
    finally:
        _testcapi.remove_mem_hooks()
    print(json.dumps(outcome))


def exercise():
    """Each case on its own path, checked, and the known-good calls."""
    bad = []
    for name, fn, args, kwargs, expected in cases(heavy=False):
        for _ in range(2):
            try:
                outcome = ("ok", fn(*args, **kwargs))
            except BaseException as e:
                outcome = ("error", e)
            if type(outcome[1]) is MemoryError or not allowed(name, args, expected, outcome, "exercise"):
                bad.append("%s: %s" % (name, describe(outcome)))
    known_good()
    print(json.dumps({"cases": len(cases(heavy=False)), "violations": bad}))
    return 1 if bad else 0


if __name__ == "__main__":
    if sys.argv[1] == "exercise":
        sys.exit(exercise())
    if sys.argv[1] == "first-use":
        first_use(int(sys.argv[2]))
    else:
        print(json.dumps(sweep(sys.argv[1], len(sys.argv) > 2 and sys.argv[2] == "heavy")))
