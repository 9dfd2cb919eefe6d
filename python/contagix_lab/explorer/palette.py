"""How the page draws the three actor states: the toolkit's colours, markers and labels.

The colours are the toolkit's Okabe-Ito set, which stays distinguishable
under the common forms of colour blindness; the markers differ as well, so
the states can be told apart without any colour at all.
"""

from __future__ import annotations

from typing import Dict, List

from ..plots import SERIES_COLORS as _SERIES_COLORS
from ..plots import STATE_COLORS, STATE_LABELS, STATE_MARKERS

#: The page's pixel shape for each matplotlib marker the toolkit may use.
SHAPES: Dict[str, str] = {"o": "disc", "s": "square", "^": "triangle", "v": "triangle-down",
                          "D": "diamond", "x": "cross", "X": "cross"}

#: Drawing order: healthy actors first, so the few spreaders stay on top.
STATES: List[Dict[str, str]] = [
    {"name": name, "label": STATE_LABELS[name], "color": STATE_COLORS[name].lower(),
     "marker": SHAPES[STATE_MARKERS[name]]}
    for name in ("normal", "infected", "spreading")
]

#: Colours of the compared values' curves, one per value.
SERIES_COLORS: List[str] = [colour.lower() for colour in _SERIES_COLORS]
