/*
 * Fills a binding's parameter slots from vectorcall arguments and converts scalar slots to C++
 * integers or doubles, signalling every failure by leaving a Python exception set and returning
 * false. bind_arguments runs first: it places positional and then keyword arguments by name and
 * checks the required ones. Callers then pass single slots to convert_integer or convert_real.
 * Both converters route TypeErrors through prefix_type_error so the message names the argument,
 * while OverflowErrors pass through as raised.
 */
#include "lib/args.hpp"

#include <limits>

#include "lib/pyref.hpp"

namespace veva::py {

namespace {

// Re-raises the pending TypeError as "argument '<name>': <message>".
void prefix_type_error(const char* name) {
    // Only TypeErrors are rewritten; an OverflowError or any other pending exception stays as
    // raised. For example, PyNumber_Index on 1.5 raises "'float' object cannot be interpreted as
    // an integer", which becomes "argument 'periods': 'float' object cannot be interpreted as an
    // integer".
    if (!PyErr_ExceptionMatches(PyExc_TypeError)) return;
    PyObject *type, *value, *traceback;
    // Fetching clears the indicator and hands back owned references, and normalizing makes value
    // an exception instance whose str() is the message. The original traceback is dropped.
    PyErr_Fetch(&type, &value, &traceback);
    PyErr_NormalizeException(&type, &value, &traceback);
    Ref text(value ? PyObject_Str(value) : nullptr);
    Py_XDECREF(type);
    Py_XDECREF(value);
    Py_XDECREF(traceback);
    if (text) PyErr_Format(PyExc_TypeError, "argument '%s': %U", name, text.get());
    else PyErr_Format(PyExc_TypeError, "argument '%s': conversion failed", name);
}

// A linear scan returns the position of the first matching name, or -1 when none matches.
int keyword_index(std::span<const char* const> names, PyObject* key) {
    for (std::size_t k = 0; k < names.size(); ++k)
        if (PyUnicode_CompareWithASCIIString(key, names[k]) == 0) return static_cast<int>(k);
    return -1;
}

}  // namespace

bool bind_arguments(const char* function, std::span<const char* const> names, std::size_t required,
                    PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames, PyObject** out) {
    const auto capacity = static_cast<Py_ssize_t>(names.size());
    const Py_ssize_t positional = PyVectorcall_NARGS(nargs);
    if (positional > capacity) {
        PyErr_Format(PyExc_TypeError, "%s() takes at most %zd argument%s (%zd given)", function, capacity,
                     capacity == 1 ? "" : "s", positional);
        return false;
    }
    // Precondition: out has one slot per name. For example, with names {r, input, periods} and the
    // call f(a, b, periods=5), positional is 2 and out starts as {a, b, null}; the keyword loop
    // then fills out[2] from args[2].
    for (Py_ssize_t k = 0; k < capacity; ++k) out[k] = k < positional ? args[k] : nullptr;
    if (kwnames) {
        const Py_ssize_t keywords = PyTuple_GET_SIZE(kwnames);
        for (Py_ssize_t k = 0; k < keywords; ++k) {
            PyObject* key = PyTuple_GET_ITEM(kwnames, k);
            const int index = keyword_index(names, key);
            if (index < 0) {
                PyErr_Format(PyExc_TypeError, "'%U' is an invalid keyword argument for %s()", key, function);
                return false;
            }
            // A filled slot means the name is already bound, by position or by an earlier keyword,
            // so the second value is rejected rather than overwriting the first.
            if (out[index]) {
                PyErr_Format(PyExc_TypeError, "argument for %s() given by name ('%s') and position (%d)", function,
                             names[index], index + 1);
                return false;
            }
            out[index] = args[positional + k];
        }
    }
    // Only the first `required` names are checked; later slots may stay null to mean absent.
    for (std::size_t k = 0; k < required; ++k) {
        if (!out[k]) {
            PyErr_Format(PyExc_TypeError, "%s() missing required argument '%s' (pos %zu)", function, names[k], k + 1);
            return false;
        }
    }
    return true;
}

template <std::integral T>
bool convert_integer(PyObject* obj, const char* name, T& out) {
    Ref index(PyNumber_Index(obj));
    if (!index) {
        prefix_type_error(name);
        return false;
    }
    if constexpr (std::is_signed_v<T>) {
        const long long value = PyLong_AsLongLong(index.get());
        // -1 is a valid result, so only a set error means failure. Ints beyond the range of long
        // long make PyLong_AsLongLong raise its own OverflowError, which is not prefixed.
        if (value == -1 && PyErr_Occurred()) return false;
        if (value > std::numeric_limits<T>::max()) {
            PyErr_SetString(PyExc_OverflowError, "signed integer is greater than maximum");
            return false;
        }
        if (value < std::numeric_limits<T>::min()) {
            PyErr_SetString(PyExc_OverflowError, "signed integer is less than minimum");
            return false;
        }
        out = static_cast<T>(value);
    } else {
        const unsigned long long value = PyLong_AsUnsignedLongLong(index.get());
        // Negative ints make PyLong_AsUnsignedLongLong raise OverflowError, so -1 is rejected
        // here. For uint32_t, 4294967296 passes this step but fails the range check below.
        if (value == static_cast<unsigned long long>(-1) && PyErr_Occurred()) return false;
        if (value > std::numeric_limits<T>::max()) {
            PyErr_SetString(PyExc_OverflowError, "unsigned integer is greater than maximum");
            return false;
        }
        out = static_cast<T>(value);
    }
    return true;
}

// The template body is defined only here, so other files can use only these three types; any other
// T fails at link time.
template bool convert_integer<std::int32_t>(PyObject*, const char*, std::int32_t&);
template bool convert_integer<std::uint32_t>(PyObject*, const char*, std::uint32_t&);
template bool convert_integer<std::uint64_t>(PyObject*, const char*, std::uint64_t&);

bool convert_real(PyObject* obj, const char* name, double& out) {
    if (PyFloat_CheckExact(obj)) {
        out = PyFloat_AS_DOUBLE(obj);
        return true;
    }
    const double value = PyFloat_AsDouble(obj);
    // -1.0 is a legitimate value, so the error indicator decides. Ints too large for a double
    // raise OverflowError, which prefix_type_error leaves unchanged.
    if (value == -1.0 && PyErr_Occurred()) {
        prefix_type_error(name);
        return false;
    }
    out = value;
    return true;
}

}  // namespace veva::py
