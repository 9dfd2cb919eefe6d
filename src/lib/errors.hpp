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

// Takes the pending Python error (PyErr_Fetch), clearing the indicator.
PythonError fetch_error() noexcept;

// Hands an error back to the interpreter (PyErr_Restore); leaves it empty.
void restore_error(PythonError& error);

// Takes the pending Python error and throws it as `PythonError`. An
// `InternalFailure` raised by a nested call of this module is not passed on:
// it resumes here as an internal failure of the current call.
[[noreturn]] void throw_fetched();

// The new reference a C API call returned, owned; when it returned NULL,
// the pending error is thrown.
inline Ref owned_or_throw(PyObject* result) {
    if (result == nullptr) throw_fetched();
    return Ref::steal(result);
}

// For the calls treated as unable to fail: prints the pending error and
// fails with the internal failure "Python API call failed".
[[noreturn]] void api_call_failed(std::source_location where = std::source_location::current());

// The new reference such a call returned, owned; NULL is `api_call_failed`.
inline Ref owned_or_api_failure(PyObject* result,
                                std::source_location where = std::source_location::current()) {
    if (result == nullptr) api_call_failed(where);
    return Ref::steal(result);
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
