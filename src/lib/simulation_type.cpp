#include "simulation_type.hpp"

#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "args.hpp"
#include "errors.hpp"
#include "frame.hpp"
#include "sim/core.hpp"
#include "sim/failure.hpp"

namespace py {
namespace {

// `line` is shared by the records of one line of ticks, the world it
// started from included (null for a record of create_simulation's that was
// never ticked): the interpreter's lock is held whenever it is used, so
// that one tick at a time uses it.
struct SimulationObject {
    PyObject_HEAD
    sim::Simulation record;
    std::shared_ptr<sim::Lineage> line;
    // The mark of the record's healthy ids in its line (0 until known):
    // records never change, so they may carry one.
    sim::IdsMark ids_mark;
};

SimulationObject* as_simulation(PyObject* obj) { return reinterpret_cast<SimulationObject*>(obj); }

PyTypeObject simulation_type;
// Readying can run Python code (a collection and its __del__ methods), which
// may use the class again before it is ready: it must not be set up twice.
enum class TypeState { absent, readying, ready };
TypeState simulation_type_state = TypeState::absent;

void dealloc(PyObject* self) {
    SimulationObject* const s = as_simulation(self);
    // While other records of its line live, the line keeps this one's
    // storage for the next tick. Neither this nor releasing can fail.
    if (s->line && s->line.use_count() > 1)
        s->line->retire(std::move(s->record.world), s->ids_mark);
    s->line.~shared_ptr();
    s->record.~Simulation();
    Py_TYPE(self)->tp_free(self);
}

// A result object that could not be made: the part of the result built so
// far is released before the pending error is printed, so that printing has
// the memory back when memory was what ran out.
[[noreturn]] void result_failed(Ref& partial) {
    PythonError pending = fetch_error();
    partial = Ref();
    restore_error(pending);
    api_call_failed();
}

// The actors are counted first and the list is filled straight from them:
// with no storage of the module's own, every allocation that can fail is the
// interpreter's, so running out of memory always ends the same way.
Ref positions_in_state(PyObject* self, sim::ActorState state) {
    const std::vector<sim::Actor>& actors = as_simulation(self)->record.world.actors;
    Py_ssize_t count = 0;
    for (const sim::Actor& a : actors) count += a.state == state;
    Ref list = Ref::steal(PyList_New(count));
    if (!list) result_failed(list);
    Py_ssize_t i = 0;
    for (const sim::Actor& a : actors) {
        if (a.state != state) continue;
        PyObject* pair = PyTuple_New(2);
        if (pair == nullptr) result_failed(list);
        PyList_SET_ITEM(list.get(), i++, pair);
        PyObject* x = PyFloat_FromDouble(a.x);
        if (x == nullptr) result_failed(list);
        PyTuple_SET_ITEM(pair, 0, x);
        PyObject* y = PyFloat_FromDouble(a.y);
        if (y == nullptr) result_failed(list);
        PyTuple_SET_ITEM(pair, 1, y);
    }
    return list;
}

PyObject* infected(PyObject* self, PyObject*) {
    return call_frame([&] { return positions_in_state(self, sim::ActorState::Infected); });
}
PyObject* normal(PyObject* self, PyObject*) {
    return call_frame([&] { return positions_in_state(self, sim::ActorState::Normal); });
}
PyObject* spreading(PyObject* self, PyObject*) {
    return call_frame([&] { return positions_in_state(self, sim::ActorState::Spreading); });
}

PyMethodDef methods[] = {
    {"infected", infected, METH_NOARGS, ""},
    {"normal", normal, METH_NOARGS, ""},
    {"spreading", spreading, METH_NOARGS, ""},
    {nullptr, nullptr, 0, nullptr},
};

// The text that names a wrong argument: its repr as UTF-8, or its type's
// name when the repr fails with an ordinary error; invalid UTF-8 replaced.
// Anything else the repr raises (KeyboardInterrupt, SystemExit, a nested
// internal failure) ends the call.
std::string text_of(PyObject* obj) {
    Ref repr = Ref::steal(PyObject_Repr(obj));
    if (!repr) {
        if (!PyErr_ExceptionMatches(PyExc_Exception)) throw_fetched();
        PyErr_Clear();
        const char* name = Py_TYPE(obj)->tp_name;
        return utf8_lossy(name, std::strlen(name));
    }
    Py_ssize_t size = 0;
    const char* utf8 = PyUnicode_AsUTF8AndSize(repr.get(), &size);
    if (utf8 != nullptr) return std::string(utf8, static_cast<std::size_t>(size));
    PyErr_Clear();
    Ref bytes = Ref::steal(PyUnicode_AsEncodedString(repr.get(), "utf-8", "surrogatepass"));
    if (!bytes) {
        PyErr_Clear();
        const char* name = Py_TYPE(obj)->tp_name;
        return utf8_lossy(name, std::strlen(name));
    }
    return utf8_lossy(PyBytes_AS_STRING(bytes.get()),
                      static_cast<std::size_t>(PyBytes_GET_SIZE(bytes.get())));
}

}  // namespace

PyTypeObject* get_simulation_type() {
    if (simulation_type_state == TypeState::ready) return &simulation_type;
    if (simulation_type_state == TypeState::readying) return nullptr;
    simulation_type_state = TypeState::readying;
    PyTypeObject& t = simulation_type;
    std::memset(static_cast<void*>(&t), 0, sizeof t);
    Py_SET_REFCNT(reinterpret_cast<PyObject*>(&t), 1);
    t.tp_name = "Simulation";
    t.tp_basicsize = sizeof(SimulationObject);
    t.tp_itemsize = 0;
    t.tp_dealloc = dealloc;
    t.tp_flags = Py_TPFLAGS_DEFAULT;
    t.tp_doc = nullptr;
    t.tp_base = &PyBaseObject_Type;
    t.tp_methods = methods;
    if (PyType_Ready(&t) < 0) {
        simulation_type_state = TypeState::absent;
        PyErr_PrintEx(0);
        sim::fail("An error occurred while initializing class Simulation");
    }
    simulation_type_state = TypeState::ready;
    return &t;
}

Ref wrap_simulation(sim::Simulation&& record, std::shared_ptr<sim::Lineage> line,
                    sim::IdsMark ids_mark) {
    PyTypeObject* t = get_simulation_type();
    if (t == nullptr) sim::fail("the class Simulation was used while it was being initialised");
    allocfunc alloc = t->tp_alloc != nullptr ? t->tp_alloc : PyType_GenericAlloc;
    PyObject* obj = alloc(t, 0);
    if (obj == nullptr) {
        // The record is released by its owner as this failure unwinds.
        sim::fail("could not allocate a Simulation object: " + describe(fetch_error()));
    }
    new (&as_simulation(obj)->record) sim::Simulation(std::move(record));
    new (&as_simulation(obj)->line) std::shared_ptr<sim::Lineage>(std::move(line));
    as_simulation(obj)->ids_mark = ids_mark;
    return Ref::steal(obj);
}

namespace {

// The object `obj` is, as a Simulation; TypeError when it is none.
SimulationObject& simulation_of(PyObject* obj) {
    // A class still being readied has no instances yet.
    PyTypeObject* t = get_simulation_type();
    if (t == nullptr || (Py_TYPE(obj) != t && !PyType_IsSubtype(Py_TYPE(obj), t))) {
        throw RaisedError{PyExc_TypeError, "Can't convert " + text_of(obj) + " to Simulation",
                          Ref()};
    }
    return *as_simulation(obj);
}

}  // namespace

PyObject* create_simulation(PyObject*, PyObject* args, PyObject* kwargs) {
    return call_frame([&] {
        const WorldArguments w = world_arguments("create_simulation()", args, kwargs);
        sim::Simulation record{sim::new_world(w.n_pop, w.n_spreading, w.actor_speed, w.map_size,
                                              w.initial_distance, sim::thread_rng()),
                               w.step_params()};
        return wrap_simulation(std::move(record));
    });
}

PyObject* tick(PyObject*, PyObject* args, PyObject* kwargs) {
    return call_frame([&] {
        static const char* const params[] = {"s"};
        Arguments a;
        parse_arguments(a, "tick()", params, 1, args, kwargs);
        SimulationObject& from = simulation_of(a.object[0]);
        // A world that create_simulation made joins the line it starts, so
        // that every line started from it (replicates of one start) reuses
        // the storage and scratch of the lines before.
        if (!from.line) from.line = std::make_shared<sim::Lineage>();
        sim::Successor next =
            sim::successor(from.record, from.ids_mark, *from.line, sim::thread_rng());
        from.ids_mark = next.from_ids;
        return wrap_simulation(std::move(next.record), from.line, next.ids);
    });
}

}  // namespace py
