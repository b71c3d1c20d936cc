#pragma once
// The process-wide context cell: one Context behind a sequence lock. A snapshot never waits for
// more than a writer's few stores and never sees a context that no set_ctx stored; set_ctx never
// waits and fails only when another set_ctx is storing at that instant.
#include <Python.h>

#include <cstdint>
#include <optional>

#include "veva/context.hpp"

namespace veva::py {

struct ContextUpdate {
    std::optional<std::int32_t> start;
    std::optional<std::int32_t> end;
    std::optional<std::uint32_t> groups;
    std::optional<std::uint64_t> flags;
};

// Stores every given field at once; false when another writer holds the cell (nothing changed).
bool try_update_context(const ContextUpdate& update);

// A copy of the current context, after which the debug record "current <context>" is emitted.
// Nothing, with the exception set, when an exception that must reach the caller (such as
// KeyboardInterrupt from a signal handler that ran during the logging) is pending then.
std::optional<Context> snapshot();

// `set_ctx(start=None, end=None, groups=None, flags=None)`.
PyObject* set_ctx(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);

}  // namespace veva::py
