"""Types of the ``contagix`` extension module, with its documentation.

The module's own docstrings are empty on purpose (``contagix.__doc__ == ""``
and the functions carry none), so this stub is where editors, mypy and the
documentation find what each function does.

Every world parameter is required and may be given by position or by
keyword. Integer parameters take any object with ``__index__`` (a float is
refused); float parameters take any real number, narrowed to single
precision (round to nearest; beyond the single range they become
infinities). No value is range-checked beyond what the types need.
"""

from typing import List, Tuple, final, type_check_only

# As at run time: the module lists its (empty) docstring too.
__all__ = ["__doc__", "simulation", "tick", "create_simulation", "version"]

@final
@type_check_only
class Simulation:
    """One world and its five step parameters, frozen.

    Objects come only from :func:`create_simulation` and :func:`tick`. The
    class is not a module attribute (reach it as ``type(s)``); it cannot be
    called or subclassed and takes no attributes. Equality and hashing go by
    identity.

    The name exists for type checkers only: annotate with
    ``"contagix.Simulation"`` in quotes (or under ``if TYPE_CHECKING:``);
    ``contagix.Simulation`` at run time raises ``AttributeError``.
    """

    def infected(self) -> List[Tuple[float, float]]:
        """Positions ``(x, y)`` of the actors infected during the run, in id
        order: a new list on every call, empty when there are none."""

    def normal(self) -> List[Tuple[float, float]]:
        """Positions ``(x, y)`` of the actors never infected, in id order: a
        new list on every call."""

    def spreading(self) -> List[Tuple[float, float]]:
        """Positions ``(x, y)`` of the initial spreaders (actors ``0`` to
        ``n_spreading - 1``), in id order: a new list on every call."""

def simulation(
    n_pop: int,
    n_spreading: int,
    actor_speed: float,
    map_size: int,
    p: float,
    infection_radius: float,
    initial_distance: int,
    distance: float,
) -> int:
    """Build a world, run it for 14400 steps and count the infected.

    :param n_pop: number of actors (``0`` to ``2**64 - 1``).
    :param n_spreading: number of initial spreaders, actors
        ``0 … n_spreading - 1``; only they pass the infection on.
    :param actor_speed: speed of every actor, in map units per step; a
        negative speed reverses the drawn headings.
    :param map_size: side of the square map, in map units (signed 32-bit);
        positions stay strictly between 0 and it.
    :param p: probability that one spreader infects one healthy actor within
        reach in one step (``1`` or more infects every pair in reach).
    :param infection_radius: reach of infection, in map units (a distance
        strictly below it counts; ``0`` infects nobody).
    :param initial_distance: spacing of the start grid, in map units: the
        grid points are the multiples of it below ``map_size`` on both axes.
    :param distance: separation radius for steering, in map units; ``0``
        switches steering off.
    :returns: how many actors became infected (the initial spreaders are
        not counted). Runs are not reproducible: the generator is seeded by
        the operating system and no seed is taken.
    :raises TypeError: a missing, doubled or unknown argument, too many
        positional arguments, or an argument of the wrong type.
    :raises OverflowError: a count below 0 or above ``2**64 - 1``; a
        ``map_size`` outside the signed 32-bit range.
    :raises MemoryError: the world does not fit in memory.
    :raises BaseException: ``InternalFailure`` (not a module attribute, not
        an :class:`Exception`) for an impossible world: ``initial_distance``
        of 0, or more actors than grid points.
    """

def create_simulation(
    n_pop: int,
    n_spreading: int,
    actor_speed: float,
    map_size: int,
    p: float,
    infection_radius: float,
    initial_distance: int,
    distance: float,
) -> Simulation:
    """Build a world and return it, not yet stepped, as a new
    :class:`Simulation`.

    The parameters, their conversions and the errors are those of
    :func:`simulation`.
    """

def tick(s: Simulation) -> Simulation:
    """Return a new :class:`Simulation` one step after ``s``; ``s`` itself
    never changes, and two calls on one object give two independent
    successors.

    :raises TypeError: ``s`` is not a :class:`Simulation`, e.g.
        ``Can't convert 5 to Simulation``.
    """

def version(*args: object, **kwargs: object) -> str:
    """Return ``"0.1.3"``, whatever arguments are given (they are ignored).

    This text is fixed: it names the model and its interface, not the
    package release, and it stays ``"0.1.3"`` when the package version moves
    on. The package version is
    ``importlib.metadata.version("contagix")`` (also
    ``contagix_lab.__version__``).
    """
