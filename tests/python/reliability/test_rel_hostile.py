"""Hostile arguments: every function fed arbitrary mixes of values and of
positional and keyword use. Each call returns what it documents or raises
exactly what the model in argument_model.py predicts, message included; never
SystemError, never a crash; and the module keeps working after every example."""
import math
import warnings
from decimal import Decimal
from fractions import Fraction

import pytest

hypothesis = pytest.importorskip("hypothesis")
from hypothesis import assume, event, given, note  # noqa: E402
from hypothesis import strategies as st  # noqa: E402

import contagix  # noqa: E402
from argument_model import WORLD_PARAMS, predict_tick, predict_world_call  # noqa: E402
from reliability_support import GOOD, GOOD_ARGS, known_good_call, tally  # noqa: E402

SIMULATION = contagix.create_simulation(*GOOD_ARGS)
SIMULATION_TYPE = type(SIMULATION)
examples = {"count": 0}


@pytest.fixture(scope="module", autouse=True)
def count_examples():
    yield
    tally("hypothesis-examples", examples["count"])


class MyInt(int):
    def __float__(self):  # PyNumber_Index ignores it; PyFloat_AsDouble calls it
        return 2.5


class MyFloat(float):
    def __float__(self):  # a float subclass is taken by value: never called
        raise AssertionError("called")

    def __index__(self):
        return 7


class MyStr(str):
    def __str__(self):  # shown in the unexpected-keyword message
        return "shown-as-" + str.__str__(self)


class Odd:
    """An object whose number and repr protocols misbehave in one chosen way,
    some of them by calling back into the module."""

    def __init__(self, kind, payload):
        self.kind, self.payload = kind, payload

    def __index__(self):
        k = self.kind
        if k == "index-raises":
            raise LookupError("index %d" % (self.payload % 7))
        if k == "index-str":
            return "seven"
        if k == "index-intsub":
            return MyInt(self.payload)  # deprecated: a warning, an error under -W error
        if k == "index-reenters":
            contagix.version()
            contagix.create_simulation(1, 1, 1.0, 10, 0.5, 1.0, 4, 0.0)
            return self.payload
        if k == "index-reenters-error":
            contagix.tick(None)
        if k == "index-reenters-failure":
            contagix.simulation(**dict(GOOD, initial_distance=0))
        if k == "float-only":
            raise TypeError("no index")  # reached only through an explicit operator.index
        return self.payload

    def __float__(self):
        k = self.kind
        if k == "float-raises":
            raise ZeroDivisionError("float %d" % (self.payload % 7))
        if k == "float-int":
            return self.payload
        if k == "float-floatsub":
            return MyFloat(1.5)
        if k == "float-reenters-failure":
            contagix.create_simulation(**dict(GOOD, initial_distance=0))
        return float(self.payload % 1000)

    def __repr__(self):
        k = self.kind
        if k == "repr-raises":
            raise KeyError("repr")
        if k == "repr-int":
            return 5
        if k == "repr-surrogate":
            return "odd\udc80\ud800x"
        if k == "repr-reenters":
            try:
                contagix.tick(self.payload)
            except TypeError as e:
                return "inner: " + str(e)
        return "Odd(%s)" % self.kind


INDEX_KINDS = ["index-raises", "index-str", "index-intsub", "index-reenters", "index-reenters-error",
               "index-reenters-failure", "index-plain"]
FLOAT_KINDS = ["float-raises", "float-int", "float-floatsub", "float-reenters-failure", "float-plain"]
REPR_KINDS = ["repr-raises", "repr-int", "repr-surrogate", "repr-reenters"]


def odd_class(kind):
    """Odd with only the protocols its kind is about (a class without
    __index__ is rejected by PyNumber_Index, one without __float__ falls back
    to __index__ in PyFloat_AsDouble)."""
    attrs = {}
    if kind.startswith("index"):
        attrs["__float__"] = None
    if kind.startswith("float"):
        attrs["__index__"] = None
    return type("Odd_" + kind.replace("-", "_"), (Odd,), attrs) if attrs else Odd


