"""What one explorer process allows its pages to ask for."""

from __future__ import annotations

import dataclasses
import ipaddress
from typing import Optional

from ..errors import ParameterError
from ..params import Params

LOOPBACK_NAMES = frozenset({"localhost", "127.0.0.1", "::1"})


def is_loopback(host: str) -> bool:
    if host in LOOPBACK_NAMES:
        return True
    try:
        return ipaddress.ip_address(host.strip("[]")).is_loopback
    except ValueError:
        return False


@dataclasses.dataclass(frozen=True)
class Limits:
    """Caps that keep one page from taking the whole machine.

    ``max_actors`` bounds every world (live or in a comparison),
    ``max_worlds`` the pages connected at once (each holds one live world).
    """

    max_actors: int = 200_000
    max_worlds: int = 8
    max_steps_per_frame: int = 500
    max_compare_values: int = 12
    max_compare_runs: int = 400

    def __post_init__(self) -> None:
        for field in dataclasses.fields(self):
            value = getattr(self, field.name)
            if isinstance(value, bool) or not isinstance(value, int) or value < 1:
                raise ParameterError("{} must be a whole number of at least 1, got {!r}".format(
                    field.name, value))

    def world(self, params: Params) -> Params:
        """``params`` checked as the toolkit checks every world, then against the cap on actors."""
        checked = params.checked()
        if checked.n_pop > self.max_actors:
            raise ParameterError(
                "n_pop is {} but this explorer runs worlds of at most {} actors "
                "(contagix explore --max-actors)".format(checked.n_pop, self.max_actors))
        return checked

    def steps_per_frame(self, value: object) -> int:
        if isinstance(value, bool) or not isinstance(value, int) or not 1 <= value <= self.max_steps_per_frame:
            raise ParameterError("steps per frame must be a whole number from 1 to {}, got {!r}".format(
                self.max_steps_per_frame, value))
        return value


@dataclasses.dataclass(frozen=True)
class Settings:
    """Where the explorer listens and what it allows."""

    host: str = "127.0.0.1"
    port: int = 0
    limits: Limits = Limits()
    workers: Optional[int] = None  # processes for comparisons; None: the core count
    start: Params = Params()
