"""Curves from the Python API: the long table, per-run measures, summaries,
plots, other libraries' views and provenance."""

import json
import math
import sys

import pytest

np = pytest.importorskip("numpy")
pytest.importorskip("contagix")

from contagix_lab import LabError  # noqa: E402
from contagix_lab.columns import read_columns  # noqa: E402
from contagix_lab.curve_plots import plot_curves, save_plot  # noqa: E402
from contagix_lab.curve_runs import CURVE_COLUMNS, curves, default_every, run_measures, sample_steps  # noqa: E402
from contagix_lab.provenance import read_provenance, sidecar_path  # noqa: E402
from contagix_lab.stats import summarize  # noqa: E402

from _labutil import SMALL  # noqa: E402

NAN = math.nan


@pytest.fixture(scope="module")
def result():
    return curves({"distance": [0.0, 1.0], "p": 0.2}, replicates=3, base=SMALL, steps=200, every=7, workers=1)


def test_sampling():
    assert default_every(14400) == 10 and default_every(100) == 1
    assert sample_steps(20, 7).tolist() == [0, 7, 14, 20]
    assert sample_steps(14, 7).tolist() == [0, 7, 14]
    assert sample_steps(0, 3).tolist() == [0]


@pytest.mark.parametrize("steps, curve, expect", [
    ([0, 10, 20, 30], [0, 0, 0, 0], (0, NAN, NAN)),
    ([0, 1], [0, 5], (5, 0.5, 1.0)),
    # One jump in 50..60: the smoothed rate peaks there; half the final size is reached at 60.
    (list(range(0, 110, 10)), [0] * 6 + [8] * 5, (8, 55.0, 60.0)),
    # Slow start, fast middle, slow end; half of 20 is first reached at step 40.
    (list(range(0, 90, 10)), [0, 1, 2, 6, 12, 17, 18, 19, 20], (20, 35.0, 40.0)),
])
def test_run_measures(steps, curve, expect):
    got = run_measures(np.array(steps), np.array(curve), window=1 if len(steps) < 12 else 9)
    assert got[0] == expect[0]
    for a, b in zip(got[1:], expect[1:]):
        assert (math.isnan(a) and math.isnan(b)) or a == b


def test_smoothing_picks_the_sustained_rise_not_a_lone_jump():
    steps = np.arange(0, 1010, 10)
    curve = np.zeros(steps.size, dtype=np.int64)
    curve[5:] += 3  # a lone jump of 3 at step 50
    curve[60:70] += np.arange(1, 11) * 2  # a steady rise of 20 over steps 600..690
    curve[70:] += 20
    final, peak, _ = run_measures(steps, curve)
    assert final == 23 and 600 <= peak <= 700


def test_long_table(result):
    cols = result.columns()
    assert tuple(cols) == CURVE_COLUMNS
    k = sample_steps(200, 7).size
    assert cols["step"].size == 2 * 3 * k
    keys = list(zip(cols["distance"], cols["replicate"], cols["step"]))
    assert keys == sorted(keys) and len(set(keys)) == len(keys)
    assert set(cols["p"]) == {0.2}
    assert ((cols["infected"] >= 0) & (cols["infected"] <= SMALL.n_pop - SMALL.n_spreading)).all()
    assert (cols["infected"][cols["step"] == 0] == 0).all()


def test_summaries_cover_every_point_and_stay_within_bounds(result):
    rows = result.summaries()
    assert [p.distance for p, _ in rows] == [0.0, 1.0]
    for point, s in rows:
        f = s["final_size"]
        assert f.n == 3 and 0 <= f.ci_low <= f.mean <= f.ci_high <= 27
        for name in ("peak_step", "half_step"):
            assert s[name].n == 0 or 0 <= s[name].mean <= 200
    summary = result.summary_columns()
    assert summary["runs"].tolist() == [3, 3] and "final_size_ci_high" in summary


