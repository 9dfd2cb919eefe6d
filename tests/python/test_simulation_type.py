"""The Simulation class and the stepwise entry points."""
import math
import struct
import weakref

import pytest

import contagix

from worldargs import WORLD


@pytest.fixture
def s():
    return contagix.create_simulation(**WORLD)


def test_the_class(s):
    cls = type(s)
    assert cls.__name__ == "Simulation" and cls.__qualname__ == "Simulation"
    assert cls.__module__ == "builtins"
    assert cls.__doc__ is None
    assert cls.__bases__ == (object,)
    assert sorted(n for n in vars(cls) if not n.startswith("__")) == ["infected", "normal", "spreading"]
    assert repr(s).startswith("<Simulation object at 0x")
    assert s == s and s != contagix.create_simulation(**WORLD) and hash(s) == hash(s)
    with pytest.raises(TypeError):
        cls()
    with pytest.raises(TypeError):
        type("Derived", (cls,), {})
    with pytest.raises(AttributeError):
        s.attribute = 1
    with pytest.raises(TypeError):
        weakref.ref(s)
    assert not hasattr(s, "__dict__")
    with pytest.raises(TypeError):
        s.infected(1)


def test_fresh_world_lists(s):
    assert s.infected() == []
    spreading, normal = s.spreading(), s.normal()
    assert len(spreading) == 1 and len(normal) == 8
    points = spreading + normal
    assert len(set(points)) == 9
    assert {p for p in points} == {(float(x), float(y)) for x in (0, 4, 8) for y in (0, 4, 8)}
    for point in points:
        assert type(point) is tuple and all(type(c) is float for c in point)


def test_lists_are_new_each_call(s):
    a, b = s.normal(), s.normal()
    assert a == b and a is not b and a[0] is not b[0]


def test_empty_states_give_empty_lists():
    s = contagix.create_simulation(**dict(WORLD, n_pop=0))
    assert (s.infected(), s.normal(), s.spreading()) == ([], [], [])
    s = contagix.create_simulation(**dict(WORLD, n_spreading=0))
    assert s.spreading() == []


def test_tick_leaves_its_argument_unchanged(s):
    before = (s.infected(), s.normal(), s.spreading())
    first = contagix.tick(s)
    second = contagix.tick(s)
    assert first is not s and second is not first
    assert (s.infected(), s.normal(), s.spreading()) == before
    assert first.normal() + first.infected() != before[1]


def test_a_world_runs_and_infects_through_ticks():
    s = contagix.create_simulation(**dict(WORLD, p=1.0, infection_radius=100.0))
    s = contagix.tick(s)
    assert len(s.infected()) == 8 and s.normal() == [] and len(s.spreading()) == 1
    for _ in range(50):
        s = contagix.tick(s)
        for x, y in s.infected() + s.spreading():
            assert 0.0 < x < 10.0 and 0.0 < y < 10.0 or math.isclose(x, 0.0, abs_tol=1.0)


def test_coordinates_are_single_precision_values_widened_exactly():
    s = contagix.create_simulation(**dict(WORLD, actor_speed=0.1))
    for _ in range(3):
        s = contagix.tick(s)
    for x, y in s.normal() + s.spreading() + s.infected():
        for c in (x, y):
            assert struct.unpack("f", struct.pack("f", c))[0] == c


class ReprRaises:
    def __repr__(self):
        raise ValueError("no repr")


class ReprSurrogate:
    def __repr__(self):
        return "\udc80bad"


class ReprNotStr:
    def __repr__(self):
        return 5


@pytest.mark.parametrize("argument, text", [
    (5, "5"),
    ("x", "'x'"),
    (None, "None"),
    ([1, "é"], "[1, 'é']"),
    (ReprRaises(), "ReprRaises"),
    (ReprNotStr(), "ReprNotStr"),
    # Lone surrogates: encoded with surrogatepass, each invalid byte replaced.
    (ReprSurrogate(), "\ufffd\ufffd\ufffdbad"),
])
def test_tick_rejects_other_objects(argument, text):
    with pytest.raises(TypeError) as info:
        contagix.tick(argument)
    assert str(info.value) == "Can't convert %s to Simulation" % text
    assert info.value.__context__ is None
