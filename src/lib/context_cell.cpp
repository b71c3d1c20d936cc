#include "lib/context_cell.hpp"

#include <pthread.h>

#include <atomic>
#include <mutex>

#include "lib/args.hpp"
#include "lib/log_bridge.hpp"

namespace veva::py {

namespace {

// State word of the lock: -1 while written, otherwise the number of readers.
class ContextCell {
public:
    bool try_write(const ContextUpdate& update) {
        int expected = 0;
        if (!state_.compare_exchange_strong(expected, -1, std::memory_order_acquire)) return false;
        if (update.start) value_.start = *update.start;
        if (update.end) value_.end = *update.end;
        if (update.groups) value_.groups = *update.groups;
        if (update.flags) value_.flags = *update.flags;
        state_.store(0, std::memory_order_release);
        return true;
    }

    // Readers never turn each other away; only a writer makes the attempt fail.
    std::optional<Context> try_read() {
        int readers = state_.load(std::memory_order_relaxed);
        do {
            if (readers < 0) return std::nullopt;
        } while (!state_.compare_exchange_weak(readers, readers + 1, std::memory_order_acquire,
                                               std::memory_order_relaxed));
        const Context copy = value_;
        state_.fetch_sub(1, std::memory_order_release);
        return copy;
    }

    // In a child after fork() only the forking thread exists: a lock held by another thread
    // of the parent at that instant would otherwise stay held forever.
    void reset_lock_after_fork() { state_.store(0, std::memory_order_relaxed); }

private:
    std::atomic<int> state_{0};
    Context value_{};
};

ContextCell* the_cell = nullptr;
std::once_flag cell_once;

ContextCell& cell() {
    std::call_once(cell_once, [] {
        the_cell = new ContextCell;  // lives until the process ends
        pthread_atfork(nullptr, nullptr, [] { the_cell->reset_lock_after_fork(); });
    });
    return *the_cell;
}

constexpr const char* log_target = "zarnik::veva_impl";

}  // namespace

bool try_update_context(const ContextUpdate& update) { return cell().try_write(update); }

Context snapshot() {
    const Context copy = cell().try_read().value_or(Context{});
    if (log_admits(LogLevel::Debug)) log_record(LogLevel::Debug, log_target, "current " + to_string(copy));
    return copy;
}

PyObject* set_ctx(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    static constexpr const char* names[] = {"start", "end", "groups", "flags"};
    PyObject* bound[4] = {};
    if (!bind_arguments("set_ctx", names, 0, args, nargs, kwnames, bound)) return nullptr;

    ContextUpdate update;
    auto present = [](PyObject* arg) { return arg != nullptr && arg != Py_None; };
    if (present(bound[0]) && !convert_integer(bound[0], names[0], update.start)) return nullptr;
    if (present(bound[1]) && !convert_integer(bound[1], names[1], update.end)) return nullptr;
    if (present(bound[2]) && !convert_integer(bound[2], names[2], update.groups)) return nullptr;
    if (present(bound[3]) && !convert_integer(bound[3], names[3], update.flags)) return nullptr;

    if (!try_update_context(update)) {
        PyErr_SetString(PyExc_ValueError, "failed to set context");
        return nullptr;
    }
    Py_RETURN_NONE;
}

}  // namespace veva::py
