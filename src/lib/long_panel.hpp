#pragma once
// The array face's helpers for long panels (rows of instrument and time codes): the layout of
// the rows as a wide panel, and the copies of values into it and of results back to the rows.
#include <Python.h>

namespace veva::py::long_panel {

// _long_layout(instrument_codes, time_codes, calendar)
//   -> (places or None, instruments, length, layout, duplicate)
PyObject* layout(PyObject* self, PyObject* const* args, Py_ssize_t nargs);
// _long_codes(keys, missing) -> (codes, first rows): codes of int64 keys in their increasing
// order (int32 below 2**31 rows), -1 where the bool array `missing` (or None) is true, and the
// first row of each code. Keys in an array of objects are the objects' identities, in no
// particular order, and None comes back where nearly every row holds an object of its own.
PyObject* codes(PyObject* self, PyObject* const* args, Py_ssize_t nargs);
// _long_scatter(values, places, instruments, length, fill) -> wide ((k,) instruments, length)
PyObject* scatter(PyObject* self, PyObject* const* args, Py_ssize_t nargs);
// _long_gather(wide, places, fill[, out]) -> rows ((n,) or (n, k), Fortran order), into `out`
// when given (an array of that shape and the wide panel's type that shares no memory with it)
PyObject* gather(PyObject* self, PyObject* const* args, Py_ssize_t nargs);

// _long_transpose(panels[, out]) -> the last two axes of a (k,) rows x cols array swapped, in C
// order, into `out` when given (as for _long_gather)
PyObject* transpose(PyObject* self, PyObject* const* args, Py_ssize_t nargs);

}  // namespace veva::py::long_panel
