"""The interval of a mean count near the bounds 0 and n_pop - n_spreading."""

import math

import pytest

np = pytest.importorskip("numpy")

from contagix_lab.stats import (  # noqa: E402
    Z975,
    bounded_band,
    bounded_mean_interval,
    summarize,
    t_quantile_975,
    wilson_interval,
)


@pytest.mark.parametrize("k, n", [(0, 5), (1, 5), (0, 200), (1, 200), (2, 200), (100, 200),
                                  (198, 200), (199, 200), (200, 200), (4, 5), (5, 5)])
def test_wilson_matches_the_reference(k, n):
    stats = pytest.importorskip("scipy.stats")
    ref = stats.binomtest(k, n).proportion_ci(confidence_level=0.95, method="wilson")
    low, high = wilson_interval(k / n, n, Z975)
    assert low == pytest.approx(ref.low, abs=1e-12)
    assert high == pytest.approx(ref.high, abs=1e-12)


@pytest.mark.parametrize("counts, upper", [
    ([0, 0, 0, 1], 95),             # the t interval runs below 0 here
    ([0, 1], 95),
    ([0] * 19 + [3], 95),
    ([95, 95, 95, 94], 95),         # and above the healthy population here
    ([95, 94], 95),
    ([1, 0, 1, 0, 1], 1),
])
def test_the_interval_stays_within_the_bounds_and_holds_the_mean(counts, upper):
    s = summarize(counts, upper=upper)
    t_half = t_quantile_975(len(counts) - 1) * s.std / math.sqrt(len(counts))
    assert s.mean - t_half < 0 or s.mean + t_half > upper  # the t interval leaves the bounds here
    assert 0 <= s.ci_low < s.mean < s.ci_high <= upper


def test_agreeing_runs_give_a_point_and_one_run_gives_none():
    assert bounded_mean_interval([0, 0, 0], 95) == (0.0, 0.0)
    assert bounded_mean_interval([95, 95], 95) == (95.0, 95.0)
    assert bounded_mean_interval([40, 40, 40], 95) == (40.0, 40.0)
    assert all(math.isnan(v) for v in bounded_mean_interval([3], 95))


def test_far_from_the_bounds_it_is_the_t_interval():
    rng = np.random.default_rng(1)
    counts = rng.normal(5000, 30, size=50).round()
    low, high = bounded_mean_interval(counts, 10000)
    half = t_quantile_975(49) * counts.std(ddof=1) / math.sqrt(50)
    assert low == pytest.approx(counts.mean() - half, rel=1e-4)
    assert high == pytest.approx(counts.mean() + half, rel=1e-4)


@pytest.mark.parametrize("p", [0.003, 0.02, 0.5, 0.98, 0.997])
def test_coverage_of_binomial_counts_near_and_far_from_the_bounds(p):
    """Seeded, so not a matter of luck: 95% intervals from 20 runs cover the
    true mean in 93..98% of 3000 studies (t clipped to [0, U] covers 92% at p = 0.003
    near the bounds)."""
    rng = np.random.default_rng(7)
    upper, runs, studies = 95, 20, 3000
    covered = 0
    for _ in range(studies):
        counts = rng.binomial(upper, p, size=runs)
        if counts.min() == counts.max():
            covered += counts[0] == upper * p  # a point interval covers only itself
            continue
        low, high = bounded_mean_interval(counts, upper)
        covered += low <= upper * p <= high
    assert 0.93 <= covered / studies <= 0.98, covered / studies


def test_it_is_wilsons_interval_at_the_effective_sample_size_per_value_and_per_column():
    runs = np.array([[0, 0, 40, 95], [0, 1, 42, 95], [1, 0, 47, 94], [0, 2, 39, 95], [0, 0, 45, 93]])
    low, high = bounded_band(runs, 95)
    for j in range(runs.shape[1]):
        x = runs[:, j].astype(float)
        p_hat, v = x.mean() / 95, x.var(ddof=1) / 95**2
        want = np.array(wilson_interval(p_hat, p_hat * (1 - p_hat) * 5 / v, t_quantile_975(4))) * 95
        assert bounded_mean_interval(x, 95) == pytest.approx(tuple(want), abs=1e-9)
        assert (low[j], high[j]) == pytest.approx(tuple(want), abs=1e-9)
