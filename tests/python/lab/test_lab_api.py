"""The Python API: runs, sweeps, trajectories, parameters and summaries."""

import math

import pytest

np = pytest.importorskip("numpy")
contagix = pytest.importorskip("contagix")

import contagix_lab as lab  # noqa: E402
from contagix_lab.stats import summarize, t_quantile_975  # noqa: E402

from _labutil import SMALL  # noqa: E402


@pytest.mark.parametrize("overrides, all_zero", [
    ({}, False),
    ({"p": 0.0}, True),
    ({"n_spreading": 0}, True),
    ({"infection_radius": 0.0}, True),
])
def test_run_counts_and_summary(overrides, all_zero):
    result = lab.run(SMALL, replicates=6, workers=2, **overrides)
    counts = result.infected
    assert counts.shape == (6,) and counts.dtype.kind == "i"
    assert ((counts >= 0) & (counts <= SMALL.n_pop - result.params.n_spreading)).all()
    assert (result.seconds > 0).all()
    if all_zero:
        assert not counts.any()
    s = result.summary()
    assert s.n == 6 and s.min == counts.min() and s.max == counts.max()
    assert s.mean == pytest.approx(counts.mean())
    if counts.std() > 0:
        assert s.ci_low < s.mean < s.ci_high


def test_replicates_differ_across_worker_processes():
    # Draw from the module's generator here first: workers must not start
    # from a copy of this process's generator state.
    contagix.tick(contagix.create_simulation(*SMALL.as_args()))
    result = lab.run(replicates=16, workers=4)  # default scenario: counts spread widely
    assert len(set(result.infected.tolist())) >= 6, result.infected


@pytest.mark.parametrize("map_size, spacing, points", [
    (10, 4, 9), (8, 4, 4), (5, 7, 1), (2147483647, 2147483646, 4), (0, 3, 0), (-5, 3, 0),
])
def test_grid_points_match_the_module(map_size, spacing, points):
    params = lab.Params(n_pop=points, n_spreading=0, map_size=map_size, initial_distance=spacing)
    assert params.grid_points == points
    sim = contagix.create_simulation(*params.as_args())
    assert len(sim.normal()) == points
    with pytest.raises(BaseException, match="index out of bounds"):
        contagix.create_simulation(*params.replace(n_pop=points + 1).as_args())
    with pytest.raises(lab.ParameterError):
        params.replace(n_pop=points + 1).checked()


@pytest.mark.parametrize("changes, fragment, parameter", [
    ({"n_pop": -1}, "^n_pop must be 0 or more", "n_pop"),
    ({"n_spreading": 31}, "^n_spreading is 31 but the world has only 30 actors", "n_spreading"),
    ({"initial_distance": 0}, "^initial_distance must be at least 1", "initial_distance"),
    ({"p": 1.5}, "^p is a probability", "p"),
    ({"distance": float("nan")}, "^distance must be a finite number", "distance"),
    ({"n_pop": 2.5}, "^n_pop must be a whole number", "n_pop"),
    ({"map_size": -2**31 - 1, "n_pop": 0, "n_spreading": 0}, "^map_size must be at least -2147483648", "map_size"),
    ({"map_size": 2**31}, "^map_size must be at most 2147483647", "map_size"),
    # Finite as a double, infinite once narrowed to the module's 32-bit floats.
    ({"actor_speed": 1e39}, "^actor_speed must be a finite number in single precision", "actor_speed"),
    ({"infection_radius": 2.0**128 - 2.0**103}, "single precision", "infection_radius"),
])
def test_bad_parameters_raise_before_any_run_naming_the_parameter(changes, fragment, parameter):
    with pytest.raises(lab.ParameterError, match=fragment) as info:
        lab.run(SMALL.replace(**changes), replicates=1, workers=1)
    assert isinstance(info.value, ValueError) and info.value.exit_code == 2
    assert info.value.parameter == parameter and "--" not in info.value.message


def test_the_largest_single_precision_values_and_huge_grids_are_accepted():
    # Just below the rounding point a double narrows to the largest finite float.
    SMALL.replace(actor_speed=2.0**128 - 2.0**104, distance=3.4028234663852886e38).checked()
    # The module builds a start grid sparsely, whatever its number of points.
    assert SMALL.replace(map_size=10**6, initial_distance=1).checked().grid_points == 10**12


def test_the_flag_form_of_a_parameter_error_leaves_the_value_alone():
    err = lab.ParameterError("p is a probability and must lie in 0..1, got 'p'", parameter="p")
    assert err.flag_message() == "--p is a probability and must lie in 0..1, got 'p'"
    many = lab.ParameterError("a map holds 4 actors, but n_pop is 5; lower n_pop or initial_distance",
                              parameter="n_pop", mentions=("initial_distance",))
    assert many.flag_message() == "a map holds 4 actors, but --n-pop is 5; lower --n-pop or --initial-distance"


