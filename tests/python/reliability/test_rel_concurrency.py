"""Threads and processes: several Python threads using the module at once,
each with its own worlds, all reading one shared Simulation; generators of
different threads and of forked children give different streams."""
import multiprocessing
import sys
import threading

import pytest

import contagix
from reliability_support import GOOD_ARGS, internal_failure_type

# Positions right after building depend only on the shuffle and the
# headings: two worlds with equal start positions share a stream.
STREAM_WORLD = (30, 3, 1.0, 1000, 0.5, 3.0, 10, 0.0)


def fingerprint():
    s = contagix.create_simulation(*STREAM_WORLD)
    return tuple(contagix.tick(s).normal())


def test_threads_with_own_worlds_and_one_shared_simulation():
    shared = contagix.create_simulation(*GOOD_ARGS)
    expected = (shared.infected(), shared.normal(), shared.spreading())
    InternalFailure = internal_failure_type()
    start = threading.Barrier(6)
    problems, prints = [], []

    def worker(k):
        try:
            start.wait()
            prints.append(fingerprint())
            own = contagix.create_simulation(*GOOD_ARGS)
            for round_ in range(30):
                assert (shared.infected(), shared.normal(), shared.spreading()) == expected
                nxt = contagix.tick(shared)  # reads `shared`, changes nothing
                assert len(nxt.normal()) + len(nxt.infected()) + len(nxt.spreading()) == 9
                own = contagix.tick(own)
                assert len(own.spreading()) == 2
                if round_ % 10 == k % 10:
                    assert 0 <= contagix.simulation(3, 1, 1.0, 10, 0.5, 3.0, 4, 1.0) <= 2
                    with pytest.raises(InternalFailure):
                        contagix.create_simulation(1, 1, 1.0, 10, 0.5, 1.0, 0, 0.0)
                    with pytest.raises(TypeError):
                        contagix.tick(k)
        except BaseException as e:
            problems.append(repr(e))

    old = sys.getswitchinterval()
    sys.setswitchinterval(1e-6)  # switch threads as often as the interpreter allows
    try:
        threads = [threading.Thread(target=worker, args=(k,)) for k in range(6)]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
    finally:
        sys.setswitchinterval(old)
    assert problems == []
    assert (shared.infected(), shared.normal(), shared.spreading()) == expected
    assert len(set(prints)) == 6, "two threads drew the same stream"


def child_fingerprint(queue):
    queue.put(fingerprint())


@pytest.mark.skipif(sys.platform != "linux", reason="the fork start method")
def test_forked_children_draw_their_own_streams():
    fingerprint()  # the parent's generator exists before the fork
    ctx = multiprocessing.get_context("fork")
    queue = ctx.Queue()
    children = [ctx.Process(target=child_fingerprint, args=(queue,)) for _ in range(4)]
    for c in children:
        c.start()
    prints = [queue.get(timeout=120) for _ in children]
    for c in children:
        c.join(timeout=120)
        assert c.exitcode == 0
    prints.append(fingerprint())
    assert len(set(prints)) == 5, "a forked child replayed another process's stream"
