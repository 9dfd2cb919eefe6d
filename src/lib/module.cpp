// The module `contagix`: its initialiser, the batch run and the version.
#include <algorithm>
#include <cstdint>
#include <string>

#include "args.hpp"
#include "errors.hpp"
#include "frame.hpp"
#include "sim/core.hpp"
#include "sim/failure.hpp"
#include "simulation_type.hpp"

namespace py {
namespace {

constexpr int BATCH_TICKS = 14400;

// A batch run holds the interpreter lock throughout, so it looks for pending
// signals (Ctrl-C) itself, every so many steps: about a millisecond of work
// at the step's cost of some ten nanoseconds per actor, and one check costs a
// few nanoseconds.
constexpr std::uint64_t ACTOR_STEPS_PER_SIGNAL_CHECK = std::uint64_t{1} << 17;

int steps_per_signal_check(std::uint64_t n_pop) {
    if (n_pop >= ACTOR_STEPS_PER_SIGNAL_CHECK) return 1;
    return static_cast<int>(
        std::min<std::uint64_t>(BATCH_TICKS, ACTOR_STEPS_PER_SIGNAL_CHECK / (n_pop + 1)));
}

PyObject* simulation(PyObject*, PyObject* args, PyObject* kwargs) {
    return call_frame([&] {
        const WorldArguments w = world_arguments("simulation()", args, kwargs);
        sim::Rng& rng = sim::thread_rng();
        sim::World world = sim::new_world(w.n_pop, w.n_spreading, w.actor_speed, w.map_size,
                                          w.initial_distance, rng);
        const sim::StepParams params = w.step_params();
        sim::RunScratch scratch;  // the run's own, released with it however it ends
        const int per_check = steps_per_signal_check(w.n_pop);
        for (int step = 0; step < BATCH_TICKS; ++step) {
            // A signal handler's exception (KeyboardInterrupt) ends the run;
            // the world is released as it unwinds.
            if (step % per_check == 0 && step > 0 && PyErr_CheckSignals() < 0) throw_fetched();
            sim::tick(world, params, scratch, rng);
        }
        std::uint64_t infected = 0;
        for (const sim::Actor& a : world.actors) {
            if (a.state == sim::ActorState::Infected) ++infected;
        }
        return owned_or_api_failure(PyLong_FromUnsignedLongLong(infected));
    });
}

PyObject* version(PyObject*, PyObject*, PyObject*) {
    return call_frame([] { return make_str("0.1.3"); });
}

PyModuleDef module_def = {
    PyModuleDef_HEAD_INIT, "contagix", nullptr, 0, nullptr, nullptr, nullptr, nullptr, nullptr,
};

// The module's `__all__`, made (empty) when it does not exist yet.
PyObject* all_list(PyObject* module, Ref& holder) {
    Ref name = make_str("__all__");
    holder = Ref::steal(PyObject_GetAttr(module, name.get()));
    if (!holder) {
        if (!PyErr_ExceptionMatches(PyExc_AttributeError)) throw_fetched();
        PyErr_Clear();
        holder = owned_or_throw(PyList_New(0));
        if (PyObject_SetAttr(module, name.get(), holder.get()) < 0) throw_fetched();
    } else if (!PyList_Check(holder.get())) {
        throw RaisedError{PyExc_TypeError, "`__all__` must be an instance of list", Ref()};
    }
    return holder.get();
}

void append_to_all(PyObject* module, PyObject* name) {
    Ref holder;
    PyObject* all = all_list(module, holder);
    if (PyList_Append(all, name) < 0) {
        sim::fail("could not append __name__ to __all__: " + describe(fetch_error()));
    }
}

template <PyCFunctionWithKeywords entry>
constexpr PyCFunction as_method() {
    return reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(entry));
}

// The module's functions, in the order they are added. The function objects
// point into this table for the life of the process.
PyMethodDef functions[] = {
    {"simulation", as_method<simulation>(), METH_VARARGS | METH_KEYWORDS, ""},
    {"tick", as_method<tick>(), METH_VARARGS | METH_KEYWORDS, ""},
    {"create_simulation", as_method<create_simulation>(), METH_VARARGS | METH_KEYWORDS, ""},
    {"version", as_method<version>(), METH_VARARGS | METH_KEYWORDS, ""},
};

void add_function(PyObject* module, PyMethodDef& def) {
    const char* module_name = PyModule_GetName(module);
    if (module_name == nullptr) throw_fetched();
    Ref module_str = make_str(module_name);
    Ref function = owned_or_throw(PyCFunction_NewEx(&def, module, module_str.get()));
    Ref dunder_name = make_str("__name__");
    Ref function_name = owned_or_throw(PyObject_GetAttr(function.get(), dunder_name.get()));
    if (!PyUnicode_Check(function_name.get())) {
        throw RaisedError{PyExc_TypeError, "__name__ must be a str", Ref()};
    }
    append_to_all(module, function_name.get());
    if (PyObject_SetAttr(module, function_name.get(), function.get()) < 0) throw_fetched();
}

Ref init_module() {
    Ref module = owned_or_throw(PyModule_Create(&module_def));
    Ref doc_name = make_str("__doc__");
    append_to_all(module.get(), doc_name.get());
    Ref empty = make_str("");
    if (PyObject_SetAttr(module.get(), doc_name.get(), empty.get()) < 0) throw_fetched();
    for (PyMethodDef& def : functions) add_function(module.get(), def);
    return module;
}

}  // namespace
}  // namespace py

// Before 3.9 PyMODINIT_FUNC does not mark the symbol visible, and the module
// is built with hidden visibility.
extern "C" __attribute__((visibility("default"))) PyObject* PyInit_contagix() {
    return py::call_frame(py::init_module);
}
