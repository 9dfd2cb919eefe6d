#include "frame.hpp"

namespace py {

void set_python_error(PythonError& error) { restore_error(error); }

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
    try {
        const std::string text = what != nullptr ? std::string(what) : std::string(fixed);
        sim::report_failure(text);
        set_internal_failure(text);
    } catch (...) {
        PyErr_NoMemory();
    }
}

}  // namespace py
