"""The eight numbers that describe a world, their defaults and their checks.

The names are those of the parameters of ``contagix.simulation`` and
``contagix.create_simulation``, in the same order.
"""

from __future__ import annotations

import dataclasses
import math
from typing import Any, Dict, Mapping, NamedTuple, Tuple

from .errors import ParameterError

__all__ = [
    "Params",
    "PARAMETERS",
    "PARAMETER_NAMES",
    "ParameterInfo",
    "DEFAULT",
    "grid_side",
    "MAX_GRID_POINTS",
]

# The module builds and shuffles the whole start grid whatever n_pop is; a
# grid larger than this would take gigabytes, so it is refused up front.
MAX_GRID_POINTS = 50_000_000

INT32_MAX = 2**31 - 1


class ParameterInfo(NamedTuple):
    """What the command line and the docs say about one parameter."""

    name: str
    kind: type  # int or float
    help: str
    unit: str


PARAMETERS: Tuple[ParameterInfo, ...] = (
    ParameterInfo("n_pop", int, "number of actors in the world, spreaders included", "actors"),
    ParameterInfo(
        "n_spreading",
        int,
        "how many of the actors start as spreaders; only they pass the infection on",
        "actors",
    ),
    ParameterInfo("actor_speed", float, "distance every actor moves in one step", "map units per step"),
    ParameterInfo(
        "map_size", int, "side of the square map; actors stay inside [0, map size) on both axes", "map units"
    ),
    ParameterInfo(
        "p",
        float,
        "chance that a spreader infects one healthy actor within reach, per step (0 to 1)",
        "probability",
    ),
    ParameterInfo(
        "infection_radius",
        float,
        "how close a healthy actor must come to a spreader to be at risk",
        "map units",
    ),
    ParameterInfo(
        "initial_distance",
        int,
        "spacing of the grid of start points; actors start on distinct grid points",
        "map units",
    ),
    ParameterInfo(
        "distance",
        float,
        "separation radius: an actor with neighbours closer than this turns away from them "
        "(the distancing knob; 0 turns steering off)",
        "map units",
    ),
)

PARAMETER_NAMES: Tuple[str, ...] = tuple(info.name for info in PARAMETERS)
_INFO: Dict[str, ParameterInfo] = {info.name: info for info in PARAMETERS}


