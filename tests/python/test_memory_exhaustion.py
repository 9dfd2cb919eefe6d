"""Real memory exhaustion (an address-space limit, not injected failures):
the position lists of a world too large for the memory left end the same way
every time, with a report line that keeps its text."""
import os
import re

import pytest

from worldargs import run_python

CODE = """
    import resource
    import contagix

    # 200,000 actors in each list need some 20 MB of tuples and floats.
    s = contagix.create_simulation(400000, 200000, 1.0, 2**31 - 1, 0.1, 1.0, 1000, 0.0)

    def address_space():
        with open("/proc/self/status") as f:
            for line in f:
                if line.startswith("VmSize:"):
                    return int(line.split()[1]) * 1024

    soft, hard = resource.getrlimit(resource.RLIMIT_AS)
    resource.setrlimit(resource.RLIMIT_AS, (address_space() + 4 * 2**20, hard))
    for method in (s.normal, s.spreading) * 3:
        try:
            method()
            print("no failure")
        except BaseException as e:
            print(type(e).__name__, e.args)
    resource.setrlimit(resource.RLIMIT_AS, (soft, hard))
    print(len(contagix.create_simulation(9, 1, 1.0, 10, 0.5, 3.0, 4, 1.0).normal()))
"""
REPORT = re.compile(r"^contagix: thread '<unnamed>' failed at '(.*)', src/lib/[\w/]+\.cpp:\d+:\d+$")


@pytest.mark.skipif(os.environ.get("CONTAGIX_UNDER_ASAN") == "1",
                    reason="ASan reserves far more address space than any limit here allows")
def test_lists_of_a_world_too_large_for_the_memory_left():
    rc, out, err = run_python(CODE)
    assert rc == 0, err
    # The interpreter cannot make a result object: a call that must not
    # fail, so the pending MemoryError is printed and the call ends in
    # InternalFailure.
    assert out.splitlines() == ["InternalFailure ('Python API call failed',)"] * 6 + ["8"], err
    reports = [REPORT.match(line) for line in err.splitlines() if line.startswith("contagix:")]
    assert len(reports) == 6 and all(m and m.group(1) == "Python API call failed" for m in reports), err
    assert err.count("MemoryError") == 6, err
