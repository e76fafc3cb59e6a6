// Owned references to Python objects.
#pragma once

#include <Python.h>

#include <utility>

namespace zelkor::python {

// Holds one strong reference and drops it on destruction. Use it for every owned PyObject*, so
// that no early return can leak or double-free a reference.
class PyRef {
public:
    PyRef() noexcept = default;
    // Takes over a new reference (may be null, e.g. when a C-API call failed).
    explicit PyRef(PyObject* owned) noexcept : object_(owned) {}
    // Adds a reference to a borrowed object.
    static PyRef borrow(PyObject* borrowed) noexcept {
        Py_XINCREF(borrowed);
        return PyRef(borrowed);
    }

    PyRef(const PyRef&) = delete;
    PyRef& operator=(const PyRef&) = delete;
    PyRef(PyRef&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
    PyRef& operator=(PyRef&& other) noexcept {
        if (this != &other) {
            Py_XDECREF(object_);
            object_ = std::exchange(other.object_, nullptr);
        }
        return *this;
    }
    ~PyRef() { Py_XDECREF(object_); }

    PyObject* get() const noexcept { return object_; }
    // Gives the reference to the caller (e.g. as a function's return value).
    PyObject* release() noexcept { return std::exchange(object_, nullptr); }
    explicit operator bool() const noexcept { return object_ != nullptr; }

private:
    PyObject* object_ = nullptr;
};

}  // namespace zelkor::python
