"""What a worker runs for curves: one run's infected count every few steps.

Imported in every worker process (local or on a Dask worker), so it imports
nothing heavy.
"""

from __future__ import annotations

from typing import Any, List, Sequence


def curve(args: Sequence[Any], steps: int, every: int) -> List[int]:
    """One run of the world ``args`` (the eight parameters): the infected
    count at step 0, at every multiple of ``every`` and after the last step."""
    from . import _curves

    return _curves.curve(tuple(args), steps, every)
