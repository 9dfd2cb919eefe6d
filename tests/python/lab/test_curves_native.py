"""The toolkit's counting path for curves: the same process as a batch run."""

import math
import signal
import subprocess
import sys
import textwrap
import time

import pytest

np = pytest.importorskip("numpy")
contagix = pytest.importorskip("contagix")
_curves = pytest.importorskip("contagix_lab._curves")

INF = math.inf
# 29 healthy actors whose final count spreads over about 12..26.
SPREAD_WORLD = (30, 1, 0.5, 30, 0.01, 1.5, 2, 0.0)


def test_last_value_is_distributed_as_a_batch_runs_count():
    """Chi-square test of homogeneity at a false-alarm rate of 1 in 1000."""
    stats = pytest.importorskip("scipy.stats")
    n = 300
    batch = np.array([contagix.simulation(*SPREAD_WORLD) for _ in range(n)])
    last = np.array([_curves.curve(SPREAD_WORLD, 14400, 14400)[-1] for _ in range(n)])
    # Pool the tails so that every cell expects at least 5 runs of each kind.
    both = np.concatenate([batch, last])
    edges = np.unique(np.quantile(both, np.linspace(0, 1, 11)[1:-1]).round())
    table = np.array([np.bincount(np.searchsorted(edges, x, side="right"), minlength=len(edges) + 1)
                      for x in (batch, last)])
    table = table[:, table.sum(axis=0) > 0]
    p_value = stats.chi2_contingency(table)[1]
    assert p_value > 1e-3, (table, p_value)


@pytest.mark.parametrize("world, steps, every, expect", [
    # p = 0: nobody is ever infected.
    ((100, 5, 0.5, 100, 0.0, 1.0, 5, 0.0), 14400, 10, "zero"),
    # No spreader: the same.
    ((100, 0, 0.5, 100, 1.0, INF, 5, 0.0), 50, 1, "zero"),
    # Certain infection with unlimited reach: everyone healthy at the first step.
    ((100, 5, 0.5, 100, 1.0, INF, 5, 0.0), 50, 1, "all"),
    ((100, 5, 0.5, 100, 1.0, INF, 5, 2.0), 30, 7, "all"),
])
def test_curves_of_known_worlds(world, steps, every, expect):
    curve = _curves.curve(world, steps, every)
    assert len(curve) == steps // every + 1 + (steps % every != 0)
    assert curve[0] == 0
    want = 0 if expect == "zero" else world[0] - world[1]
    assert curve[1:] == [want] * (len(curve) - 1)


def test_curves_never_fall_and_stay_within_the_healthy_population():
    curve = np.array(_curves.curve(SPREAD_WORLD, 3000, 3))
    assert (np.diff(curve) >= 0).all()
    assert curve.max() <= 29


@pytest.mark.parametrize("args, error", [
    (((1, 2, 3), 10, 1), TypeError),                      # not eight parameters
    (([30, 1, 0.5, 30, 0.0, 1.0, 2, 0.0], 10, 1), TypeError),  # a list
    ((SPREAD_WORLD, 10, 0), ValueError),
    ((SPREAD_WORLD, -1, 1), OverflowError),
    ((SPREAD_WORLD, 10.0, 1), TypeError),
])
def test_bad_arguments_raise_and_leave_the_path_usable(args, error):
    with pytest.raises(error):
        _curves.curve(*args)
    assert _curves.curve(SPREAD_WORLD, 3, 1)[0] == 0


def test_an_impossible_world_is_an_internal_failure():
    with pytest.raises(BaseException) as info:
        _curves.curve((10, 1, 0.5, 4, 0.1, 1.0, 2, 0.0), 5, 1)  # 10 actors, 4 start points
    assert type(info.value).__name__ == "InternalFailure"
    assert "index out of bounds" in str(info.value)


def test_ctrl_c_ends_a_long_curve(tmp_path):
    """SIGINT reaches the interpreter in the middle of a run far longer than the wait."""
    script = textwrap.dedent("""
        import sys
        from contagix_lab import _curves
        print("ready", flush=True)
        try:
            _curves.curve((2000, 5, 0.5, 1000, 0.01, 1.0, 5, 1.0), 10**9, 1000)
        except KeyboardInterrupt:
            print("interrupted", flush=True)
            sys.exit(0)
        sys.exit(3)
    """)
    proc = subprocess.Popen([sys.executable, "-c", script], stdout=subprocess.PIPE, text=True)
    try:
        assert proc.stdout.readline().strip() == "ready"
        time.sleep(0.5)  # let the run start: the signal must arrive inside it
        proc.send_signal(signal.SIGINT)
        out, _ = proc.communicate(timeout=60)
    finally:
        if proc.poll() is None:
            proc.kill()
            proc.wait()
    assert proc.returncode == 0 and "interrupted" in out
