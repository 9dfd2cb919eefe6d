// Owned references to Python objects.
//
// Ownership rules, for everything in src/lib:
// - A function that returns `Ref` hands over a new (owned) reference.
// - A function that returns `PyObject*` returns a borrowed reference, which
//   the caller must not release.
// - `Ref::steal(p)` takes over a new reference (the usual result of a C API
//   call); `Ref::incref(p)` makes an owned reference from a borrowed one.
// - `release()` gives the reference away (to the interpreter or to a call
//   that steals it) and leaves the Ref empty.
// Refs are moved, never copied, so each owned reference is released exactly
// once, on every way out of the scope that holds it, by a thread that holds
// the interpreter lock. A thread that the interpreter ends while it waits for
// the lock (a daemon thread at exit, by a forced unwind through the module)
// leaves its references alone: releasing them without the lock could free
// objects under the finalizing thread.
#pragma once

#include <Python.h>

#include <utility>

#if PY_VERSION_HEX < 0x03090000
// Came with 3.9.
#define Py_SET_REFCNT(ob, refcnt) (((PyObject*)(ob))->ob_refcnt = (refcnt))
#endif

namespace py {

// The thread state with which this thread entered the module's innermost
// entry point (see EntryScope).
inline thread_local PyThreadState* entered_as = nullptr;

// Whether the calling thread still holds the interpreter lock it entered
// with. Without the lock the current thread state is another thread's (3.8
// to 3.11) or none (3.12 on).
inline bool holds_interpreter() noexcept {
    PyThreadState* now = _PyThreadState_UncheckedGet();
    return now != nullptr && now == entered_as;
}

// Opened by every entry point, with the lock held; restores the outer
// entry's thread state when a nested entry returns.
class EntryScope {
public:
    EntryScope() noexcept : outer_(std::exchange(entered_as, _PyThreadState_UncheckedGet())) {}
    ~EntryScope() { entered_as = outer_; }
    EntryScope(const EntryScope&) = delete;
    EntryScope& operator=(const EntryScope&) = delete;

private:
    PyThreadState* outer_;
};

class Ref {
public:
    Ref() noexcept = default;
    static Ref steal(PyObject* p) noexcept { return Ref(p); }
    static Ref incref(PyObject* p) noexcept {
        Py_XINCREF(p);
        return Ref(p);
    }

    Ref(Ref&& other) noexcept : p_(std::exchange(other.p_, nullptr)) {}
    Ref& operator=(Ref&& other) {
        if (this != &other) {
            Ref old(std::exchange(p_, std::exchange(other.p_, nullptr)));
        }
        return *this;
    }
    Ref(const Ref&) = delete;
    Ref& operator=(const Ref&) = delete;
    // Releasing may run a __del__ that lets the lock go; a forced unwind
    // that starts there must be able to leave, so this is not noexcept.
    ~Ref() noexcept(false) {
        if (p_ != nullptr && holds_interpreter()) Py_DECREF(p_);
    }

    PyObject* get() const noexcept { return p_; }
    PyObject* release() noexcept { return std::exchange(p_, nullptr); }
    explicit operator bool() const noexcept { return p_ != nullptr; }

private:
    explicit Ref(PyObject* p) noexcept : p_(p) {}
    PyObject* p_ = nullptr;
};

}  // namespace py
