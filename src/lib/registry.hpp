#pragma once
// Computing functions register themselves from their binding files; the module adds every
// registered one in the fixed order of its function table.
#include <Python.h>

#include <string_view>

namespace veva::py {

using FastFunction = PyObject* (*)(PyObject*, PyObject* const*, Py_ssize_t, PyObject*);

struct Registration {
    // `doc` is "signature\n--\n\ndocstring", from which Python derives both.
    Registration(const char* name, FastFunction function, const char* doc);
};

// The definition registered under `name`, or nullptr.
PyMethodDef* find_function(std::string_view name);

}  // namespace veva::py
