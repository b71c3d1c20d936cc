// The two modules of the shared library, both multi-phase: `_veva`, the flat face (its exec step
// installs the logging bridge and adds set_ctx and the computing functions in the order of the
// function table), and `veva._native`, the array face the package `veva` loads from this file.
#include <Python.h>
#include <numpy/ndarrayobject.h>

#include "lib/face.hpp"
#include "lib/fault.hpp"
#include "lib/function_table.hpp"
#include "lib/log_bridge.hpp"
#include "lib/long_panel.hpp"
#include "veva/lane_blocks.hpp"
#include "veva/pool.hpp"

namespace veva::py {
namespace {

// Each table entry becomes a module attribute, and the first failure stops the loop and returns
// -1.
int add_functions(PyObject* module, PyMethodDef* defs) {
    // The table ends at the first entry whose name is null.
    for (PyMethodDef* def = defs; def->ml_name; ++def) {
        // With no self and no module, the function is bound to neither.
        PyObject* function = PyCFunction_NewEx(def, nullptr, nullptr);
        if (!function) return -1;
        // PyModule_AddObjectRef takes its own reference, so this one is dropped whether or not
        // adding succeeded.
        const int status = PyModule_AddObjectRef(module, def->ml_name, function);
        Py_DECREF(function);
        if (status < 0) return -1;
    }
    return 0;
}

int exec_flat_face(PyObject* module) {
    return firewall_status([&] {
        // The NumPy C API must be imported before any PyArray call. The fault type is set up
        // before the bridge, because install_log_bridge reports failure with that exception.
        if (PyArray_ImportNumPyAPI() < 0) return -1;
        if (!init_internal_fault()) return -1;
        if (!install_log_bridge()) return -1;
        return add_functions(module, flat_face_methods());
    });
}

PyObject* set_num_threads(PyObject*, PyObject* arg) {
    return firewall([&]() -> PyObject* {
        const Py_ssize_t n = PyNumber_AsSsize_t(arg, PyExc_OverflowError);
        if (n == -1 && PyErr_Occurred()) return nullptr;
        // Counts outside [1, 4096], such as 0 or 5000, raise ValueError. A conversion failure has
        // already returned with its own error.
        if (n < 1 || n > 4096) {
            PyErr_Format(PyExc_ValueError, "veva.set_num_threads: n must be within [1, 4096], got %zd", n);
            return nullptr;
        }
        set_pool_size(static_cast<std::size_t>(n));
        Py_RETURN_NONE;
    });
}

PyObject* get_num_threads(PyObject*, PyObject*) {
    return firewall([&] { return PyLong_FromSize_t(pool_size()); });
}

// The lane widths in bytes (0: series alone) the blocks take: for float64 running sums and
// recurrences, then for float32's.
PyObject* lane_widths(PyObject*, PyObject*) {
    return firewall([&] {
        // bytes stays 0 unless with_lane_width invokes the callback, whose template argument
        // carries the chosen width.
        auto width = [](auto element, auto work) -> long {
            long bytes = 0;
            with_lane_width<decltype(element), decltype(work)::value>([&]<std::size_t Bytes>() { bytes = Bytes; });
            return bytes;
        };
        using Sums = std::integral_constant<LaneWork, LaneWork::RunningSums>;
        using Recurrence = std::integral_constant<LaneWork, LaneWork::Recurrence>;
        // Four C longs, in the order float64 sums, float64 recurrence, float32 sums, float32
        // recurrence.
        return Py_BuildValue("(llll)", width(0.0, Sums{}), width(0.0, Recurrence{}), width(0.0f, Sums{}),
                             width(0.0f, Recurrence{}));
    });
}

// METH_FASTCALL functions are cast through void (*)() to PyCFunction; the flag tells Python their
// real signature. The "\n--\n\n" in each docstring splits off a text signature that inspect can
// read.
PyMethodDef native_methods[] = {
    {"set_num_threads", &set_num_threads, METH_O,
     "set_num_threads(n)\n--\n\nRuns every later call's work on n threads: the calling thread and n - 1 pool workers."},
    {"get_num_threads", &get_num_threads, METH_NOARGS,
     "get_num_threads()\n--\n\nThe number of threads a call's work runs on (the calling thread included)."},
    {"_lane_widths", &lane_widths, METH_NOARGS,
     "_lane_widths()\n--\n\nThe lane widths in bytes (0: none) for float64 running sums and recurrences, then "
     "float32's (VEVA_LANES=auto|sse|scalar limits them)."},
    {"_set_normalizer", &face::set_normalizer, METH_O,
     "_set_normalizer(function)\n--\n\nInstalls the function that prepares arguments the native call does not take."},
    {"_long_layout", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(&long_panel::layout)), METH_FASTCALL,
     "_long_layout(instrument, time, calendar)\n--\n\nA long panel's rows as a wide panel: (places or None, "
     "instruments, length, rows, layout, duplicate)."},
    {"_long_codes", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(&long_panel::codes)), METH_FASTCALL,
     "_long_codes(keys, missing)\n--\n\nCodes of int64 keys in their increasing order (-1 where missing is true) "
     "and the first row of each code; objects by their identities (None where nearly all differ)."},
    {"_long_scatter", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(&long_panel::scatter)),
     METH_FASTCALL,
     "_long_scatter(values, places, instruments, length, fill)\n--\n\nRows of values laid out as a wide panel."},
    {"_long_gather", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(&long_panel::gather)), METH_FASTCALL,
     "_long_gather(wide, places, fill, out=None)\n--\n\nA wide panel's cells taken back to the rows, into out when "
     "given."},
    {"_stream_call", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(&face::stream_call)), METH_FASTCALL,
     "_stream_call(function, states, position, bars, size_only, args, kwargs)\n--\n\nA call of function whose "
     "rolling driver continues the stream states given: (result, state size, window, refused, time_first)."},
    {"_long_transpose", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(&long_panel::transpose)),
     METH_FASTCALL,
     "_long_transpose(panels, out=None)\n--\n\nThe last two axes swapped, in C order (rows by time as a wide panel "
     "and back), into out when given."},
    {nullptr, nullptr, 0, nullptr},
};

