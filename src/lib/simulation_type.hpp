// The class `Simulation`: a static type whose instances each own one
// `sim::Simulation` record, and the stepwise entry points built on it.
#pragma once

#include <memory>

#include "refs.hpp"
#include "sim/core.hpp"

namespace py {

// Ready on first use, for the rest of the process. NULL when called again
// from Python code that the readying itself runs.
PyTypeObject* get_simulation_type();

// Moves the record into a new object (owned by the caller), one of `line`'s
// records, with the mark of its ids there, when a line is given.
Ref wrap_simulation(sim::Simulation&& record, std::shared_ptr<sim::Lineage> line = nullptr,
                    sim::IdsMark ids_mark = 0);

PyObject* create_simulation(PyObject* self, PyObject* args, PyObject* kwargs);
PyObject* tick(PyObject* self, PyObject* args, PyObject* kwargs);

}  // namespace py
