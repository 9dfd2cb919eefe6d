"""Summaries of replicate counts: mean, spread and a 95% confidence interval of the mean."""

from __future__ import annotations

import math
from typing import NamedTuple, Sequence

import numpy as np

__all__ = ["Summary", "summarize", "t_quantile_975"]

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


class Summary(NamedTuple):
    """Summary of the infected counts of several replicates of one world."""

    n: int
    mean: float
    std: float  # sample standard deviation (n - 1); NaN for one replicate
    ci_low: float  # 95% confidence interval of the mean (Student's t); NaN for one replicate
    ci_high: float
    min: int
    max: int


def summarize(counts: Sequence[float]) -> Summary:
    """Summarise replicate counts; an empty sequence gives NaNs and n = 0."""
    values = np.asarray(counts, dtype=float)
    n = int(values.size)
    if n == 0:
        nan = math.nan
        return Summary(0, nan, nan, nan, nan, 0, 0)
    mean = float(values.mean())
    if n > 1:
        std = float(values.std(ddof=1))
        half = t_quantile_975(n - 1) * std / math.sqrt(n)
        low, high = mean - half, mean + half
    else:
        std = low = high = math.nan
    return Summary(n, mean, std, low, high, int(values.min()), int(values.max()))
