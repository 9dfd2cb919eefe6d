// contagix_lab._curves: the toolkit's private counting path. One function,
// curve(world, steps, every), runs a world as a batch run does and returns
// its infected count every `every` steps, without making a Python object per
// step. It reuses the module's call frame and argument conversions.
#include <chrono>
#include <cstdint>

#include "lab/curve.hpp"
#include "lib/args.hpp"
#include "lib/errors.hpp"
#include "lib/frame.hpp"
#include "sim/core.hpp"

namespace {

using py::Ref;

// Runs between steps: reads the clock only every `stride_` steps (the stride
// adapts so that reads come about once per 0.2 ms of stepping) and lets the
// interpreter run its signal handlers every few milliseconds, so Ctrl-C ends
// a long curve promptly.
class SignalPoll {
public:
    void operator()() {
        if (++count_ < stride_) return;
        count_ = 0;
        const Clock::time_point now = Clock::now();
        const Clock::duration since_read = now - last_read_;
        last_read_ = now;
        if (since_read < std::chrono::microseconds(100)) {
            if (stride_ < (1u << 20)) stride_ *= 2;
        } else if (since_read > std::chrono::microseconds(400) && stride_ > 1) {
            stride_ /= 2;
        }
        if (now - last_check_ >= std::chrono::milliseconds(5)) {
            last_check_ = now;
            if (PyErr_CheckSignals() < 0) py::throw_fetched();
        }
    }

private:
    using Clock = std::chrono::steady_clock;
    Clock::time_point last_read_ = Clock::now();
    Clock::time_point last_check_ = last_read_;
    std::uint64_t stride_ = 1;
    std::uint64_t count_ = 0;
};

PyObject* curve(PyObject*, PyObject* args, PyObject* kwargs) {
    return py::call_frame([&] {
        static const char* const params[] = {"world", "steps", "every"};
        py::Arguments a;
        py::parse_arguments(a, "curve()", params, 3, args, kwargs);
        if (!PyTuple_Check(a.object[0])) {
            throw py::RaisedError{PyExc_TypeError,
                                  "curve() world must be a tuple of the 8 parameters", Ref()};
        }
        const py::WorldArguments w = py::world_arguments("curve()", a.object[0], nullptr);
        const std::uint64_t steps = py::to_u64(a.object[1]);
        const std::uint64_t every = py::to_u64(a.object[2]);
        if (every == 0)
            throw py::RaisedError{PyExc_ValueError, "curve() every must be at least 1", Ref()};
        sim::Rng& rng = sim::thread_rng();
        sim::World world = sim::new_world(w.n_pop, w.n_spreading, w.actor_speed, w.map_size,
                                          w.initial_distance, rng);
        const std::vector<std::uint64_t> counts =
            lab::infected_curve(world, w.step_params(), steps, every, rng, SignalPoll{});
        Ref list = py::owned_or_throw(PyList_New(static_cast<Py_ssize_t>(counts.size())));
        for (std::size_t i = 0; i < counts.size(); ++i) {
            PyObject* item = py::owned_or_throw(PyLong_FromUnsignedLongLong(counts[i])).release();
            PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), item);
        }
        return list;
    });
}

PyMethodDef methods[] = {
    {"curve", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(curve)),
     METH_VARARGS | METH_KEYWORDS,
     "curve(world, steps, every): infected counts at step 0, every `every` steps and the last"},
    {nullptr, nullptr, 0, nullptr},
};

// clang-format off
PyModuleDef module_def = {
    PyModuleDef_HEAD_INIT, "contagix_lab._curves", nullptr, 0, methods,
    nullptr, nullptr, nullptr, nullptr,
};
// clang-format on

}  // namespace

extern "C" __attribute__((visibility("default"))) PyObject* PyInit__curves() {
    return PyModule_Create(&module_def);
}
