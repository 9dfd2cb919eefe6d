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
// once, on every way out of the scope that holds it.
#pragma once

#include <Python.h>

#include <utility>

namespace py {

class Ref {
public:
    Ref() noexcept = default;
    static Ref steal(PyObject* p) noexcept { return Ref(p); }
    static Ref incref(PyObject* p) noexcept {
        Py_XINCREF(p);
        return Ref(p);
    }

    Ref(Ref&& other) noexcept : p_(std::exchange(other.p_, nullptr)) {}
    Ref& operator=(Ref&& other) noexcept {
        if (this != &other) {
            Ref old(std::exchange(p_, std::exchange(other.p_, nullptr)));
        }
        return *this;
    }
    Ref(const Ref&) = delete;
    Ref& operator=(const Ref&) = delete;
    ~Ref() { Py_XDECREF(p_); }

    PyObject* get() const noexcept { return p_; }
    PyObject* release() noexcept { return std::exchange(p_, nullptr); }
    explicit operator bool() const noexcept { return p_ != nullptr; }

private:
    explicit Ref(PyObject* p) noexcept : p_(p) {}
    PyObject* p_ = nullptr;
};

}  // namespace py
