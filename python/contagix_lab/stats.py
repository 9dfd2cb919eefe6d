"""Summaries of replicate counts: mean, spread and a 95% confidence interval of the mean.

A count of infected actors lies between 0 and the healthy population U
(n_pop - n_spreading). Student's t interval of such counts runs below 0 (or
above U) when most runs sit at a bound, so counts with a known U get a
Wilson score interval of the mean fraction, mean / U, instead (Wilson 1927,
JASA 22:209). The runs of one world are not U independent trials (one
world's infections cluster), so the interval uses an effective sample size,
the number of independent trials that would give the observed variance of
the mean, and the t quantile for n - 1 degrees of freedom, in the manner of
Korn and Graubard (1998, Survey Methodology 24:193) for survey proportions.
It always lies in [0, U], contains the mean, shrinks to the t interval when
the mean is far from both bounds, and is one point when every run agrees.
"""

from __future__ import annotations

import math
from typing import NamedTuple, Optional, Sequence, Union

import numpy as np

# Replicate counts as a list or as the array the results keep them in.
Counts = Union[Sequence[float], np.ndarray]

__all__ = ["Summary", "summarize", "t_quantile_975", "wilson_interval", "bounded_mean_interval",
           "bounded_band"]

# Two-sided 95% quantiles of Student's t for 1..30 degrees of freedom.
_T975 = (
    12.706205, 4.302653, 3.182446, 2.776445, 2.570582, 2.446912, 2.364624, 2.306004,
    2.262157, 2.228139, 2.200985, 2.178813, 2.160369, 2.144787, 2.131450, 2.119905,
    2.109816, 2.100922, 2.093024, 2.085963, 2.079614, 2.073873, 2.068658, 2.063899,
    2.059539, 2.055529, 2.051831, 2.048407, 2.045230, 2.042272,
)


def t_quantile_975(df: int) -> float:
    """The 0.975 quantile of Student's t with ``df`` degrees of freedom."""
    if df < 1:
        return math.nan
    if df <= len(_T975):
        return _T975[df - 1]
    # Cornish-Fisher expansion around the normal quantile; error < 1e-5 past 30.
    z = 1.959963984540054
    return (
        z
        + (z**3 + z) / (4 * df)
        + (5 * z**5 + 16 * z**3 + 3 * z) / (96 * df**2)
        + (3 * z**7 + 19 * z**5 + 17 * z**3 - 15 * z) / (384 * df**3)
    )


Z975 = 1.959963984540054  # the 0.975 quantile of the standard normal


def wilson_interval(p_hat: float, n: float, z: float = Z975) -> "tuple[float, float]":
    """Wilson's score interval for a proportion ``p_hat`` of ``n`` trials
    (``n`` may be an effective, non-whole number); always inside [0, 1]."""
    z2n = z * z / n
    centre = (p_hat + z2n / 2) / (1 + z2n)
    half = z / (1 + z2n) * math.sqrt(max(p_hat * (1 - p_hat), 0.0) / n + z2n / (4 * n))
    return max(0.0, centre - half), min(1.0, centre + half)


def _bounded(mean: np.ndarray, var: np.ndarray, n: int, upper: float) -> "tuple[np.ndarray, np.ndarray]":
    # Element-wise form of bounded_mean_interval for arrays of means and variances.
    p_hat = np.clip(mean / upper, 0.0, 1.0)
    with np.errstate(divide="ignore", invalid="ignore"):
        # Values that vary inside [0, upper] have a mean strictly inside it.
        n_eff = p_hat * (1 - p_hat) * n / (var / (upper * upper))
        z2n = t_quantile_975(n - 1) ** 2 / n_eff
        centre = (p_hat + z2n / 2) / (1 + z2n)
        half = np.sqrt(z2n) / (1 + z2n) * np.sqrt(p_hat * (1 - p_hat) + z2n / 4)
    low = np.clip(centre - half, 0.0, 1.0) * upper
    high = np.clip(centre + half, 0.0, 1.0) * upper
    agree = var == 0
    # Rounding must not leave the mean outside its own interval.
    low = np.where(agree, mean, np.minimum(low, mean))
    high = np.where(agree, mean, np.maximum(high, mean))
    return low, high


def bounded_mean_interval(values: Counts, upper: float) -> "tuple[float, float]":
    """95% interval of the mean of values that lie in [0, ``upper``]: the
    Wilson interval of the mean fraction with the effective sample size and
    the t quantile described at the top of this module. NaNs for fewer than
    two values; the mean itself when all values agree."""
    x = np.asarray(values, dtype=float)
    n = int(x.size)
    if n < 2 or not upper > 0:
        return math.nan, math.nan
    low, high = _bounded(np.array([x.mean()]), np.array([x.var(ddof=1)]), n, float(upper))
    return float(low[0]), float(high[0])


def bounded_band(runs: np.ndarray, upper: float) -> "tuple[np.ndarray, np.ndarray]":
    """The interval of bounded_mean_interval for every column of ``runs``
    (one row per run, one column per sampled step)."""
    m = np.asarray(runs, dtype=float)
    n = m.shape[0]
    if n < 2 or not upper > 0:
        nan = np.full(m.shape[1], np.nan)
        return nan, nan.copy()
    return _bounded(m.mean(axis=0), m.var(axis=0, ddof=1), n, float(upper))


class Summary(NamedTuple):
    """Summary of the infected counts of several replicates of one world."""

    n: int
    mean: float
    std: float  # sample standard deviation (n - 1); NaN for one replicate
    # 95% confidence interval of the mean; NaN for one replicate. Bounded
    # counts get the Wilson-type interval above, others Student's t clipped at 0.
    ci_low: float
    ci_high: float
    min: int
    max: int

    @property
    def half_width(self) -> float:
        """Half the width of the 95% interval (NaN for one replicate)."""
        return (self.ci_high - self.ci_low) / 2


def summarize(counts: Counts, upper: Optional[float] = None) -> Summary:
    """Summarise replicate counts; an empty sequence gives NaNs and n = 0.

    ``upper`` is the most a count can be (the healthy population); with it the
    interval respects both bounds. Without it, Student's t interval clipped at
    0, since a count is never negative.
    """
    values = np.asarray(counts, dtype=float)
    n = int(values.size)
    if n == 0:
        nan = math.nan
        return Summary(0, nan, nan, nan, nan, 0, 0)
    mean = float(values.mean())
    if n > 1:
        std = float(values.std(ddof=1))
        if upper is not None:
            low, high = bounded_mean_interval(values, upper)
        else:
            half = t_quantile_975(n - 1) * std / math.sqrt(n)
            low, high = max(0.0, mean - half), mean + half
    else:
        std = low = high = math.nan
    return Summary(n, mean, std, low, high, int(values.min()), int(values.max()))