@pytest.mark.parametrize("replicates, fragment", [
    (0, "at least 1"), (True, "whole number"), (2.0, "whole number"), (10**15, "would not fit in"),
])
def test_replicates_are_whole_and_their_bookkeeping_fits(replicates, fragment):
    from contagix_lab.params import check_replicates

    with pytest.raises(lab.ParameterError, match=fragment) as info:
        check_replicates(replicates)
    assert info.value.parameter == "replicates"
    assert check_replicates(3, points=4) == 3


def test_run_and_sweep_refuse_absurd_replicates_before_any_run():
    # Without the check the task list alone would exhaust memory.
    with pytest.raises(lab.ParameterError, match="would not fit in") as info:
        lab.run(SMALL, replicates=10**15, workers=1)
    assert info.value.parameter == "replicates"
    grid = {"distance": [0.0, 0.5, 1.0, 1.5], "p": [0.01, 0.02, 0.03, 0.04]}
    with pytest.raises(lab.ParameterError, match="would not fit in"):
        lab.sweep(grid, replicates=10**14, base=SMALL, workers=1)


@pytest.mark.parametrize("df, expected", [(1, 12.7062), (2, 4.3027), (30, 2.0423), (40, 2.0211),
                                          (100, 1.9840), (1000, 1.9623)])
def test_t_quantile(df, expected):
    assert t_quantile_975(df) == pytest.approx(expected, abs=2e-4)


def test_summary_of_one_and_of_none():
    one = summarize([7])
    assert (one.n, one.mean, one.min, one.max) == (1, 7.0, 7, 7)
    assert math.isnan(one.std) and math.isnan(one.ci_low)
    assert summarize([]).n == 0
    three = summarize([1, 2, 3])
    assert three.ci_high - three.mean == pytest.approx(4.302653 / math.sqrt(3))


def sweep_shape(result):
    keys = sorted((row["distance"], row["p"], row["replicate"]) for row in result.rows)
    return result.columns, len(result.rows), keys


def test_sweep_table():
    seen = []
    result = lab.sweep({"distance": [0.0, 1.0], "p": [0.05, 0.1]}, replicates=3, base=SMALL,
                       workers=2, on_row=seen.append)
    assert result.complete and len(result) == 12 == len(seen)
    assert result.swept == ("distance", "p")
    assert result.columns == lab.PARAMETER_NAMES + ("replicate", "infected", "seconds", "error")
    assert all(set(row) == set(result.columns) for row in result.rows)
    # Tidy and in grid order: each point's replicates 0..2 together.
    assert [(r["distance"], r["p"], r["replicate"]) for r in result.rows] == [
        (d, p, i) for d in (0.0, 1.0) for p in (0.05, 0.1) for i in range(3)]
    assert all(row["n_pop"] == SMALL.n_pop for row in result.rows)
    summaries = result.summaries()
    assert [s.n for _, s in summaries] == [3] * 4
    assert isinstance(result.column("infected"), np.ndarray)


def test_sweep_on_a_dask_cluster_gives_the_local_table_shape():
    distributed = pytest.importorskip("distributed")
    grid = {"distance": [0.0, 1.0], "p": [0.05, 0.1]}
    local = lab.sweep(grid, replicates=2, base=SMALL, workers=2)
    with distributed.LocalCluster(n_workers=1, threads_per_worker=2, processes=False,
                                  dashboard_address=":0") as cluster:
        with distributed.Client(cluster) as client:
            remote = lab.sweep(grid, replicates=2, base=SMALL, client=client)
    assert sweep_shape(remote) == sweep_shape(local)
    assert remote.complete


def test_sweep_checks_every_world_before_the_first_run():
    seen = []
    with pytest.raises(lab.ParameterError, match="holds at most 100 actors"):
        lab.sweep({"n_pop": [10, 101]}, replicates=1, base=SMALL, workers=1, on_row=seen.append)
    assert seen == []


def test_trajectory():
    traj = lab.trajectory(SMALL, steps=50, every=7, p=0.5, infection_radius=4.0)
    assert [f.step for f in traj.frames] == [0, 7, 14, 21, 28, 35, 42, 49, 50]
    assert traj.counts.shape == (51, 3)
    assert (traj.counts.sum(axis=1) == SMALL.n_pop).all()
    assert (traj.spreading == SMALL.n_spreading).all()
    assert (np.diff(traj.infected) >= 0).all()
    first = traj.frames[0]
    assert first.infected.shape == (0, 2) and first.spreading.shape == (SMALL.n_spreading, 2)
    for frame in traj.frames:
        assert frame.counts() == tuple(traj.counts[frame.step])
        for pos in (frame.normal, frame.infected, frame.spreading):
            assert pos.ndim == 2 and pos.shape[1] == 2 and pos.dtype == float
            assert ((pos >= 0) & (pos <= SMALL.map_size)).all()
    # Start points lie on the grid.
    start = np.vstack([first.normal, first.spreading])
    assert (start % SMALL.initial_distance == 0).all()
    assert len({tuple(p) for p in start}) == SMALL.n_pop
