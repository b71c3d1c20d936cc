#define PY_SSIZE_T_CLEAN
#include "lib/log_bridge.hpp"

#include <atomic>
#include <string>

#include "lib/fault.hpp"
#include "lib/pyref.hpp"

namespace veva::py {

namespace {

std::atomic<int> max_level{0};               // 0: nothing passes
std::atomic<PyObject*> get_logger{nullptr};  // logging.getLogger, kept for the life of the process

// Python loggers by target: a list that only grows at its head and whose entries are never
// freed, so a lookup takes no lock (and a fork can never copy a held one).
struct CachedLogger {
    std::string target;
    PyObject* logger;  // strong reference, kept for the life of the process
    CachedLogger* next;
};

std::atomic<CachedLogger*> cached_loggers{nullptr};

PyObject* find_cached(CachedLogger* entry, std::string_view target) {
    for (; entry; entry = entry->next)
        if (entry->target == target) return entry->logger;
    return nullptr;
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
    CachedLogger* head = cached_loggers.load(std::memory_order_acquire);
    if (PyObject* logger = find_cached(head, target)) return logger;
    const std::string name = python_logger_name(target);
    Ref logger(PyObject_CallFunction(get_logger.load(std::memory_order_acquire), "s#", name.data(),
                                     static_cast<Py_ssize_t>(name.size())));
    if (!logger) return nullptr;
    auto* entry = new CachedLogger{std::string(target), logger.get(), head};
    while (!cached_loggers.compare_exchange_weak(entry->next, entry, std::memory_order_acq_rel)) {
        if (PyObject* raced = find_cached(entry->next, target)) {  // another thread added it meanwhile
            delete entry;
            return raced;
        }
    }
    return logger.release();
}

// The level check and, when the logger admits the level, the record itself. Errors are left set.
void emit(LogLevel level, std::string_view target, std::string_view message) {
    PyObject* logger = logger_for(target);
    if (!logger) return;
    static PyObject* is_enabled_for = PyUnicode_InternFromString("isEnabledFor");
    if (!is_enabled_for) return;
    Ref py_level(PyLong_FromLong(static_cast<long>(level)));
    if (!py_level) return;
    PyObject* call_args[] = {logger, py_level.get()};
    Ref enabled(PyObject_VectorcallMethod(is_enabled_for, call_args, 2, nullptr));
    if (!enabled || PyObject_IsTrue(enabled.get()) != 1) return;
    Ref name(PyObject_GetAttrString(logger, "name"));
    if (!name) return;
    Ref record(PyObject_CallMethod(logger, "makeRecord", "OOsis#()O", name.get(), py_level.get(), "veva", 0,
                                   message.data(), static_cast<Py_ssize_t>(message.size()), Py_None));
    if (record) Ref handled(PyObject_CallMethod(logger, "handle", "O", record.get()));
}

}  // namespace

// No lock of ours is held while Python runs: the import may give the interpreter away, and a
// thread waiting for such a lock while attached would deadlock with it. Racing installs each
// look up getLogger; the first to publish it wins.
bool install_log_bridge() {
    if (get_logger.load(std::memory_order_acquire)) return true;
    Ref logging(PyImport_ImportModule("logging"));
    if (!logging) {
        PyErr_Clear();
        raise_internal_fault("failed to install the logging bridge: the logging module cannot be imported");
        return false;
    }
    PyObject* function = PyObject_GetAttrString(logging.get(), "getLogger");
    if (!function) {
        PyErr_Clear();
        raise_internal_fault("failed to install the logging bridge: logging.getLogger is missing");
        return false;
    }
    PyObject* expected = nullptr;
    if (!get_logger.compare_exchange_strong(expected, function, std::memory_order_acq_rel)) Py_DECREF(function);
    max_level.store(static_cast<int>(LogLevel::Debug), std::memory_order_release);
    return true;
}

bool log_admits(LogLevel level) {
    const int admitted = max_level.load(std::memory_order_acquire);
    return admitted != 0 && static_cast<int>(level) >= admitted;
}

bool log_record(LogLevel level, std::string_view target, std::string_view message) {
    if (!log_admits(level)) return true;
    // Logging must never turn a call into a failure: an Exception raised by the logging code is
    // dropped and an exception already in flight is kept. Anything else (KeyboardInterrupt from a
    // signal handler that ran meanwhile, SystemExit) is the caller's and must reach it.
    PyObject *type, *value, *traceback;
    PyErr_Fetch(&type, &value, &traceback);
    emit(level, target, message);
    if (PyErr_Occurred() && !PyErr_ExceptionMatches(PyExc_Exception)) {
        Py_XDECREF(type);
        Py_XDECREF(value);
        Py_XDECREF(traceback);
        return false;
    }
    PyErr_Clear();
    PyErr_Restore(type, value, traceback);
    return true;
}

}  // namespace veva::py