def test_band_stays_within_the_population_and_fraction_scales_it(result):
    mean, low, high = result.band(0)
    ok = np.isfinite(low)
    assert (low[ok] <= mean[ok]).all() and (mean[ok] <= high[ok]).all() and (high[ok] <= 27).all()
    fmean, flow, fhigh = result.band(0, fraction=True)
    assert np.allclose(fmean * 27, mean) and np.allclose(fhigh[ok] * 27, high[ok])


@pytest.mark.parametrize("name", ["curves.csv", "curves.parquet"])
def test_tables_read_back_with_their_provenance(result, tmp_path, name):
    if name.endswith(".parquet"):
        pytest.importorskip("pyarrow")
    path = result.write(tmp_path / name)
    back = read_columns(path)
    for column, values in result.columns().items():
        assert np.array_equal(back[column], values), column
    record = read_provenance(path)
    assert record["kind"] == "curves" and record["module_version"] == "0.1.3"
    assert record["swept_parameters"] == {"distance": [0.0, 1.0]}
    assert record["fixed_parameters"]["p"] == 0.2 and record["fixed_parameters"]["n_pop"] == 30
    assert record["replicates"] == 3 and record["steps"] == 200 and record["every"] == 7
    assert "curves(" in record["call"] and record["date"].startswith("20")
    assert record["python"].split()[1] == "{}.{}.{}".format(*sys.version_info[:3])
    assert record["machine"]["architecture"]
    if name.endswith(".csv"):
        assert json.loads(sidecar_path(path).read_text())["kind"] == "curves"


def test_plot_names_each_curve_and_the_fixed_parameters_and_keeps_provenance(result, tmp_path):
    fig = plot_curves(result)
    ax = fig.axes[0]
    labels = [t.get_text() for t in ax.get_legend().get_texts()]
    assert labels == ["distance=0 (3 runs)", "distance=1 (3 runs)"]
    caption = " ".join(t.get_text() for t in fig.texts)
    assert "p=0.2" in caption and "n_pop=30" in caption and "200 steps" in caption
    assert " distance=" not in caption and "95% confidence band" in ax.get_title()
    assert len(ax.collections) == 2  # one band per curve
    assert plot_curves(result, fraction=True).axes[0].get_ylim()[1] <= 1.1
    png = save_plot(fig, tmp_path / "c.png", result.provenance)
    assert read_provenance(png)["swept_parameters"] == {"distance": [0.0, 1.0]}


def test_pandas_and_xarray_views(result):
    pd = pytest.importorskip("pandas")
    frame = result.to_pandas()
    assert isinstance(frame, pd.DataFrame) and list(frame.columns) == list(CURVE_COLUMNS)
    assert len(frame) == result.columns()["step"].size
    pytest.importorskip("xarray")
    arr = result.to_xarray()
    assert arr.dims == ("distance", "replicate", "step")
    assert arr.shape == (2, 3, sample_steps(200, 7).size)
    assert arr.sel(distance=1.0, replicate=2).values.tolist() == result.runs[(1, 2)].tolist()
    assert arr.attrs["p"] == 0.2


@pytest.mark.parametrize("method, package", [("to_pandas", "pandas"), ("to_xarray", "xarray")])
def test_a_missing_optional_library_says_what_to_install(result, monkeypatch, method, package):
    monkeypatch.setitem(sys.modules, package, None)  # import now fails
    with pytest.raises(LabError, match="needs {}.*pip install {}".format(package, package)):
        getattr(result, method)()


@pytest.mark.parametrize("kwargs, fragment", [
    ({"replicates": 0}, "^replicates must"),
    ({"steps": -1}, "^steps must"),
    ({"every": 0}, "^every must"),
    ({"precision": 0}, "^precision must"),
    ({"precision": math.inf}, "^precision must"),
    ({"grid": {"distance": [1, 1.0]}}, "the same value"),
    ({"steps": 10**12, "every": 1}, "more than memory holds"),
])
def test_bad_arguments(kwargs, fragment):
    kwargs = dict({"replicates": 2, "steps": 10, "base": SMALL, "workers": 1}, **kwargs)
    with pytest.raises(LabError, match=fragment):
        curves(**kwargs)


