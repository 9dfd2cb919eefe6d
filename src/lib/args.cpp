/*
 * Turns the positional and keyword arguments of a Python call into C++ values. Arguments are first
 * bound to parameter slots by name or position, and only then converted, so a missing argument is
 * reported before one of the wrong type. One table gives the world parameters their names, order
 * and conversions. Failures leave as C++ exceptions, either built here or taken over from the
 * interpreter's pending error.
 */
#include "args.hpp"

#include <array>
#include <climits>
#include <iterator>

#include "errors.hpp"
#include "sim/f32.hpp"

namespace py {
namespace {

[[noreturn]] void type_error(std::string text) {
    throw RaisedError{PyExc_TypeError, std::move(text), Ref()};
}

// PyNumber_Index, with its intermediate int released at once by the caller.
Ref as_index(PyObject* obj) { return owned_or_throw(PyNumber_Index(obj)); }

// The parameters of `simulation` and `create_simulation`, in declaration
// order: each name with the conversion that fills its field.
struct WorldParameter {
    const char* name;
    void (*convert)(PyObject* obj, WorldArguments& into);
};

// The order of the rows is the positional order callers use and also the order of conversion, so
// the first bad value in it is the one reported.
constexpr WorldParameter WORLD_PARAMETERS[] = {
    {"n_pop", [](PyObject* o, WorldArguments& w) { w.n_pop = to_u64(o); }},
    {"n_spreading", [](PyObject* o, WorldArguments& w) { w.n_spreading = to_u64(o); }},
    {"actor_speed", [](PyObject* o, WorldArguments& w) { w.actor_speed = to_f32(o); }},
    {"map_size", [](PyObject* o, WorldArguments& w) { w.map_size = to_i32(o); }},
    {"p", [](PyObject* o, WorldArguments& w) { w.p = to_f32(o); }},
    {"infection_radius", [](PyObject* o, WorldArguments& w) { w.infection_radius = to_f32(o); }},
    {"initial_distance", [](PyObject* o, WorldArguments& w) { w.initial_distance = to_u64(o); }},
    {"distance", [](PyObject* o, WorldArguments& w) { w.distance = to_f32(o); }},
};
constexpr std::size_t WORLD_PARAMETER_COUNT = std::size(WORLD_PARAMETERS);
static_assert(WORLD_PARAMETER_COUNT <= MAX_PARAMS);

// Derived from the table at compile time, because parse_arguments wants a plain array of names;
// names and conversions thus cannot drift apart.
constexpr std::array<const char*, WORLD_PARAMETER_COUNT> WORLD_PARAMETER_NAMES = [] {
    std::array<const char*, WORLD_PARAMETER_COUNT> names{};
    for (std::size_t i = 0; i < WORLD_PARAMETER_COUNT; ++i) names[i] = WORLD_PARAMETERS[i].name;
    return names;
}();

}  // namespace

void parse_arguments(Arguments& out, const char* label, const char* const* names, std::size_t count,
                     PyObject* args, PyObject* kwargs) {
    if (args == nullptr) api_call_failed();
    const std::size_t n = static_cast<std::size_t>(PyTuple_GET_SIZE(args));
    // A copy, because each matched keyword is deleted from it below; whatever remains at the end
    // is unexpected, and the caller's dict stays as it was.
    if (kwargs != nullptr) out.keywords = owned_or_throw(PyDict_Copy(kwargs));
    PyObject* const kw = out.keywords.get();

    std::size_t by_position = 0;
    for (std::size_t i = 0; i < count; ++i) {
        if (kw != nullptr) {
            Ref name = make_str(names[i]);
            PyObject* value = PyDict_GetItemWithError(kw, name.get());
            // A null result means either an absent key or a failed lookup; only the pending error
            // tells them apart.
            if (value == nullptr && PyErr_Occurred()) throw_fetched();
            if (value != nullptr) {
                if (i < n) {
                    type_error(std::string(label) +
                               " got multiple values for argument: " + names[i]);
                }
                // Takes a reference of its own before the deletion drops the one held by the copy.
                // Positional values are merely borrowed from args, which must outlive their use.
                out.held[i] = Ref::incref(value);
                if (PyDict_DelItem(kw, name.get()) < 0) throw_fetched();
                out.object[i] = value;
                continue;
            }
        }
        if (i < n) {
            out.object[i] = PyTuple_GET_ITEM(args, static_cast<Py_ssize_t>(i));
            ++by_position;
            continue;
        }
        type_error(std::string(label) + " missing required positional argument: " + names[i]);
    }

    if (kw != nullptr && PyDict_Size(kw) > 0) {
        Py_ssize_t pos = 0;
        PyObject *key = nullptr, *value = nullptr;
        // Only the first leftover keyword is named in the error.
        PyDict_Next(kw, &pos, &key, &value);
        Ref shown = owned_or_throw(PyObject_Str(key));
        Ref message = owned_or_api_failure(
            PyUnicode_FromFormat("%s got an unexpected keyword argument: %U", label, shown.get()));
        throw RaisedError{PyExc_TypeError, std::string(), std::move(message)};
    }

    // Past the loop, by_position is the smaller of n and count. Ten positional values for eight
    // parameters leave it at 8, below 10, so the call is refused; this comes after the checks for
    // missing and unexpected arguments.
    if (by_position < n) {
        type_error(std::string(label) + " takes at most " + std::to_string(count) +
                   " positional argument" + (count == 1 ? "" : "s") + " (" + std::to_string(n) +
                   " given)");
    }
}

std::uint64_t to_u64(PyObject* obj) {
    // The temporary int lives until the end of this full expression, long enough for the
    // conversion to read it.
    const unsigned long long v = PyLong_AsUnsignedLongLong(as_index(obj).get());
    // The error marker is also the valid value 2^64 - 1, so a pending error must confirm the
    // failure.
    if (v == static_cast<unsigned long long>(-1) && PyErr_Occurred()) throw_fetched();
    return v;
}

std::int32_t to_i32(PyObject* obj) {
    // Beyond a C long the interpreter's own OverflowError comes through.
    const long v = PyLong_AsLong(as_index(obj).get());
    if (v == -1 && PyErr_Occurred()) throw_fetched();
    // A C long is 64 bits wide here: the 32-bit range is checked by hand,
    // with the interpreter's own words for an int that does not fit.
    if (v < INT32_MIN || v > INT32_MAX) {
        throw RaisedError{PyExc_OverflowError, "Python int too large to convert to C int", Ref()};
    }
    return static_cast<std::int32_t>(v);
}

float to_f32(PyObject* obj) {
    const double v = PyFloat_AsDouble(obj);
    // -1.0 is a legitimate argument too, hence the second test.
    if (v == -1.0 && PyErr_Occurred()) throw_fetched();
    return sim::narrow_to_f32(v);
}

// The local Arguments keeps its references until all conversions are done, which matters because a
// conversion can run Python code through __index__ or __float__. The result holds plain numbers
// and no Python objects.
WorldArguments world_arguments(const char* label, PyObject* args, PyObject* kwargs) {
    Arguments a;
    parse_arguments(a, label, WORLD_PARAMETER_NAMES.data(), WORLD_PARAMETER_COUNT, args, kwargs);
    WorldArguments w{};
    for (std::size_t i = 0; i < WORLD_PARAMETER_COUNT; ++i) {
        WORLD_PARAMETERS[i].convert(a.object[i], w);
    }
    return w;
}

}  // namespace py
