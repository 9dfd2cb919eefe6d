// The call frame around every Python-callable entry point: the body runs
// behind a barrier that stops every C++ exception, and whatever error it
// ends with is handed to the interpreter here and only here. A body returns
// the result as an owned Ref; the frame returns it as a new reference, or
// NULL with an exception set.
//
// The one exception that passes is the forced unwind by which the
// interpreter ends a thread (pthread_exit: a daemon thread that wants the
// lock back while the interpreter finalizes). It must go on to the thread's
// start; nothing on its way may be noexcept.
#pragma once

#include <cxxabi.h>

#include <new>
#include <stdexcept>
#include <string>

#include "errors.hpp"
#include "sim/failure.hpp"

namespace py {

// Not noexcept, like everything that may run Python code (a collection, a
// __del__) on the way of a forced unwind.
void set_python_error(PythonError& error);
void set_raised_error(RaisedError& error);
void set_internal_failure(const std::string& text);
void set_foreign_failure(const char* what);

template <class Body>
PyObject* call_frame(Body&& body) {
    const EntryScope scope;
    try {
        return body().release();
    } catch (abi::__forced_unwind&) {
        throw;
    } catch (PythonError& e) {
        set_python_error(e);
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
