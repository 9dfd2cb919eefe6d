"""Parsing by position or keyword and the conversion of each argument kind,
for the two functions that take the eight world parameters, and for tick."""
import math
import sys

import pytest

import contagix

from worldargs import NAMES, WORLD

BUILDERS = [contagix.simulation, contagix.create_simulation]
VALUES = list(WORLD.values())


class Index:
    """An object with only __index__."""

    def __init__(self, value):
        self.value = value

    def __index__(self):
        return self.value


class Floaty:
    def __init__(self, value):
        self.value = value

    def __float__(self):
        return self.value


class Broken:
    def __index__(self):
        raise KeyError("from __index__")

    def __float__(self):
        raise KeyError("from __float__")


def with_(**changes):
    return [changes.get(name, WORLD[name]) for name in NAMES]


# (positional, keywords, exception, message with {label}); None: succeeds.
PARSING = [
    ((), {}, TypeError, "{label} missing required positional argument: n_pop"),
    (VALUES[:3], {}, TypeError, "{label} missing required positional argument: map_size"),
    (VALUES + [1], {}, TypeError, "{label} takes at most 8 positional arguments (9 given)"),
    ((), dict(reversed(list(WORLD.items()))), None, None),
    (VALUES[:5], dict(list(WORLD.items())[5:]), None, None),
    (VALUES[:1], {"n_pop": 1}, TypeError, "{label} got multiple values for argument: n_pop"),
    (VALUES[:3], {"actor_speed": 1.0, "distance": 1.0}, TypeError,
     "{label} got multiple values for argument: actor_speed"),
    (VALUES, {"steps": 1, "seed": 2}, TypeError, "{label} got an unexpected keyword argument: steps"),
    ((), dict(WORLD, seed=2, steps=1), TypeError, "{label} got an unexpected keyword argument: seed"),
    (VALUES[:7], {"steps": 1}, TypeError, "{label} missing required positional argument: distance"),
    (VALUES, {"n_pop": 3}, TypeError, "{label} got multiple values for argument: n_pop"),
]

# Conversions, in parameter order; the first failing argument decides.
CONVERSIONS = [
    (dict(n_pop=-1), OverflowError, "can't convert negative int to unsigned"),
    (dict(n_pop=2**64), OverflowError, "int too big to convert"),
    (dict(n_pop=10.0), TypeError, "'float' object cannot be interpreted as an integer"),
    (dict(n_pop="9"), TypeError, "'str' object cannot be interpreted as an integer"),
    (dict(n_pop=None), TypeError, "'NoneType' object cannot be interpreted as an integer"),
    (dict(n_pop=-1, distance="x"), OverflowError, "can't convert negative int to unsigned"),
    (dict(n_spreading=-1, map_size=2**31), OverflowError, "can't convert negative int to unsigned"),
    (dict(map_size=2**31), OverflowError, "Python int too large to convert to C int"),
    (dict(map_size=-2**31 - 1), OverflowError, "Python int too large to convert to C int"),
    (dict(map_size=2**80), OverflowError, "Python int too large to convert to C long"),
    (dict(map_size=10.5), TypeError, "'float' object cannot be interpreted as an integer"),
    (dict(p="x"), TypeError, "must be real number, not str"),
    (dict(actor_speed=None), TypeError, "must be real number, not NoneType"),
    (dict(infection_radius=10**400), OverflowError, "int too large to convert to float"),
    (dict(initial_distance=-3), OverflowError, "can't convert negative int to unsigned"),
    (dict(distance=[1.0]), TypeError, "must be real number, not list"),
    (dict(n_pop=Broken()), KeyError, "'from __index__'"),
    (dict(p=Broken()), KeyError, "'from __float__'"),
]

# Accepted values: ints and bools for floats, __index__, extremes.
ACCEPTED = [
    dict(n_pop=True, n_spreading=False),
    dict(n_pop=Index(9), initial_distance=Index(4)),
    dict(p=1, actor_speed=True, infection_radius=Floaty(2.5)),
    dict(p=1e300, distance=-1e300),
    dict(p=math.nan, infection_radius=math.inf, distance=-0.0),
    dict(map_size=-2**31, n_pop=0),
    dict(map_size=2**31 - 1, initial_distance=2**31, n_pop=1),
    dict(n_spreading=2**64 - 1, initial_distance=2**64 - 1, n_pop=1),
]


@pytest.mark.parametrize("function", BUILDERS, ids=lambda f: f.__name__)
@pytest.mark.parametrize("args, kwargs, error, message", PARSING)
def test_parsing(function, args, kwargs, error, message):
    label = function.__name__ + "()"
    if error is None:
        function(*args, **kwargs)
    else:
        with pytest.raises(error) as info:
            function(*args, **kwargs)
        assert str(info.value) == message.format(label=label)


@pytest.mark.parametrize("function", BUILDERS, ids=lambda f: f.__name__)
@pytest.mark.parametrize("changes, error, message", CONVERSIONS)
def test_conversion_errors(function, changes, error, message):
    with pytest.raises(error) as info:
        function(*with_(**changes))
    assert type(info.value) is error
    assert str(info.value) == message


