"""What a comparison's worker runs: one batch-length world, its infected count
every few steps (the last one is the final size). Imported in every worker,
so it imports nothing heavy."""

from __future__ import annotations

from typing import Any, List, Sequence

BATCH_STEPS = 14400
#: 61 samples of a batch run: enough for a curve on the page, small to send.
CURVE_EVERY = 240


def infected_curve(args: Sequence[Any]) -> List[int]:
    from .. import _curves

    return _curves.curve(tuple(args), BATCH_STEPS, CURVE_EVERY)
