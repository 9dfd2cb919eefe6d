"""Daemon threads inside the module when the interpreter exits.

The interpreter ends a daemon thread that wants the lock back during
finalization with pthread_exit, a forced unwind through whatever native
frames the thread is in: the module must let it pass (and touch no object on
the way) instead of swallowing it ("FATAL: exception not rethrown") or
running into a noexcept frame (terminate)."""
import os
import signal
import subprocess
import sys
import textwrap

import pytest

CODE = """
    import fractions, sys, threading, time
    import contagix

    class SlowIndex:
        def __index__(self):
            time.sleep(0.001)
            return 10

    class SlowRepr:
        def __repr__(self):
            time.sleep(0.001)
            return "slow"

    class SlowToRelease(str):
        def __del__(self):
            time.sleep(0.001)

    class ReprReleasedSlowly:
        def __repr__(self):
            return SlowToRelease("slow")  # the module holds its only reference

    F = fractions.Fraction
    CALLS = {
        "slow-index": lambda: contagix.create_simulation(SlowIndex(), 1, 1.0, 100, 0.1, 1.0, 10, 1.0),
        "fractions": lambda: contagix.create_simulation(10, 1, F(1), 100, F(1, 10), F(1), 10, F(1)),
        "slow-repr": lambda: contagix.tick(SlowRepr()),
        "slow-release": lambda: contagix.tick(ReprReleasedSlowly()),
    }
    call = CALLS[sys.argv[1]]

    def loop():
        while True:
            try:
                call()
            except TypeError:
                pass

    for _ in range(4):
        threading.Thread(target=loop, daemon=True).start()
    time.sleep(0.2)
"""
RUNS = 12
AT_ONCE = 6


def interpreter_own_crash(rc, err):
    """3.10 itself now and then crashes when daemon threads are ended at exit:
    a script of the stdlib alone (four daemon threads packing Fractions with
    struct) died by SIGSEGV in 4 of 300 runs, the same rate as these cases
    there. A silent SIGSEGV on 3.10 is that, not the module; an abort, a
    terminate or any text on stderr still fails everywhere."""
    return sys.version_info[:2] == (3, 10) and rc == -signal.SIGSEGV and not err


@pytest.mark.parametrize("case", ["slow-index", "fractions", "slow-repr", "slow-release"])
def test_daemon_threads_in_the_module_end_cleanly_at_exit(case):
    code = textwrap.dedent(CODE)
    env = dict(os.environ)
    env.pop("CONTAGIX_BACKTRACE", None)
    results = []
    for start in range(0, RUNS, AT_ONCE):
        procs = [subprocess.Popen([sys.executable, "-c", code, case], stdout=subprocess.PIPE,
                                  stderr=subprocess.PIPE, text=True, env=env)
                 for _ in range(min(AT_ONCE, RUNS - start))]
        for proc in procs:
            try:
                _, err = proc.communicate(timeout=60)
            except subprocess.TimeoutExpired:
                proc.kill()
                _, err = proc.communicate()
            results.append((proc.returncode, err[-2000:]))
    bad = [(rc, err) for rc, err in results if (rc != 0 or err) and not interpreter_own_crash(rc, err)]
    assert not bad, "%d of %d runs ended badly; first: %r" % (len(bad), RUNS, bad[0])