// The array face exposes the InternalFault type, then the native table, then the functions from
// array_face_methods().
int exec_array_face(PyObject* module) {
    return firewall_status([&] {
        if (PyArray_ImportNumPyAPI() < 0) return -1;
        if (!init_internal_fault()) return -1;
        if (PyModule_AddObjectRef(module, "InternalFault", internal_fault_type()) < 0) return -1;
        if (add_functions(module, native_methods) < 0) return -1;
        return add_functions(module, array_face_methods());
    });
}

// The Py_mod_gil slot is listed only when the Python headers define it.
PyModuleDef_Slot flat_slots[] = {
    {Py_mod_exec, reinterpret_cast<void*>(&exec_flat_face)},
#ifdef Py_MOD_GIL_NOT_USED
    {Py_mod_gil, Py_MOD_GIL_NOT_USED},
#endif
    {0, nullptr},
};

PyModuleDef_Slot array_slots[] = {
    {Py_mod_exec, reinterpret_cast<void*>(&exec_array_face)},
#ifdef Py_MOD_GIL_NOT_USED
    {Py_mod_gil, Py_MOD_GIL_NOT_USED},
#endif
    {0, nullptr},
};

// An m_size of 0 means the module keeps no per-module state; the slots make initialisation
// multi-phase.
PyModuleDef flat_module = {
    PyModuleDef_HEAD_INIT, "_veva", "", 0, nullptr, flat_slots, nullptr, nullptr, nullptr,
};

PyModuleDef array_module = {
    PyModuleDef_HEAD_INIT, "veva._native", "The array face's native functions.", 0, nullptr, array_slots,
    nullptr, nullptr, nullptr,
};

}  // namespace
}  // namespace veva::py

// Each init name must match the last part of its module's name, `_veva` and `_native`.
PyMODINIT_FUNC PyInit__veva() { return PyModuleDef_Init(&veva::py::flat_module); }
PyMODINIT_FUNC PyInit__native() { return PyModuleDef_Init(&veva::py::array_module); }
