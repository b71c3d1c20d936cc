#pragma once
// The process-wide context cell: one Context behind a reader-writer lock that both sides only
// ever try to take, so neither a snapshot nor set_ctx can block.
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

// Stores every given field at once; false when the cell is busy (nothing changed then).
bool try_update_context(const ContextUpdate& update);

// A copy of the current context (the all-zero default when a writer holds the cell at this
// instant), after which the debug record "current <context>" is emitted.
Context snapshot();

// `set_ctx(start=None, end=None, groups=None, flags=None)`.
PyObject* set_ctx(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);

}  // namespace veva::py
