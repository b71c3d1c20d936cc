// The `_veva` module: multi-phase initialisation whose exec step installs the logging bridge
// and adds the functions in the order of the function table.
#include <Python.h>
#include <numpy/ndarrayobject.h>

#include <array>
#include <string_view>

#include "lib/context_cell.hpp"
#include "lib/fault.hpp"
#include "lib/log_bridge.hpp"
#include "lib/registry.hpp"

namespace veva::py {
namespace {

constexpr const char* set_ctx_doc = "set_ctx(start=None, end=None, groups=None, flags=None)\n--\n\n";

PyMethodDef set_ctx_def = {"set_ctx", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(&set_ctx)),
                           METH_FASTCALL | METH_KEYWORDS, set_ctx_doc};

// Rows 3 to 55 of the function table, in order; names whose kernels are not built yet have no
// registration and are skipped.
constexpr std::array<std::string_view, 53> remaining_functions = {
    "alpha",      "backfill",     "barslast",    "barssince", "beta",       "bins",       "cc_rank",
    "cc_zscore",  "corr",         "corr2",       "count",     "count_nans", "cov",        "cross",
    "dma",        "entropy",      "fret",        "group_rank", "group_zscore", "hhv",     "hhvbars",
    "intercept",  "kurtosis",     "llv",         "llvbars",   "longcross",  "lwma",       "ma",
    "max_drawdown", "min_max_diff", "moment",    "neutralize", "product",   "quantile",   "rank",
    "rcross",     "ref",          "regbeta",     "regresi",   "rlongcross", "scan_add",   "scan_mul",
    "sharpe",     "skewness",     "slope",       "sma",       "stddev",     "sum",        "sumbars",
    "sumif",      "var",          "weighted_delay", "zscore",
};

int add_function(PyObject* module, PyMethodDef* def) {
    PyObject* function = PyCFunction_NewEx(def, nullptr, nullptr);
    if (!function) return -1;
    const int status = PyModule_AddObjectRef(module, def->ml_name, function);
    Py_DECREF(function);
    return status;
}

int register_functions(PyObject* module) {
    for (std::string_view name : remaining_functions)
        if (PyMethodDef* def = find_function(name); def && add_function(module, def) < 0) return -1;
    return 0;
}

int exec_module(PyObject* module) {
    return firewall_status([&] {
        if (PyArray_ImportNumPyAPI() < 0) return -1;
        if (!init_internal_fault()) return -1;
        if (!install_log_bridge()) return -1;
        if (PyMethodDef* ema = find_function("ema"); ema && add_function(module, ema) < 0) return -1;
        if (add_function(module, &set_ctx_def) < 0) return -1;
        return register_functions(module);
    });
}

PyModuleDef_Slot slots[] = {
    {Py_mod_exec, reinterpret_cast<void*>(&exec_module)},
#ifdef Py_MOD_GIL_NOT_USED
    {Py_mod_gil, Py_MOD_GIL_NOT_USED},
#endif
    {0, nullptr},
};

PyModuleDef module_def = {
    PyModuleDef_HEAD_INIT, "_veva", "", 0, nullptr, slots, nullptr, nullptr, nullptr,
};

}  // namespace
}  // namespace veva::py

PyMODINIT_FUNC PyInit__veva() { return PyModuleDef_Init(&veva::py::module_def); }
