// The class `Simulation`: a static type whose instances each own one
// `sim::Simulation` record, and the stepwise entry points built on it.
#pragma once

#include "refs.hpp"
#include "sim/world.hpp"

namespace py {

// Ready on first use, for the rest of the process. NULL when called again
// from Python code that the readying itself runs.
PyTypeObject* get_simulation_type();

// Moves the record into a new object (owned by the caller).
Ref wrap_simulation(sim::Simulation&& record);

// A deep copy of the record `obj` holds; TypeError when it is no Simulation.
sim::Simulation extract_simulation(PyObject* obj);

PyObject* create_simulation(PyObject* self, PyObject* args, PyObject* kwargs);
PyObject* tick(PyObject* self, PyObject* args, PyObject* kwargs);

}  // namespace py