ODD_CLASSES = {k: odd_class(k) for k in INDEX_KINDS + FLOAT_KINDS + REPR_KINDS}

BOUNDARY_INTS = [0, 1, -1, 2, 2**31 - 1, 2**31, -2**31, -2**31 - 1, 2**32, 2**59, 2**59 - 1,
                 2**63 - 1, 2**63, -2**63, -2**63 - 1, 2**64 - 1, 2**64, 10**30, -10**400, 10**400]
ints = st.integers() | st.sampled_from(BOUNDARY_INTS)
floats = st.floats() | st.sampled_from([math.nan, -math.nan, math.inf, -math.inf, -0.0, 0.0, 1e300,
                                        -1e300, 5e-324, 3.4028235677973366e38, 3.4028234663852886e38])
odd = st.builds(lambda k, p: ODD_CLASSES[k](k, p), st.sampled_from(sorted(ODD_CLASSES)), ints)
hostile = st.one_of(
    odd, odd, ints, st.booleans(), floats,
    st.text(max_size=4), st.binary(max_size=4), st.none(),
    st.lists(st.integers(0, 3), max_size=2), st.tuples(st.integers(0, 3)),
    st.dictionaries(st.text(max_size=1), st.integers(0, 3), max_size=1),
    ints.map(MyInt), floats.map(MyFloat),
    st.sampled_from([Fraction(1, 3), Decimal("1.5"), Decimal("sNaN"), Decimal("-Infinity"), 1j, object()]),
)
VALID = {
    "u64": st.integers(0, 12) | st.sampled_from([True, False, 2**64 - 1]) | st.integers(0, 12).map(MyInt),
    "i32": st.integers(-3, 40) | st.sampled_from([2**31 - 1, -2**31]),
    "f32": floats | st.integers(-3, 3),
}
UNKNOWN_NAMES = ["steps", "N_POP", "s", "x", "n_pop_", MyStr("nope"), MyStr("t")]


def rarely(draw, one_in):
    return draw(st.integers(0, one_in - 1)) == 0


@st.composite
def calls(draw, names, kinds):
    """Positional arguments and a keyword dict: by position, by keyword,
    doubled, missing, unknown, in any keyword order. Most calls parse and
    have at most one bad value, so that every conversion and the core are
    reached often; the rest mix everything."""
    mix = draw(st.sampled_from(["valid", "one-bad", "any"]))
    bad = draw(st.integers(0, len(names) - 1))
    values = []
    for i, k in enumerate(kinds):
        if k is None or mix == "any" or (mix == "one-bad" and i == bad):
            values.append(draw(st.one_of(VALID[k], hostile) if k and mix == "any" else hostile))
        else:
            values.append(draw(VALID[k]))
    n_positional = draw(st.integers(0, len(names)))
    if rarely(draw, 15):
        n_positional += draw(st.integers(1, 2))
    extra = [draw(hostile) for _ in range(max(0, n_positional - len(names)))]
    args = tuple(values[:n_positional]) + tuple(extra)
    keywords = []
    for i, name in enumerate(names):
        if i < n_positional:
            if rarely(draw, 40):
                keywords.append((name, draw(hostile)))  # doubled
        elif not rarely(draw, 40):
            keywords.append((name, values[i]))  # else missing
    if rarely(draw, 8):
        for name in draw(st.lists(st.sampled_from(UNKNOWN_NAMES), min_size=1, max_size=2, unique=True)):
            keywords.append((name, draw(hostile)))
    order = draw(st.permutations(range(len(keywords))))
    return args, dict(keywords[j] for j in order)


WARNINGS = st.sampled_from(["ignore", "error"])


