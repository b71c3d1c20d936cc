#define PY_SSIZE_T_CLEAN
#include "lib/log_bridge.hpp"

#include <atomic>
#include <string>

#include "lib/fault.hpp"
#include "lib/pyref.hpp"

namespace veva::py {

namespace {

std::atomic<int> max_level{0};  // 0: nothing passes

// What the bridge keeps of `logging`, for the life of the process; published once, complete.
struct Bridge {
    PyObject* get_logger;      // logging.getLogger
    PyObject* logger_class;    // logging.Logger
    PyObject* is_enabled_for;  // the function Logger.isEnabledFor, as logging defines it
    PyObject* names[3];        // "isEnabledFor", "disabled", "_cache", interned
};
std::atomic<Bridge*> bridge{nullptr};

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
    Ref logger(PyObject_CallFunction(bridge.load(std::memory_order_acquire)->get_logger, "s#", name.data(),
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

// A new reference to dict[key], or nullptr (no error set) when absent or unreadable.
PyObject* item(PyObject* dict, PyObject* key) {
#if PY_VERSION_HEX >= 0x030D0000
    PyObject* value = nullptr;
    if (PyDict_GetItemRef(dict, key, &value) < 0) PyErr_Clear();
    return value;
#else
    PyObject* value = PyDict_GetItemWithError(dict, key);
    if (!value) PyErr_Clear();
    Py_XINCREF(value);
    return value;
#endif
}

PyObject* type_dict(PyObject* type) {
#if PY_VERSION_HEX >= 0x030C0000
    return PyType_GetDict(reinterpret_cast<PyTypeObject*>(type));
#else
    PyObject* dict = reinterpret_cast<PyTypeObject*>(type)->tp_dict;
    Py_XINCREF(dict);
    return dict;
#endif
}

// What logger.isEnabledFor(level) answers, read from the logger's own cache of answers (which
// logging clears on every setLevel or logging.disable), without running Python code: 1 or 0,
// or -1 when that cannot be told so (another logger class, an overridden method, no answer
// cached yet) and the method must be called.
int cached_answer(const Bridge& b, PyObject* logger, PyObject* level) {
    if (reinterpret_cast<PyObject*>(Py_TYPE(logger)) != b.logger_class) return -1;
    Ref methods(type_dict(b.logger_class));
    Ref method(methods ? item(methods.get(), b.names[0]) : nullptr);
    if (method.get() != b.is_enabled_for) return -1;
    Ref attributes(PyObject_GenericGetDict(logger, nullptr));
    if (!attributes) {
        PyErr_Clear();
        return -1;
    }
    if (Ref own(item(attributes.get(), b.names[0])); own) return -1;
    Ref disabled(item(attributes.get(), b.names[1]));
    if (disabled.get() == Py_True) return 0;
    if (disabled.get() != Py_False) return -1;
    Ref cache(item(attributes.get(), b.names[2]));
    if (!cache || !PyDict_CheckExact(cache.get())) return -1;
    Ref answer(item(cache.get(), level));
    if (answer.get() == Py_True) return 1;
    if (answer.get() == Py_False) return 0;
    return -1;
}

// The level check and, when the logger admits the level, the record itself. Errors are left set.
void emit(LogLevel level, std::string_view target, std::string_view message) {
    PyObject* logger = logger_for(target);
    if (!logger) return;
    const Bridge& b = *bridge.load(std::memory_order_acquire);
    Ref py_level(PyLong_FromLong(static_cast<long>(level)));
    if (!py_level) return;
    int enabled = cached_answer(b, logger, py_level.get());
    if (enabled < 0) {
        PyObject* call_args[] = {logger, py_level.get()};
        Ref answer(PyObject_VectorcallMethod(b.names[0], call_args, 2, nullptr));
        enabled = answer ? PyObject_IsTrue(answer.get()) : -1;
    }
    if (enabled != 1) return;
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
    if (bridge.load(std::memory_order_acquire)) return true;
    Ref logging(PyImport_ImportModule("logging"));
    if (!logging) {
        PyErr_Clear();
        raise_internal_fault("failed to install the logging bridge: the logging module cannot be imported");
        return false;
    }
    Ref get_logger(PyObject_GetAttrString(logging.get(), "getLogger"));
    Ref logger_class(get_logger ? PyObject_GetAttrString(logging.get(), "Logger") : nullptr);
    Ref methods(logger_class && PyType_Check(logger_class.get()) ? type_dict(logger_class.get()) : nullptr);
    Ref names[3] = {Ref(PyUnicode_InternFromString("isEnabledFor")), Ref(PyUnicode_InternFromString("disabled")),
                    Ref(PyUnicode_InternFromString("_cache"))};
    Ref is_enabled_for(methods && names[0] ? item(methods.get(), names[0].get()) : nullptr);
    if (!is_enabled_for || !names[1] || !names[2]) {
        PyErr_Clear();
        raise_internal_fault("failed to install the logging bridge: logging.getLogger or logging.Logger is missing");
        return false;
    }
    auto* installed = new Bridge{get_logger.release(), logger_class.release(), is_enabled_for.release(),
                                 {names[0].release(), names[1].release(), names[2].release()}};
    Bridge* expected = nullptr;
    if (!bridge.compare_exchange_strong(expected, installed, std::memory_order_acq_rel)) {
        // Another thread installed it meanwhile; ours is dropped.
        for (PyObject* object : {installed->get_logger, installed->logger_class, installed->is_enabled_for,
                                 installed->names[0], installed->names[1], installed->names[2]})
            Py_DECREF(object);
        delete installed;
    }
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
