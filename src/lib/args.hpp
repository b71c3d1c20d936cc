#pragma once
// Binding of positional/keyword arguments and conversion of scalar arguments.
#include <Python.h>

#include <concepts>
#include <cstdint>
#include <optional>
#include <span>

namespace veva::py {

// Binds args/kwnames (vectorcall form) to `names`: out[k] receives a borrowed reference or
// nullptr when absent. The first `required` names must be present. On failure a TypeError
// naming `function` is set and false returned.
bool bind_arguments(const char* function, std::span<const char* const> names, std::size_t required,
                    PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames, PyObject** out);

// Integer through the index protocol (ints, bools, integer-like objects; not floats), checked
// against the range of T. TypeError "argument '<name>': ..." or OverflowError on failure.
template <std::integral T>
bool convert_integer(PyObject* obj, const char* name, T& out);

template <std::integral T>
bool convert_integer(PyObject* obj, const char* name, std::optional<T>& out) {
    T value{};
    if (!convert_integer(obj, name, value)) return false;
    out = value;
    return true;
}

// A count parameter: unsigned 64-bit.
inline bool convert_count(PyObject* obj, const char* name, std::uint64_t& out) {
    return convert_integer(obj, name, out);
}

// A real parameter: anything Python's float conversion takes.
bool convert_real(PyObject* obj, const char* name, double& out);

}  // namespace veva::py
