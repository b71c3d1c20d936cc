/*
 * Keeps the process-wide internal-fault class in one atomic slot: init_internal_fault creates and
 * publishes it once, and raise_internal_fault reads it without a lock, falling back to SystemError
 * when called before init.
 */
#include "lib/fault.hpp"

#include <atomic>

namespace veva::py {

namespace {
std::atomic<PyObject*> fault_type{nullptr};
}

bool init_internal_fault() {
    if (fault_type.load(std::memory_order_acquire)) return true;
    PyObject* type = PyErr_NewExceptionWithDoc(
        "_veva.InternalFault", "A violated internal precondition of a veva call; the module stays usable.",
        PyExc_BaseException, nullptr);
    if (!type) return false;
    // A thread that loses the compare-exchange drops its own class, so every caller sees the first
    // one published.
    PyObject* expected = nullptr;
    // Module imports are serialised, but keep a racing second creation harmless.
    if (!fault_type.compare_exchange_strong(expected, type)) Py_DECREF(type);
    return true;
}

PyObject* internal_fault_type() { return fault_type.load(std::memory_order_acquire); }

PyObject* raise_internal_fault(const char* text) {
    PyObject* type = fault_type.load(std::memory_order_acquire);
    PyErr_SetString(type ? type : PyExc_SystemError, text);
    return nullptr;
}

}  // namespace veva::py
