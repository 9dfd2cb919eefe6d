"""The two type objects are made at their first use, and that first use can
run Python code: every allocation may start a collection, whose callbacks
and __del__ methods may call the module again before the type is ready.
Each type must still be made once, and the nested calls must answer as
usual. Each case runs in a fresh interpreter, where the first use is still
to come."""
import pytest

from worldargs import run_python

SETUP = """
    import gc, sys
    import contagix

    nested = []

    def during_collection(phase, info):
        # Only a collection that starts inside the module call of FIRST (its
        # frame on top): one that a Python frame's own allocation starts
        # would make the first use itself.
        if phase == "start" and sys._getframe(1).f_code is FIRST.__code__:
            try:
                made = NESTED()
                nested.append((type(made), ""))
            except BaseException as e:
                nested.append((type(e), str(e)))

    def first_use():
        gc.collect()
        gc.callbacks.append(during_collection)
        gc.set_threshold(1)  # every new tracked object starts a collection
        try:
            made = FIRST()
            outer = (type(made), "")
        except BaseException as e:
            outer = (type(e), str(e))
        finally:
            gc.callbacks.remove(during_collection)
            gc.set_threshold(700)
        gc.collect()
        return outer
"""

SIMULATION = SETUP + """
    NESTED = FIRST = lambda: contagix.tick(None)
    outer = first_use()
    assert outer == (TypeError, "Can't convert None to Simulation"), outer
    # From 3.12 on a collection waits for the next bytecode, so nothing may
    # run inside the first use.
    assert set(nested) <= {outer} and (nested or sys.version_info >= (3, 12)), nested
    s = contagix.create_simulation(9, 1, 1.0, 10, 0.5, 3.0, 4, 1.0)
    cls = type(s)
    # Readied once: one descriptor per method, no second set left behind.
    descriptors = [o for o in gc.get_objects()
                   if type(o).__name__ == "method_descriptor" and o.__objclass__ is cls]
    assert sorted(d.__name__ for d in descriptors) == ["infected", "normal", "spreading"]
    assert len(contagix.tick(s).normal()) + len(s.spreading()) <= 9
    print("ok")
"""

# A world made while the class is being readied cannot be wrapped yet.
NESTED_WORLD = SETUP + """
    FIRST = lambda: contagix.tick(None)
    NESTED = lambda: contagix.create_simulation(9, 1, 1.0, 10, 0.5, 3.0, 4, 1.0)
    outer = first_use()
    assert outer == (TypeError, "Can't convert None to Simulation"), outer
    early = "the class Simulation was used while it was being initialised"
    assert all(o[0].__name__ == "Simulation" or o[1] == early for o in nested), nested
    assert any(o[1] == early for o in nested) or sys.version_info >= (3, 12), nested
    print("ok")
"""

INTERNAL_FAILURE = SETUP + """
    NESTED = FIRST = lambda: contagix.create_simulation(1, 0, 1.0, 10, 0.1, 1.0, 0, 1.0)
    outer = first_use()
    failure = outer[0]
    assert failure.__name__ == "InternalFailure" and outer[1] == "assertion failed: step != 0"
    assert set(nested) <= {outer} and (nested or sys.version_info >= (3, 12)), nested
    kinds = [o for o in gc.get_objects() if isinstance(o, type) and o.__name__ == "InternalFailure"]
    assert kinds == [failure], kinds
    print("ok")
"""


@pytest.mark.parametrize("code", [SIMULATION, NESTED_WORLD, INTERNAL_FAILURE],
                         ids=["Simulation", "Simulation-made-inside", "InternalFailure"])
def test_a_first_use_that_calls_the_module_again(code):
    rc, out, err = run_python(code)
    assert (rc, out) == (0, "ok\n"), err
