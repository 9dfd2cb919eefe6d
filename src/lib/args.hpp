// Argument parsing by position or keyword (every parameter required), and
// the conversions of the three argument kinds.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "refs.hpp"
#include "sim/world.hpp"

namespace py {

inline constexpr std::size_t MAX_PARAMS = 8;

// The objects that fill the parameters, in table order: borrowed from the
// positional tuple, or held here when they came from the keyword dict.
struct Arguments {
    std::array<PyObject*, MAX_PARAMS> object{};
    std::array<Ref, MAX_PARAMS> held;
    Ref keywords;  // the private copy of the caller's keyword dict
};

// `names` holds `count` parameter names; `label` is e.g. "simulation()".
// Throws RaisedError (TypeError) or PythonError.
void parse_arguments(Arguments& out, const char* label, const char* const* names, std::size_t count,
                     PyObject* args, PyObject* kwargs);

std::uint64_t to_u64(PyObject* obj);
std::int32_t to_i32(PyObject* obj);
float to_f32(PyObject* obj);

// The eight parameters that build a world, as converted.
struct WorldArguments {
    std::uint64_t n_pop;
    std::uint64_t n_spreading;
    float actor_speed;
    std::int32_t map_size;
    float p;
    float infection_radius;
    std::uint64_t initial_distance;
    float distance;

    // The five values every step of the world takes, map_size as f32.
    sim::StepParams step_params() const {
        return {.map_size = static_cast<float>(map_size),
                .infection_radius = infection_radius,
                .p = p,
                .distance = distance,
                .actor_speed = actor_speed};
    }
};

// Parses and converts the parameters of `simulation` and
// `create_simulation`, one by one in parameter order.
WorldArguments world_arguments(const char* label, PyObject* args, PyObject* kwargs);

}  // namespace py
