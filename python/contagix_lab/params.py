"""The eight numbers that describe a world, their defaults and their checks.

The names are those of the parameters of ``contagix.simulation`` and
``contagix.create_simulation``, in the same order.
"""

from __future__ import annotations

import dataclasses
import math
import os
from typing import Any, Dict, NamedTuple, NoReturn, Tuple

from .errors import ParameterError

__all__ = [
    "Params",
    "PARAMETERS",
    "PARAMETER_NAMES",
    "ParameterInfo",
    "DEFAULT",
    "grid_side",
    "check_replicates",
    "parse_value",
    "parse_list",
    "BATCH_STEPS",
]

#: Steps of one batch run of ``contagix.simulation``.
BATCH_STEPS = 14400

INT32_MIN = -(2**31)
INT32_MAX = 2**31 - 1
FLOAT32_MAX = 3.4028234663852886e38
# Halfway between FLOAT32_MAX and 2**128: from here on a double rounds to infinity.
FLOAT32_OVERFLOW = 2.0**128 - 2.0**103
FLOAT_NAMES = ("actor_speed", "p", "infection_radius", "distance")

# What a run costs in the parent besides the run itself: its task, its row of
# the table and the numbers in it. A request for more runs than memory can
# hold this for is refused before anything starts.
RUN_BOOKKEEPING_BYTES = 1024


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
            raise ParameterError("unknown parameter: {}".format(", ".join(unknown)), parameter=unknown[0])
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
        for name in ("n_pop", "n_spreading"):
            if values[name] < 0:
                _fail(name, "{} must be 0 or more (a count of actors), got {}", values[name])
        if values["initial_distance"] < 1:
            _fail("initial_distance", "{} must be at least 1 (the spacing of the start grid), got {}",
                  values["initial_distance"])
        if values["map_size"] < INT32_MIN:
            _fail("map_size", "{{}} must be at least {} (a signed 32-bit number), got {{}}".format(INT32_MIN),
                  values["map_size"])
        if values["map_size"] > INT32_MAX:
            _fail("map_size", "{{}} must be at most {} (a signed 32-bit number), got {{}}".format(INT32_MAX),
                  values["map_size"])
        for name in FLOAT_NAMES:
            if not math.isfinite(values[name]):
                _fail(name, "{} must be a finite number, got {}", values[name])
            if not _fits_single(values[name]):
                _fail(name, "{{}} must be a finite number in single precision (at most about {:.4g} "
                      "in size; the module computes in 32-bit floats), got {{}}".format(FLOAT32_MAX),
                      values[name])
        for name in ("actor_speed", "infection_radius", "distance"):
            if values[name] < 0:
                _fail(name, "{{}} must be 0 or more ({}), got {{}}".format(_INFO[name].unit), values[name])
        if not 0.0 <= values["p"] <= 1.0:
            _fail("p", "{} is a probability and must lie in 0..1, got {}", values["p"])
        if values["n_spreading"] > values["n_pop"]:
            raise ParameterError(
                "n_spreading is {} but the world has only {} actors (n_pop)".format(
                    values["n_spreading"], values["n_pop"]),
                parameter="n_spreading", mentions=("n_pop",))
        n_pop, map_size, spacing = values["n_pop"], values["map_size"], values["initial_distance"]
        side = grid_side(map_size, spacing)
        if n_pop > 0 and side == 0:
            raise ParameterError(
                "the start grid is empty: map_size {} leaves no room for any actor; "
                "use a map size of at least 1".format(map_size), parameter="map_size")
        if n_pop > side * side:
            raise ParameterError(
                "a {m} x {m} map with start spacing {d} holds at most {g} actors "
                "({s} x {s} start points), but n_pop is {n}; lower n_pop or initial_distance, "
                "or raise map_size".format(m=map_size, d=spacing, g=side * side, s=side, n=n_pop),
                parameter="n_pop", mentions=("initial_distance", "map_size"))
        return Params(**values)


DEFAULT = Params()


def _fail(name: str, template: str, value: Any) -> "NoReturn":
    raise ParameterError(template.format(name, value), parameter=name)


def _fits_single(value: float) -> bool:
    """Whether a finite double stays finite when narrowed to single precision (round to nearest)."""
    return abs(value) < FLOAT32_OVERFLOW


def _coerce(info: ParameterInfo, raw: Any) -> Any:
    if info.kind is int:
        if isinstance(raw, bool) or not hasattr(raw, "__index__"):
            if isinstance(raw, float) and raw.is_integer():
                return int(raw)
            raise ParameterError("{} must be a whole number, got {!r}".format(info.name, raw),
                                 parameter=info.name)
        return int(raw.__index__())
    try:
        return float(raw)
    except (TypeError, ValueError, OverflowError):
        raise ParameterError("{} must be a number, got {!r}".format(info.name, raw),
                             parameter=info.name) from None


def check_replicates(replicates: Any, points: int = 1) -> int:
    """``replicates`` as an int, or ParameterError: not a whole number of at least 1, or
    ``replicates`` x ``points`` runs whose bookkeeping would not fit in this machine's memory."""
    if isinstance(replicates, bool) or not hasattr(replicates, "__index__") or replicates.__index__() < 1:
        raise ParameterError("replicates must be a whole number of at least 1, got {!r}".format(replicates),
                             parameter="replicates")
    replicates = int(replicates.__index__())
    runs = replicates * max(1, points)
    memory = physical_memory()
    if runs * RUN_BOOKKEEPING_BYTES > memory:
        raise ParameterError(
            "replicates {} asks for {} runs, whose bookkeeping (about {} bytes each) would not fit in "
            "this machine's {:.1f} GiB of memory; ask for at most {} runs".format(
                replicates, runs, RUN_BOOKKEEPING_BYTES, memory / 2**30, memory // RUN_BOOKKEEPING_BYTES),
            parameter="replicates")
    return replicates


def physical_memory() -> int:
    """Bytes of memory this machine has (a large number when the system will not say)."""
    try:
        return int(os.sysconf("SC_PHYS_PAGES")) * int(os.sysconf("SC_PAGE_SIZE"))
    except (AttributeError, OSError, ValueError):
        return 2**40


def _flag(name: str) -> str:
    return "--" + name.replace("_", "-")


def parse_value(name: str, text: str) -> Any:
    """Parse one value of parameter ``name`` as typed by a user (raises ParameterError naming its flag)."""
    info = _INFO[name]
    text = text.strip()
    if info.kind is int:
        try:
            return int(text, 10)
        except ValueError:
            raise ParameterError("{} expects a whole number, got {!r}".format(_flag(name), text)) from None
    try:
        return float(text)
    except ValueError:
        raise ParameterError("{} expects a number, got {!r}".format(_flag(name), text)) from None


def parse_list(name: str, text: str) -> Tuple[Any, ...]:
    """Parse a comma-separated list of values of parameter ``name``."""
    parts = text.split(",")
    if any(not part.strip() for part in parts):
        raise ParameterError(
            "{} expects comma-separated values such as 0,1,2, got {!r}".format(_flag(name), text)
        )
    return tuple(parse_value(name, part) for part in parts)
