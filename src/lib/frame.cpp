#include "frame.hpp"

#include <cxxabi.h>

#include <new>
#include <stdexcept>
#include <string>

#include "sim/failure.hpp"

namespace py {
namespace {

// None of these is noexcept: each may run Python code (a collection, a
// __del__) and so meet a forced unwind.

void set_raised_error(RaisedError& error) {
    if (!error.message) {
        error.message = Ref::steal(PyUnicode_FromStringAndSize(
            error.text.data(), static_cast<Py_ssize_t>(error.text.size())));
        if (!error.message) return;  // MemoryError is set
    }
    PyErr_SetObject(error.type, error.message.get());
}

void set_internal_failure(const std::string& text) {
    PyObject* type = internal_failure_type();
    if (type == nullptr) return;
    Ref message =
        Ref::steal(PyUnicode_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size())));
    if (!message) return;
    Ref args = Ref::steal(PyTuple_New(1));
    if (!args) return;
    PyTuple_SET_ITEM(args.get(), 0, message.release());
    PyErr_SetObject(type, args.get());
}

void set_foreign_failure(const char* what) {
    static const char fixed[] = "a failure came from the native code of contagix";
    std::string text;
    try {
        text = what != nullptr ? std::string(what) : std::string(fixed);
    } catch (const std::bad_alloc&) {
        PyErr_NoMemory();
        return;
    }
    sim::report_failure(text);
    set_internal_failure(text);
}

}  // namespace

// The forced unwind carries no C++ object, so its handler binds a null
// reference: the sanitizer's null check is off for this function.
__attribute__((no_sanitize("null"))) PyObject* run_in_frame(BodyRunner run, void* body) {
    const EntryScope scope;
    try {
        return run(body);
    } catch (abi::__forced_unwind&) {
        throw;
    } catch (PythonError& e) {
        restore_error(e);
    } catch (RaisedError& e) {
        set_raised_error(e);
    } catch (const sim::Failure& f) {
        set_internal_failure(f.text);
    } catch (const std::bad_alloc&) {
        PyErr_NoMemory();
    } catch (const std::length_error&) {
        PyErr_NoMemory();
    } catch (const std::exception& e) {
        set_foreign_failure(e.what());
    } catch (...) {
        set_foreign_failure(nullptr);
    }
    return nullptr;
}

}  // namespace py
