"""Internal failures: the exception, the report on the process's standard
error, the hint, back-traces, and calls that resume a nested failure."""
import os
import re
import sys

import pytest

import contagix

from worldargs import WORLD, internal_failure_type, run_python

REPORT = re.compile(r"^contagix: thread '<unnamed>' failed at '(.*)', (src/sim/[\w/]+\.cpp):(\d+):(\d+)$")
HINT = "note: set CONTAGIX_BACKTRACE=1 to include a stack back-trace"


def test_the_exception_type():
    failure = internal_failure_type()
    assert failure.__mro__ == (failure, BaseException, object)
    assert failure.__name__ == "InternalFailure"
    assert failure.__module__ == "contagix_native"
    assert internal_failure_type() is failure
    with pytest.raises(ImportError):
        __import__("contagix_native")


@pytest.mark.parametrize("changes, text", [
    (dict(initial_distance=0), "assertion failed: step != 0"),
    (dict(initial_distance=0, n_pop=0, map_size=-5), "assertion failed: step != 0"),
    (dict(n_pop=10), "index out of bounds: the len is 9 but the index is 9"),
    (dict(n_pop=1, map_size=0), "index out of bounds: the len is 0 but the index is 0"),
    (dict(n_pop=2, initial_distance=2**40), "index out of bounds: the len is 1 but the index is 1"),
    (dict(n_pop=2**60), "capacity overflow"),
])
@pytest.mark.parametrize("function", [contagix.simulation, contagix.create_simulation],
                         ids=lambda f: f.__name__)
def test_failures_raise_internal_failure_and_the_module_goes_on(function, changes, text):
    failure = internal_failure_type()
    try:
        function(**dict(WORLD, **changes))
    except Exception:  # must not catch it
        pytest.fail("InternalFailure caught as an Exception")
    except failure as e:
        assert str(e) == text and e.args == (text,)
    else:
        pytest.fail("no failure")
    assert contagix.simulation(**dict(WORLD, p=0.0)) == 0


def test_report_goes_to_file_descriptor_2_with_one_hint():
    code = """
        import io, sys, contagix
        sys.stderr = io.StringIO()
        for n in (10, 11):
            try:
                contagix.simulation(n, 1, 1.0, 10, 0.1, 1.0, 4, 1.0)
            except BaseException as e:
                print(type(e).__name__, e)
        print(repr(sys.stderr.getvalue()))
    """
    rc, out, err = run_python(code)
    assert rc == 0, err
    assert out.splitlines() == [
        "InternalFailure index out of bounds: the len is 9 but the index is 9",
        "InternalFailure index out of bounds: the len is 9 but the index is 9",
        "''",
    ]
    lines = err.splitlines()
    assert len(lines) == 3 and lines[1] == HINT and lines[0] == lines[2]
    m = REPORT.match(lines[0])
    assert m and m.group(1) == "index out of bounds: the len is 9 but the index is 9"


@pytest.mark.parametrize("value, traced", [
    ("1", True), ("yes", True), ("full", True),
    ("", False), ("0", False), ("false", False), ("no", False), ("off", False), ("OFF", False),
])
def test_back_traces_on_request(value, traced):
    code = """
        import contagix
        try:
            contagix.create_simulation(1, 0, 1.0, 10, 0.1, 1.0, 0, 1.0)
        except BaseException:
            pass
    """
    rc, _, err = run_python(code, env={"CONTAGIX_BACKTRACE": value})
    assert rc == 0
    lines = err.splitlines()
    assert REPORT.match(lines[0])
    if traced:
        assert HINT not in err and lines[1] == "stack back-trace:" and len(lines) > 3
    else:
        assert lines[1:] == [HINT]


RESUMED = "an internal failure was resumed from Python code"


# The outer call resumes the nested failure; its text is the fetched value
# when that is exactly a str, which only an error set from C and never
# normalized has (the interpreter normalizes every error from 3.12 on).
@pytest.mark.parametrize("raise_it, text", [
    ("contagix.simulation(1, 0, 1.0, 10, 0.1, 1.0, 0, 1.0)", RESUMED),
    ("contagix.create_simulation(1, 0, 1.0, 10, 0.1, 1.0, 0, 1.0)", RESUMED),
    ("raise failure('a text of its own')", RESUMED),
    ("set_from_c(failure, 'a plain str')", "a plain str" if sys.version_info < (3, 12) else RESUMED),
    ("set_from_c(failure, ('in a tuple',))", RESUMED),
], ids=["simulation", "create_simulation", "raised", "str-from-c", "tuple-from-c"])
def test_a_failure_in_a_nested_call_resumes_in_the_outer_one(raise_it, text):
    code = """
        import ctypes
        import contagix

        try:
            contagix.simulation(1, 0, 1.0, 10, 0.1, 1.0, 0, 1.0)
        except BaseException as e:
            failure = type(e)

        def set_from_c(type_, value):
            api = ctypes.pythonapi.PyErr_SetObject
            api.argtypes = (ctypes.py_object, ctypes.py_object)
            api(type_, value)

        class Sneaky:
            def __index__(self):
                %s
                return 3

        try:
            contagix.create_simulation(Sneaky(), 0, 1.0, 10, 0.1, 1.0, 4, 1.0)
        except BaseException as e:
            print(type(e) is failure, e.args)
        print(contagix.simulation(9, 1, 1.0, 10, 0.0, 1.0, 4, 1.0))
    """ % raise_it
    rc, out, err = run_python(code)
    assert rc == 0, err
    assert out.splitlines() == ["True %r" % ((text,),), "0"]
    lines = err.splitlines()
    # The first call's report and hint (and the nested failure's report, if
    # it had one), then the banner and the Python traceback of the resumed
    # error; no report of its own.
    assert REPORT.match(lines[0]) and lines[1] == HINT
    banner = lines.index("contagix: resuming an internal failure that was fetched from Python")
    assert lines[banner + 1] == "Python stack trace below:"
    assert lines[banner + 2] == "Traceback (most recent call last):"
    assert lines[-1].startswith("contagix_native.InternalFailure")
    assert not any(REPORT.match(line) for line in lines[banner:])


@pytest.mark.skipif(os.environ.get("CONTAGIX_UNDER_ASAN") == "1",
                    reason="ASan's allocator aborts on such requests instead of failing them")
def test_storage_beyond_any_machine_is_a_memory_error():
    # 2^58 actors on a grid of 2^62 points: no allocation this size can be
    # made, so the call fails at once and leaves the module usable.
    for function in (contagix.simulation, contagix.create_simulation):
        with pytest.raises(MemoryError):
            function(2**58, 0, 1.0, 2**31 - 1, 0.1, 1.0, 1, 0.0)
    assert contagix.simulation(**dict(WORLD, p=0.0)) == 0
