#pragma once
// The method tables generated from the function table (function_table.cpp in the build tree):
// the flat face's functions in its registration order, and the array face's.
#include <Python.h>

namespace veva::py {

// set_ctx among the computing functions of `_veva`, ending with a null entry.
PyMethodDef* flat_face_methods();
// The computing functions of the array face, ending with a null entry.
PyMethodDef* array_face_methods();

}  // namespace veva::py
