// Errors inside a call: fetching them from the interpreter, the resume of a
// nested internal failure, the calls that must not fail, and the texts that
// describe errors.
#include "errors.hpp"

#include <cstring>

#include "sim/failure.hpp"

namespace py {
namespace {

PyObject* internal_failure = nullptr;

void write_stderr(const char* text) noexcept { sim::write_stderr(text, std::strlen(text)); }

// The text a resumed failure carries: the fetched value itself when it is
// exactly a str (an error set from C and not yet normalized); an exception
// instance, the usual value once the error has passed through Python code,
// gives the fixed text whatever its arguments.
std::string resumed_text(PyObject* value) {
    static const char fixed[] = "an internal failure was resumed from Python code";
    if (value == nullptr || !PyUnicode_CheckExact(value)) return fixed;
    Py_ssize_t size = 0;
    const char* s = PyUnicode_AsUTF8AndSize(value, &size);
    if (s != nullptr) return std::string(s, static_cast<std::size_t>(size));
    PyErr_Clear();
    return fixed;
}

}  // namespace

PyObject* internal_failure_type() {
    if (internal_failure != nullptr) return internal_failure;
    PyObject* made =
        PyErr_NewException("contagix_native.InternalFailure", PyExc_BaseException, nullptr);
    if (made == nullptr) return nullptr;
    if (internal_failure != nullptr) {
        // A nested call made one meanwhile: keep that one.
        Py_DECREF(made);
    } else {
        internal_failure = made;
    }
    return internal_failure;
}

PythonError fetch_error() noexcept {
    PyObject *type = nullptr, *value = nullptr, *traceback = nullptr;
    PyErr_Fetch(&type, &value, &traceback);
    return PythonError{Ref::steal(type), Ref::steal(value), Ref::steal(traceback)};
}

void restore_error(PythonError& error) {
    PyErr_Restore(error.type.release(), error.value.release(), error.traceback.release());
}

void throw_fetched() {
    PythonError error = fetch_error();
    if (!error.type) {
        sim::fail("a Python API call failed without setting an error");
    }
    PyObject* failure_type = internal_failure_type();
    if (failure_type == nullptr) PyErr_Clear();
    if (failure_type != nullptr && error.type.get() == failure_type) {
        // Taken before printing, which normalizes the error.
        std::string text = resumed_text(error.value.get());
        write_stderr("contagix: resuming an internal failure that was fetched from Python\n");
        write_stderr("Python stack trace below:\n");
        restore_error(error);
        PyErr_PrintEx(0);
        throw sim::Failure{std::move(text)};
    }
    throw error;
}

void api_call_failed(std::source_location where) {
    PyErr_Print();
    sim::fail("Python API call failed", where);
}

Ref make_str(const std::string& text, std::source_location where) {
    return owned_or_api_failure(
        PyUnicode_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size())), where);
}

std::string utf8_lossy(const char* data, std::size_t size) {
    static const char replacement[] = "\xEF\xBF\xBD";
    const auto* s = reinterpret_cast<const unsigned char*>(data);
    std::string out;
    out.reserve(size);
    std::size_t i = 0;
    while (i < size) {
        const unsigned char c = s[i];
        std::size_t need = 0;
        unsigned char lo = 0x80, hi = 0xBF;
        if (c < 0x80) {
            out += static_cast<char>(c);
            ++i;
            continue;
        } else if (c >= 0xC2 && c <= 0xDF) {
            need = 1;
        } else if (c >= 0xE0 && c <= 0xEF) {
            need = 2;
            if (c == 0xE0) lo = 0xA0;
            if (c == 0xED) hi = 0x9F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            need = 3;
            if (c == 0xF0) lo = 0x90;
            if (c == 0xF4) hi = 0x8F;
        } else {
            out += replacement;
            ++i;
            continue;
        }
        // The second byte has the narrowed range; later ones the plain one.
        std::size_t j = 1;
        for (; j <= need; ++j) {
            if (i + j >= size) break;
            const unsigned char b = s[i + j];
            const unsigned char l = j == 1 ? lo : 0x80;
            const unsigned char h = j == 1 ? hi : 0xBF;
            if (b < l || b > h) break;
        }
        if (j > need) {
            out.append(data + i, need + 1);
            i += need + 1;
        } else {
            out += replacement;
            i += j;  // the maximal invalid subpart
        }
    }
    return out;
}

std::string describe(const PythonError& error) {
    std::string text;
    if (error.type && PyType_Check(error.type.get())) {
        text = reinterpret_cast<PyTypeObject*>(error.type.get())->tp_name;
    }
    if (error.value) {
        Ref s = Ref::steal(PyObject_Str(error.value.get()));
        if (s) {
            Py_ssize_t size = 0;
            const char* u = PyUnicode_AsUTF8AndSize(s.get(), &size);
            if (u != nullptr && size > 0) {
                text += ": ";
                text.append(u, static_cast<std::size_t>(size));
            }
        }
        PyErr_Clear();
    }
    return text;
}

}  // namespace py
