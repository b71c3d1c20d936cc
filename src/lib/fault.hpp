#pragma once
// The internal-fault exception: raised for violated internal preconditions. It derives from
// BaseException so that ordinary `except Exception` handlers let it pass.
#include <Python.h>

namespace veva::py {

// Creates the class once per process; false with a Python error set on failure.
bool init_internal_fault();

// The internal-fault class (borrowed), or nullptr before init_internal_fault.
PyObject* internal_fault_type();

// Sets the internal-fault exception with `text`; returns nullptr for convenience.
PyObject* raise_internal_fault(const char* text);

}  // namespace veva::py