@pytest.mark.parametrize("function", BUILDERS, ids=lambda f: f.__name__)
@pytest.mark.parametrize("changes", ACCEPTED)
def test_accepted_values(function, changes):
    function(**dict(WORLD, **changes))


def test_keyword_dict_of_the_caller_is_left_alone():
    kwargs = dict(WORLD, steps=3)
    with pytest.raises(TypeError):
        contagix.create_simulation(**kwargs)
    assert kwargs == dict(WORLD, steps=3)


def test_a_non_str_keyword_is_shown_as_its_str():
    class Key(str):
        pass
    with pytest.raises(TypeError) as info:
        contagix.create_simulation(*VALUES, **{Key("wéird\u20ac"): 1})
    assert str(info.value) == "create_simulation() got an unexpected keyword argument: wéird\u20ac"


class ComparesBadly(str):
    """A keyword equal in hash to a parameter's name whose comparison raises."""

    def __new__(cls, name, error):
        self = super().__new__(cls, name)
        self.error = error
        return self

    __hash__ = str.__hash__

    def __eq__(self, other):
        raise self.error


@pytest.mark.parametrize("error", [ValueError("no comparing"), KeyboardInterrupt("stop"), MemoryError()],
                         ids=lambda e: type(e).__name__)
@pytest.mark.parametrize("function", BUILDERS + [contagix.tick], ids=lambda f: f.__name__)
def test_an_error_while_looking_up_a_keyword_reaches_the_caller(function, error):
    # The lookup would otherwise hide it and report the name as missing.
    name = "s" if function is contagix.tick else "n_pop"
    key = ComparesBadly(name, error)
    with pytest.raises(type(error)) as info:
        function(**{key: 1})
    assert info.value is error


def test_tick_parsing():
    s = contagix.create_simulation(**WORLD)
    assert type(contagix.tick(s=s)) is type(s)
    cases = [
        ((), {}, "tick() missing required positional argument: s"),
        ((), {"x": s}, "tick() missing required positional argument: s"),
        ((s, s), {}, "tick() takes at most 1 positional argument (2 given)"),
        ((s,), {"s": s}, "tick() got multiple values for argument: s"),
        ((s,), {"t": s}, "tick() got an unexpected keyword argument: t"),
    ]
    for args, kwargs, message in cases:
        with pytest.raises(TypeError) as info:
            contagix.tick(*args, **kwargs)
        assert str(info.value) == message


def test_batch_run_result():
    assert contagix.simulation(**dict(WORLD, p=0.0)) == 0
    assert contagix.simulation(**dict(WORLD, n_spreading=0, p=1.0)) == 0
    # Everyone in reach of the one spreader with p 1: all others infected.
    n = contagix.simulation(**dict(WORLD, p=1.0, infection_radius=100.0))
    assert type(n) is int and n == 8
    assert contagix.simulation(**dict(WORLD, n_pop=0)) == 0
    # Spreaders are not counted even when everyone spreads.
    assert contagix.simulation(**dict(WORLD, n_spreading=9, p=1.0, infection_radius=100.0)) == 0


def test_converted_values_reach_the_world():
    # p 1e300 narrows to infinity and 1 (an int) to 1.0: both infect surely.
    for p in (1e300, 1, True):
        s = contagix.tick(contagix.create_simulation(**dict(WORLD, p=p, infection_radius=1e3)))
        assert len(s.infected()) == 8
    # An infinite speed sends every actor to NaN on the first step.
    s = contagix.tick(contagix.create_simulation(**dict(WORLD, actor_speed=1e300, distance=0.0)))
    assert all(math.isnan(x) or math.isinf(x) for x, _ in s.normal() + s.spreading())


def test_argument_reference_counts_are_unchanged():
    class Int(int):
        pass
    values = dict(n_pop=Int(9), n_spreading=Int(1), actor_speed=float("1.75"),
                  map_size=Int(10), p=0.5 + 1e-9, infection_radius=3.0 + 1e-9,
                  initial_distance=Int(4), distance=1.0 + 1e-9)
    args = list(values.values())
    bad = Int(0)
    before = [sys.getrefcount(v) for v in args] + [sys.getrefcount(bad)]
    for _ in range(200):
        contagix.create_simulation(*args)
        contagix.create_simulation(**values)
        contagix.create_simulation(*args[:4], **dict(list(values.items())[4:]))
        with pytest.raises(TypeError):
            contagix.create_simulation(*args, steps=bad)
        with pytest.raises(TypeError):
            contagix.create_simulation(*args[:2], n_pop=bad)
        with pytest.raises(OverflowError):
            contagix.create_simulation(*args[:3], 2**31, *args[4:])
        with pytest.raises(BaseException):
            contagix.create_simulation(*args[:6], bad, args[7])
    after = [sys.getrefcount(v) for v in args] + [sys.getrefcount(bad)]
    assert after == before
