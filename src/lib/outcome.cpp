/*
 * Turns a kernel run's Outcome into the call's result: None on success, otherwise nullptr with
 * ValueError, MemoryError or an internal fault set.
 */
#include "lib/patterns.hpp"

namespace veva::py {

PyObject* value_error(const char* text) {
    PyErr_SetString(PyExc_ValueError, text);
    return nullptr;
}

PyObject* raise_outcome(const Outcome& outcome) {
    switch (outcome.kind) {
        case Outcome::Kind::Ok:
            Py_RETURN_NONE;
        case Outcome::Kind::ValueError:
            return value_error(outcome.text.c_str());
        case Outcome::Kind::NoMemory:
            return PyErr_NoMemory();
        case Outcome::Kind::Fault:
            break;
    }
    // Fault, and any unlisted kind, raise the internal fault with the outcome's text.
    return raise_internal_fault(outcome.text.c_str());
}

}  // namespace veva::py
