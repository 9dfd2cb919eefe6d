"""How the page draws the three actor states: colour, marker and label.

The colours are from the Okabe-Ito set, which stays distinguishable under the
common forms of colour blindness; the markers differ as well, so the states
can be told apart without any colour at all.
"""

from __future__ import annotations

from typing import Dict, List

#: Drawing order: healthy actors first, so the few spreaders stay on top.
STATES: List[Dict[str, str]] = [
    {"name": "normal", "label": "healthy", "color": "#0072b2", "marker": "disc"},
    {"name": "infected", "label": "infected", "color": "#d55e00", "marker": "square"},
    {"name": "spreading", "label": "spreading", "color": "#cc79a7", "marker": "triangle"},
]

#: Colours of the compared values' curves, one per value (Okabe-Ito order, black last).
SERIES_COLORS: List[str] = ["#0072b2", "#d55e00", "#009e73", "#cc79a7", "#e69f00", "#56b4e9",
                            "#f0e442", "#000000"]
