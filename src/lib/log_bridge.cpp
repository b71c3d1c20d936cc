#define PY_SSIZE_T_CLEAN
#include "lib/log_bridge.hpp"

#include <atomic>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "lib/fault.hpp"
#include "lib/pyref.hpp"

namespace veva::py {

namespace {

std::atomic<int> max_level{0};  // 0: nothing passes
std::mutex install_mutex;
PyObject* get_logger = nullptr;  // logging.getLogger, kept for the life of the process

// Python loggers by target. Lookups never call into Python while holding the mutex, so a
// thread that waits for the interpreter never blocks one that holds it.
struct LoggerCache {
    std::mutex mutex;
    std::vector<std::pair<std::string, PyObject*>> loggers;

    PyObject* find(std::string_view target) {
        std::lock_guard lock(mutex);
        for (auto& [name, logger] : loggers)
            if (name == target) return logger;
        return nullptr;
    }
    PyObject* insert(std::string_view target, PyObject* logger) {
        std::lock_guard lock(mutex);
        for (auto& [name, existing] : loggers)
            if (name == target) {
                Py_DECREF(logger);
                return existing;
            }
        loggers.emplace_back(std::string(target), logger);
        return logger;
    }
};

LoggerCache& logger_cache() {
    static auto* cache = new LoggerCache;  // lives as long as the process
    return *cache;
}

std::string python_logger_name(std::string_view target) {
    std::string name;
    for (std::size_t i = 0; i < target.size(); ++i) {
        if (target.compare(i, 2, "::") == 0) {
            name += '.';
            ++i;
        } else {
            name += target[i];
        }
    }
    return name;
}

PyObject* logger_for(std::string_view target) {
    if (PyObject* logger = logger_cache().find(target)) return logger;
    const std::string name = python_logger_name(target);
    PyObject* logger = PyObject_CallFunction(get_logger, "s#", name.data(), static_cast<Py_ssize_t>(name.size()));
    if (!logger) return nullptr;
    return logger_cache().insert(target, logger);
}

}  // namespace

bool install_log_bridge() {
    std::lock_guard lock(install_mutex);
    if (get_logger) return true;
    Ref logging(PyImport_ImportModule("logging"));
    if (!logging) {
        PyErr_Clear();
        raise_internal_fault("failed to install the logging bridge: the logging module cannot be imported");
        return false;
    }
    get_logger = PyObject_GetAttrString(logging.get(), "getLogger");
    if (!get_logger) {
        PyErr_Clear();
        raise_internal_fault("failed to install the logging bridge: logging.getLogger is missing");
        return false;
    }
    max_level.store(static_cast<int>(LogLevel::Debug), std::memory_order_release);
    return true;
}

bool log_admits(LogLevel level) {
    const int admitted = max_level.load(std::memory_order_acquire);
    return admitted != 0 && static_cast<int>(level) >= admitted;
}

void log_record(LogLevel level, std::string_view target, std::string_view message) {
    if (!log_admits(level)) return;
    // Logging must never turn a call into a failure: any error here is dropped, and an
    // exception already in flight is kept.
    PyObject *type, *value, *traceback;
    PyErr_Fetch(&type, &value, &traceback);
    if (PyObject* logger = logger_for(target)) {
        static PyObject* is_enabled_for = PyUnicode_InternFromString("isEnabledFor");
        Ref py_level(PyLong_FromLong(static_cast<long>(level)));
        PyObject* call_args[] = {logger, py_level.get()};
        Ref enabled(py_level && is_enabled_for
                        ? PyObject_VectorcallMethod(is_enabled_for, call_args, 2,
                                                    nullptr)
                        : nullptr);
        if (enabled && PyObject_IsTrue(enabled.get()) == 1) {
            Ref name(PyObject_GetAttrString(logger, "name"));
            Ref record(name ? PyObject_CallMethod(logger, "makeRecord", "OOsis#()O", name.get(), py_level.get(),
                                                  "veva", 0, message.data(),
                                                  static_cast<Py_ssize_t>(message.size()), Py_None)
                            : nullptr);
            if (record) Ref handled(PyObject_CallMethod(logger, "handle", "O", record.get()));
        }
    }
    PyErr_Clear();
    PyErr_Restore(type, value, traceback);
}

}  // namespace veva::py
