"""Interrupts: Ctrl-C during a batch run, and exceptions that are no
ordinary errors raised where the module runs Python code."""
import signal
import subprocess
import sys
import textwrap
import time

import pytest

import contagix

from worldargs import WORLD, internal_failure_type

# A batch run of some twenty seconds (200,000 actors at the density of the
# benchmark's sparse worlds), ended long before by SIGINT.
LONG_BATCH = """
    import signal, sys, time
    import contagix

    def stopping_handler(signum, frame):
        raise ValueError("stopped by the handler")

    handler = {"default": signal.default_int_handler, "own": stopping_handler}[sys.argv[1]]
    signal.signal(signal.SIGINT, handler)
    print("ready", flush=True)
    try:
        contagix.simulation(200000, 10, 1.0, 4473, 0.1, 1.0, 10, 0.0)
        print("not interrupted", flush=True)
    except BaseException as e:
        print(time.monotonic(), type(e).__name__, e, flush=True)
    print(contagix.simulation(9, 1, 1.0, 10, 0.0, 1.0, 4, 1.0), flush=True)
"""


@pytest.mark.parametrize("handler, error", [
    ("default", "KeyboardInterrupt "),
    ("own", "ValueError stopped by the handler"),
], ids=["default-handler", "own-handler"])
def test_sigint_ends_a_batch_run_with_the_handlers_exception(handler, error):
    proc = subprocess.Popen([sys.executable, "-c", textwrap.dedent(LONG_BATCH), handler],
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    try:
        assert proc.stdout.readline() == "ready\n"
        time.sleep(0.5)  # well into the run: the world is built and stepping
        sent = time.monotonic()
        proc.send_signal(signal.SIGINT)
        out, err = proc.communicate(timeout=60)
    finally:
        if proc.poll() is None:
            proc.kill()
            proc.communicate()
    assert proc.returncode == 0, err
    lines = out.splitlines()
    assert len(lines) == 2 and lines[1] == "0", out + err
    ended, _, what = lines[0].partition(" ")
    assert what == error
    # The run looks for signals about every millisecond of work.
    assert float(ended) - sent < 0.5


class ReprRaises:
    def __init__(self, error):
        self.error = error

    def __repr__(self):
        raise self.error


class ReprFailsInside:
    def __repr__(self):
        contagix.create_simulation(**dict(WORLD, initial_distance=0))


class Custom(BaseException):
    pass


@pytest.mark.parametrize("argument, error, text", [
    (ReprRaises(KeyboardInterrupt("typed")), KeyboardInterrupt, "typed"),
    (ReprRaises(SystemExit(3)), SystemExit, "3"),
    (ReprRaises(Custom("own")), Custom, "own"),
    (ReprRaises(GeneratorExit()), GeneratorExit, ""),
    # An ordinary error is the repr's failure: the type's name stands in.
    (ReprRaises(ValueError("no repr")), TypeError, "Can't convert ReprRaises to Simulation"),
    (ReprRaises(MemoryError()), TypeError, "Can't convert ReprRaises to Simulation"),
    (ReprFailsInside(), "InternalFailure", "an internal failure was resumed from Python code"),
], ids=["KeyboardInterrupt", "SystemExit", "BaseException", "GeneratorExit", "ValueError",
        "MemoryError", "InternalFailure"])
def test_what_a_wrong_arguments_repr_raises(argument, error, text):
    if error == "InternalFailure":
        error = internal_failure_type()
    with pytest.raises(error) as info:
        contagix.tick(argument)
    assert type(info.value) is error and str(info.value) == text
    assert type(contagix.tick(contagix.create_simulation(**WORLD))).__name__ == "Simulation"
