"""A pure-Python model of how the module parses and converts its arguments
and of which failures the world-building rules give, to predict the outcome
of any call exactly: the error type and its message, or success.

Where the rules defer to the interpreter (PyNumber_Index, the float protocol),
the model uses the interpreter's own Python-level spelling of the same
operation (operator.index, float() on an object with __float__), so that the
interpreter's texts and warnings come out the same."""
import math
import operator
import struct

WORLD_PARAMS = (("n_pop", "u64"), ("n_spreading", "u64"), ("actor_speed", "f32"),
                ("map_size", "i32"), ("p", "f32"), ("infection_radius", "f32"),
                ("initial_distance", "u64"), ("distance", "f32"))
ACTOR_BYTES = 32  # the size of one actor record in the core
FLT_MAX = struct.unpack("<f", b"\xff\xff\x7f\x7f")[0]
# An InternalFailure raised in Python code that the module runs resumes in
# the outer call with this text (its value is no plain str by then).
RESUMED = "an internal failure was resumed from Python code"


def resumed(e):
    """The outcome of an exception raised by Python code the module runs."""
    if type(e).__name__ == "InternalFailure":
        return Outcome(error="InternalFailure", text=RESUMED)
    return Outcome(error=type(e).__name__, text=str(e))
F32_OVERFLOW = 2.0**128 * (1 - 2.0**-25)  # halfway between FLT_MAX and 2^128


class Outcome:
    """Either success with the converted values, or an error to be raised."""

    def __init__(self, values=None, error=None, text=None):
        self.values, self.error, self.text = values, error, text

    def __repr__(self):
        return "ok %r" % (self.values,) if self.error is None else "%s(%r)" % (self.error, self.text)


def parse(label, names, args, kwargs):
    """The objects that fill the parameters, in parameter order."""
    n = len(args)
    copy = dict(kwargs)  # the caller's dict is never changed
    filled, by_position = [], 0
    for i, name in enumerate(names):
        if name in copy:
            if i < n:
                raise TypeError("%s got multiple values for argument: %s" % (label, name))
            filled.append(copy.pop(name))
        elif i < n:
            filled.append(args[i])
            by_position += 1
        else:
            raise TypeError("%s missing required positional argument: %s" % (label, name))
    if copy:
        raise TypeError("%s got an unexpected keyword argument: %s" % (label, str(next(iter(copy)))))
    if by_position < n:
        count = len(names)
        raise TypeError("%s takes at most %d positional argument%s (%d given)"
                        % (label, count, "" if count == 1 else "s", n))
    return filled


def to_u64(obj):
    value = operator.index(obj)
    if value < 0:
        raise OverflowError("can't convert negative int to unsigned")
    if value >= 2**64:
        raise OverflowError("int too big to convert")
    return value


def to_i32(obj):
    value = operator.index(obj)
    if not -2**63 <= value < 2**63:
        raise OverflowError("Python int too large to convert to C long")
    if not -2**31 <= value < 2**31:
        raise OverflowError("Python int too large to convert to C int")
    return value


def to_double(obj):
    """What PyFloat_AsDouble gives."""
    t = type(obj)
    if issubclass(t, float):
        return float.__float__(obj)  # the value itself; an overridden __float__ is not called
    if hasattr(t, "__float__"):
        return float(obj)  # the same protocol, checks and texts
    if hasattr(t, "__index__"):
        return float(operator.index(obj))
    raise TypeError("must be real number, not %s" % t.__name__)


def narrow(value):
    """Double to single precision, to nearest; never fails."""
    if math.isnan(value):
        return value
    if abs(value) >= F32_OVERFLOW:
        return math.copysign(math.inf, value)
    if abs(value) > FLT_MAX:
        return math.copysign(FLT_MAX, value)
    return struct.unpack("f", struct.pack("f", value))[0]


def to_f32(obj):
    return narrow(to_double(obj))


CONVERT = {"u64": to_u64, "i32": to_i32, "f32": to_f32}


def grid_points(map_size, spacing):
    if map_size <= 0:
        return 0
    return ((map_size - 1) // spacing + 1) ** 2


def predict_world_call(label, args, kwargs):
    """Parsing, the eight conversions in order, then the failures of building."""
    try:
        objects = parse(label, [n for n, _ in WORLD_PARAMS], args, kwargs)
        values = {}
        for (name, kind), obj in zip(WORLD_PARAMS, objects):
            values[name] = CONVERT[kind](obj)
    except BaseException as e:  # an InternalFailure of a nested call is no Exception
        return resumed(e)
    if values["initial_distance"] == 0:
        return Outcome(values, "InternalFailure", "assertion failed: step != 0")
    g = grid_points(values["map_size"], values["initial_distance"])
    values["grid_points"] = g
    if values["n_pop"] > (2**64 - 1) // ACTOR_BYTES:
        return Outcome(values, "InternalFailure", "capacity overflow")
    if values["n_pop"] > g:
        return Outcome(values, "InternalFailure",
                       "index out of bounds: the len is %d but the index is %d" % (g, g))
    return Outcome(values)


def text_of(obj):
    """How a wrong argument of tick is named: its repr, or its type's name
    when the repr fails with an Exception; invalid UTF-8 replaced. Any other
    error of the repr is raised."""
    try:
        shown = repr(obj)
    except Exception:
        return type(obj).__name__
    return shown.encode("utf-8", "surrogatepass").decode("utf-8", "replace")


def predict_tick(args, kwargs, simulation_type):
    try:
        (s,) = parse("tick()", ["s"], args, kwargs)
    except BaseException as e:
        return Outcome(error=type(e).__name__, text=str(e))
    if not issubclass(type(s), simulation_type):
        try:
            return Outcome(error="TypeError", text="Can't convert %s to Simulation" % text_of(s))
        except BaseException as e:
            return resumed(e)
    return Outcome({"s": s})