def outcome_of(fn, args, kwargs):
    try:
        return "ok", fn(*args, **kwargs)
    except BaseException as e:  # InternalFailure is no Exception
        return type(e).__name__, e


def check(predicted, kind, value):
    event(kind if kind != "ok" and predicted.error is None else "%s %s" % (kind, (predicted.text or "")[:30]))
    note("predicted %r, got %s %r" % (predicted, kind, value))
    assert kind != "SystemError"
    if predicted.error is None:
        assert kind == "ok", "predicted success, got %s: %s" % (kind, value)
    else:
        assert (kind, str(value)) == (predicted.error, predicted.text)


def cheap(predicted, batch):
    """Calls that reach the core stay small: at most 2^16 grid points, and a
    batch run at most 16 actors over its 14400 steps."""
    v = predicted.values
    if v is None or "grid_points" not in v:
        return True
    if v["grid_points"] > 2**16:
        return False
    return not (batch and predicted.error is None and v["n_pop"] > 16)


@pytest.mark.parametrize("fn", [contagix.simulation, contagix.create_simulation], ids=lambda f: f.__name__)
@given(call=calls([n for n, _ in WORLD_PARAMS], [k for _, k in WORLD_PARAMS]), mode=WARNINGS)
def test_world_functions_answer_as_the_model_predicts(fn, call, mode):
    args, kwargs = call
    label = fn.__name__ + "()"
    with warnings.catch_warnings():
        warnings.simplefilter(mode)
        predicted = predict_world_call(label, args, kwargs)
        assume(cheap(predicted, fn is contagix.simulation))
        kind, value = outcome_of(fn, args, kwargs)
    examples["count"] += 1
    check(predicted, kind, value)
    if kind == "ok":
        v = predicted.values
        spreading = min(v["n_spreading"], v["n_pop"])
        if fn is contagix.simulation:
            assert type(value) is int and 0 <= value <= v["n_pop"] - spreading
        else:
            assert type(value) is SIMULATION_TYPE
            assert len(value.spreading()) == spreading and value.infected() == []
            assert len(value.normal()) == v["n_pop"] - spreading
    value = None
    known_good_call()


TICK_ARGS = st.one_of(st.just(SIMULATION), hostile)


@given(call=calls(["s"], [None]), pool=st.lists(TICK_ARGS, max_size=1), mode=WARNINGS)
def test_tick_answers_as_the_model_predicts(call, pool, mode):
    args, kwargs = call
    # Half the time the first argument is the real thing.
    if pool:
        if args:
            args = (pool[0],) + args[1:]
        elif "s" in kwargs:
            kwargs["s"] = pool[0]
    with warnings.catch_warnings():
        warnings.simplefilter(mode)
        predicted = predict_tick(args, kwargs, SIMULATION_TYPE)
        kind, value = outcome_of(contagix.tick, args, kwargs)
    examples["count"] += 1
    check(predicted, kind, value)
    if kind == "ok":
        assert type(value) is SIMULATION_TYPE and value is not SIMULATION
        assert len(value.spreading()) == 2
    value = None
    known_good_call()


@given(args=st.lists(hostile, max_size=3), kwargs=st.dictionaries(st.sampled_from(["a", "s", "n_pop"]), hostile))
def test_version_ignores_any_arguments(args, kwargs):
    examples["count"] += 1
    assert contagix.version(*args, **kwargs) == "0.1.3"


@pytest.mark.parametrize("method", ["infected", "normal", "spreading"])
@given(args=st.lists(hostile, max_size=2), kwargs=st.dictionaries(st.sampled_from(["a", "s"]), hostile))
def test_methods_refuse_any_arguments(method, args, kwargs):
    assume(args or kwargs)
    examples["count"] += 1
    with pytest.raises(TypeError):
        getattr(SIMULATION, method)(*args, **kwargs)
    assert len(getattr(SIMULATION, method)()) == {"infected": 0, "normal": 7, "spreading": 2}[method]
