/*
 * Holds one owned Python reference and drops it when destroyed; moves hand ownership over, and
 * copies are refused.
 */
#pragma once
// Owned reference to a Python object, released on every path.
#include <Python.h>

#include <utility>

namespace veva::py {

class Ref {
public:
    Ref() = default;
    explicit Ref(PyObject* owned) : obj_(owned) {}
    Ref(const Ref&) = delete;
    Ref& operator=(const Ref&) = delete;
    Ref(Ref&& other) noexcept : obj_(std::exchange(other.obj_, nullptr)) {}
    Ref& operator=(Ref&& other) noexcept {
        // Swapping hands the old object to `other`, whose destructor then drops it.
        std::swap(obj_, other.obj_);
        return *this;
    }
    ~Ref() { Py_XDECREF(obj_); }

    PyObject* get() const { return obj_; }
    // The caller takes over the reference; nothing is decremented.
    PyObject* release() { return std::exchange(obj_, nullptr); }
    explicit operator bool() const { return obj_ != nullptr; }

private:
    PyObject* obj_ = nullptr;
};

}  // namespace veva::py