@pytest.mark.parametrize("world, expect_batches", [
    ({"p": 0.0}, 1),                                          # nobody infected: zero variance
    ({"p": 1.0, "infection_radius": 1e6}, 1),            # everyone at the first step
])
def test_precision_stops_after_the_first_batch_on_worlds_without_variance(world, expect_batches):
    batches = []
    r = curves(None, replicates=4, base=SMALL.replace(**world), steps=20, precision=0.01, workers=1,
               on_batch=lambda wide, planned: batches.append(planned))
    assert r.replicates_done() == [4] and len(batches) == expect_batches - 1


def test_precision_runs_batches_until_the_half_width_is_reached_or_the_cap():
    # 2 spreaders among 30 with unlimited reach and p = 0.5 for one step: every
    # healthy actor is infected with probability 0.75 independently, so the
    # final count is Binomial(28, 0.75), standard deviation 2.29.
    base = SMALL.replace(n_spreading=2, p=0.5, infection_radius=1e6)
    r = curves({"n_pop": [30, 10]}, replicates=5, base=base, steps=1, precision=1.0, max_replicates=60,
               workers=1)
    done = r.replicates_done()
    for i, ((point, s), n) in enumerate(zip(r.summaries(), done)):
        # Stopped where it should: wide enough one batch earlier, narrow enough
        # (or at the cap) now. A half-width of 1 at sd 2.29 needs about
        # (2.0 * 2.29)^2 = 21 runs, so the 30-actor point goes on past its first batch.
        assert s["final_size"].half_width <= 1.0 or n == 60
        assert n % 5 == 0 and 5 <= n <= 60
        if n > 5:
            earlier = summarize(r.matrix(i)[: n - 5, -1], upper=r.healthy(i))
            assert not earlier.half_width <= 1.0, (n, earlier)
    # 300 actors on a map of 80 (standard deviation 7.5): a width of 0.01 is out of reach, so
    # the cap decides, after batches of 5, 5 and 2. (With 30, five equal final
    # sizes, a width of zero, ended the runs after one batch about once in
    # 1,500 calls.)
    capped = curves(None, replicates=5, base=base.replace(n_pop=300, map_size=80), steps=1, precision=0.01,
                    max_replicates=12, workers=1)
    assert capped.replicates_done() == [12]


def test_the_exported_names_are_the_functions_whatever_was_imported_first():
    import contagix_lab as lab
    import contagix_lab.commands.curves  # noqa: F401
    import contagix_lab.curve_plots  # noqa: F401

    assert lab.curves is curves and lab.plot_curves is plot_curves
    assert lab.read_provenance is read_provenance


@pytest.mark.parametrize("where", ["workers", "dask"])
def test_local_workers_and_dask_give_the_table_of_one_process(result, where):
    grid = {"distance": [0.0, 1.0], "p": 0.2}
    kwargs = dict(replicates=3, base=SMALL, steps=200, every=7)
    if where == "workers":
        other = curves(grid, workers=2, **kwargs)
    else:
        distributed = pytest.importorskip("distributed")
        with distributed.LocalCluster(n_workers=1, threads_per_worker=2, processes=False,
                                      dashboard_address=":0") as cluster:
            with distributed.Client(cluster) as client:
                other = curves(grid, client=client, **kwargs)
    assert other.complete and sorted(other.runs) == sorted(result.runs)
    a, b = other.columns(), result.columns()
    assert list(a) == list(b)
    for name in a:
        if name != "infected":
            assert np.array_equal(a[name], b[name]), name


def test_a_grid_point_that_fails_in_the_module_is_recorded_and_the_rest_goes_on():
    # Passes the toolkit's checks (one actor, one start point) but not the
    # module's conversion of a 64-bit count.
    base = SMALL.replace(n_pop=1, n_spreading=1)
    r = curves({"initial_distance": [5, 10**23]}, replicates=3, base=base, steps=20, workers=2)
    assert sorted(r.runs) == [(0, 0), (0, 1), (0, 2)]
    assert sorted(r.failures) == [(1, 0), (1, 1), (1, 2)]
    assert all("OverflowError" in text for text in r.failures.values())
    assert not r.complete
    assert r.summaries()[1][1]["final_size"].n == 0
