// How errors travel inside a call, up to the frame that hands them to the
// interpreter. Each is a C++ exception caught once, in `call_frame`:
// - `PythonError`: a (type, value, traceback) triple fetched from the
//   interpreter; restored unchanged. The error indicator is clear meanwhile.
// - `RaisedError`: an error the module raises itself; its argument object is
//   made only when the frame raises it.
// - `sim::Failure`: an internal failure; becomes `InternalFailure`.
// - `std::bad_alloc` (and `std::length_error`): storage that cannot be had;
//   becomes MemoryError.
#pragma once

#include <source_location>
#include <string>

#include "refs.hpp"

namespace py {

struct PythonError {
    Ref type, value, traceback;
};

struct RaisedError {
    PyObject* type;  // a borrowed built-in exception type
    std::string text;
    Ref message;  // when set, used instead of `text`
};

// Takes the pending Python error and throws it as `PythonError`. An
// `InternalFailure` raised by a nested call of this module is not passed on:
// it resumes here as an internal failure of the current call.
[[noreturn]] void throw_fetched();

// For C API calls that report failure by returning NULL.
inline PyObject* require(PyObject* p) {
    if (p == nullptr) throw_fetched();
    return p;
}

// For the calls treated as unable to fail: a NULL result prints the pending
// error and becomes the internal failure "Python API call failed".
[[noreturn]] void api_call_failed(std::source_location where = std::source_location::current());

inline Ref must(PyObject* p, std::source_location where = std::source_location::current()) {
    if (p == nullptr) api_call_failed(where);
    return Ref::steal(p);
}

// A new str from UTF-8 text (a call that must not fail).
Ref make_str(const std::string& text, std::source_location where = std::source_location::current());

// Replaces every invalid UTF-8 sequence by U+FFFD (each maximal invalid
// subpart becomes one replacement character).
std::string utf8_lossy(const char* data, std::size_t size);

// "TypeName: message" of a fetched error, for failure texts.
std::string describe(const PythonError& error);

// The exception type of internal failures, made at its first use; NULL with
// a Python error set when it cannot be made.
PyObject* internal_failure_type();

}  // namespace py