def grid_side(map_size: int, initial_distance: int) -> int:
    """Number of start coordinates per axis: the multiples of the spacing below the map size."""
    if initial_distance <= 0:
        raise ValueError("initial_distance must be positive")
    if map_size <= 0:
        return 0
    return -(-map_size // initial_distance)


@dataclasses.dataclass(frozen=True)
class Params:
    """One world's parameters.

    The defaults are the toolkit's default scenario: 100 actors, 5 of them
    spreaders, on a 100 x 100 map, steering off. A batch run of it (14400
    steps) takes a few milliseconds.
    """

    n_pop: int = 100
    n_spreading: int = 5
    actor_speed: float = 0.5
    map_size: int = 100
    p: float = 0.02
    infection_radius: float = 1.0
    initial_distance: int = 5
    distance: float = 0.0

    def replace(self, **changes: Any) -> "Params":
        """A copy with some parameters changed (unknown names raise ParameterError)."""
        unknown = sorted(set(changes) - set(PARAMETER_NAMES))
        if unknown:
            raise ParameterError("unknown parameter: {}".format(", ".join(unknown)))
        return dataclasses.replace(self, **changes)

    def as_dict(self) -> Dict[str, Any]:
        """The parameters by name, in the module's order."""
        return {name: getattr(self, name) for name in PARAMETER_NAMES}

    def as_args(self) -> Tuple[Any, ...]:
        """The positional arguments of ``contagix.simulation``."""
        return tuple(getattr(self, name) for name in PARAMETER_NAMES)

    @property
    def grid_points(self) -> int:
        """How many start points the grid has (the most actors this map can hold)."""
        return grid_side(self.map_size, self.initial_distance) ** 2

    def checked(self) -> "Params":
        """Return a copy with normalised types, or raise ParameterError saying what is wrong."""
        values: Dict[str, Any] = {}
        for info in PARAMETERS:
            raw = getattr(self, info.name)
            values[info.name] = _coerce(info, raw)
        flag = _flag
        for name in ("n_pop", "n_spreading"):
            if values[name] < 0:
                raise ParameterError(
                    "{} must be 0 or more (a count of actors), got {}".format(flag(name), values[name])
                )
        if values["initial_distance"] < 1:
            raise ParameterError(
                "{} must be at least 1 (the spacing of the start grid), got {}".format(
                    flag("initial_distance"), values["initial_distance"]
                )
            )
        if not -(2**31) <= values["map_size"] <= INT32_MAX:
            raise ParameterError(
                "{} must be at most {}, got {}".format(flag("map_size"), INT32_MAX, values["map_size"])
            )
        for name in ("actor_speed", "p", "infection_radius", "distance"):
            if not math.isfinite(values[name]):
                raise ParameterError("{} must be a finite number, got {}".format(flag(name), values[name]))
        for name in ("actor_speed", "infection_radius", "distance"):
            if values[name] < 0:
                raise ParameterError(
                    "{} must be 0 or more ({}), got {}".format(flag(name), _INFO[name].unit, values[name])
                )
        if not 0.0 <= values["p"] <= 1.0:
            raise ParameterError("{} is a probability and must lie in 0..1, got {}".format(flag("p"), values["p"]))
        if values["n_spreading"] > values["n_pop"]:
            raise ParameterError(
                "{} is {} but the world has only {} actors ({})".format(
                    flag("n_spreading"), values["n_spreading"], values["n_pop"], flag("n_pop")
                )
            )
        n_pop, map_size, spacing = values["n_pop"], values["map_size"], values["initial_distance"]
        side = grid_side(map_size, spacing)
        if n_pop > 0 and side == 0:
            raise ParameterError(
                "the start grid is empty: {} {} leaves no room for any actor; "
                "use a map size of at least 1".format(flag("map_size"), map_size)
            )
        if side * side > MAX_GRID_POINTS:
            raise ParameterError(
                "the start grid would have {} x {} = {} points, too many to build (at most {}); "
                "raise {}".format(side, side, side * side, MAX_GRID_POINTS, flag("initial_distance"))
            )
        if n_pop > side * side:
            raise ParameterError(
                "a {m} x {m} map with start spacing {d} holds at most {g} actors "
                "({s} x {s} start points), but {np} is {n}; lower {np} or {fd}, or raise {fm}".format(
                    m=map_size,
                    d=spacing,
                    g=side * side,
                    s=side,
                    np=flag("n_pop"),
                    n=n_pop,
                    fd=flag("initial_distance"),
                    fm=flag("map_size"),
                )
            )
        return Params(**values)


DEFAULT = Params()


def _flag(name: str) -> str:
    return "--" + name.replace("_", "-")


def _coerce(info: ParameterInfo, raw: Any) -> Any:
    if info.kind is int:
        if isinstance(raw, bool) or not hasattr(raw, "__index__"):
            if isinstance(raw, float) and raw.is_integer():
                return int(raw)
            raise ParameterError("{} must be a whole number, got {!r}".format(_flag(info.name), raw))
        return int(raw.__index__())
    try:
        return float(raw)
    except (TypeError, ValueError):
        raise ParameterError("{} must be a number, got {!r}".format(_flag(info.name), raw)) from None


def parse_value(name: str, text: str) -> Any:
    """Parse one command-line value of parameter ``name`` (raises ParameterError)."""
    info = _INFO[name]
    text = text.strip()
    if info.kind is int:
        try:
            return int(text, 10)
        except ValueError:
            raise ParameterError(
                "{} expects a whole number, got {!r}".format(_flag(name), text)
            ) from None
    try:
        value = float(text)
    except ValueError:
        raise ParameterError("{} expects a number, got {!r}".format(_flag(name), text)) from None
    return value


def parse_list(name: str, text: str) -> Tuple[Any, ...]:
    """Parse a comma-separated list of values of parameter ``name``."""
    parts = text.split(",")
    if any(not part.strip() for part in parts):
        raise ParameterError(
            "{} expects comma-separated values such as 0,1,2, got {!r}".format(_flag(name), text)
        )
    return tuple(parse_value(name, part) for part in parts)


def check_grid(grid: Mapping[str, Any]) -> None:
    unknown = sorted(set(grid) - set(PARAMETER_NAMES))
    if unknown:
        raise ParameterError("unknown parameter: {}".format(", ".join(unknown)))
