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

#include "errors.hpp"

namespace py {

// Runs `run(body)` behind the barrier, inside an entry scope.
using BodyRunner = PyObject* (*)(void* body);
PyObject* run_in_frame(BodyRunner run, void* body);

template <class Body>
PyObject* call_frame(Body&& body) {
    auto call = [&body]() -> Ref { return body(); };
    using Call = decltype(call);
    return run_in_frame([](void* c) { return (*static_cast<Call*>(c))().release(); }, &call);
}

}  // namespace py
