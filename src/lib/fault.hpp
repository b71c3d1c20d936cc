#pragma once
// The internal-fault exception: raised for violated internal preconditions. It derives from
// BaseException so that ordinary `except Exception` handlers let it pass.
//
// The firewall: every entry point from the interpreter runs its body through `firewall`, so that
// no C++ exception ever unwinds into the interpreter (which would abort the process).
#include <Python.h>

#include <exception>
#include <new>

namespace veva::py {

// Creates the class once per process; false with a Python error set on failure.
bool init_internal_fault();

// The internal-fault class (borrowed), or nullptr before init_internal_fault.
PyObject* internal_fault_type();

// Sets the internal-fault exception with `text`; returns nullptr for convenience.
PyObject* raise_internal_fault(const char* text);

// Runs `body` (returning a new reference, or nullptr with an exception set) and turns any C++
// exception escaping it into MemoryError (std::bad_alloc) or the internal fault. The body's own
// RAII (borrows, references, a released interpreter) has been unwound by then.
template <class Body>
PyObject* firewall(Body&& body) noexcept {
    try {
        return body();
    } catch (const std::bad_alloc&) {
        return PyErr_NoMemory();
    } catch (const std::exception& error) {
        return raise_internal_fault(error.what());
    } catch (...) {
        return raise_internal_fault("unknown internal failure");
    }
}

// The same for bodies that report failure as -1 (module exec steps).
template <class Body>
int firewall_status(Body&& body) noexcept {
    try {
        return body();
    } catch (const std::bad_alloc&) {
        PyErr_NoMemory();
    } catch (const std::exception& error) {
        raise_internal_fault(error.what());
    } catch (...) {
        raise_internal_fault("unknown internal failure");
    }
    return -1;
}

}  // namespace veva::py
