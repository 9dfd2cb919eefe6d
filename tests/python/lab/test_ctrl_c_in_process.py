"""Ctrl-C while runs go on in the calling process (workers=1) interrupts the
call and keeps the finished runs; it is never recorded as a failed run."""

import os
import signal
import threading

import pytest

pytest.importorskip("numpy")
pytest.importorskip("contagix")

import contagix_lab as lab  # noqa: E402

# Runs of about half a second each, so the signal lands inside one.
SLOW = lab.Params(n_pop=2000, n_spreading=5, actor_speed=0.5, map_size=1000, p=0.02,
                  infection_radius=1.0, initial_distance=5, distance=1.0)


def interrupt_soon():
    timer = threading.Timer(1.0, lambda: os.kill(os.getpid(), signal.SIGINT))
    timer.start()
    return timer


@pytest.mark.parametrize("call, interrupted", [
    (lambda: lab.sweep({"distance": [1.0]}, replicates=30, base=SLOW, workers=1), lab.SweepInterrupted),
    (lambda: lab.curves(None, replicates=30, base=SLOW, workers=1), lab.CurvesInterrupted),
])
def test_ctrl_c_in_process_interrupts(call, interrupted):
    timer = interrupt_soon()
    try:
        with pytest.raises(interrupted) as info:
            call()
    finally:
        timer.cancel()
    result = info.value.result
    assert not result.failures
    assert len(result) < 30
