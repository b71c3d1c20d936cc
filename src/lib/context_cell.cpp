#include "lib/context_cell.hpp"

#include <pthread.h>

#include <atomic>
#include <thread>

#include "lib/args.hpp"
#include "lib/fault.hpp"
#include "lib/log_bridge.hpp"

namespace veva::py {

namespace {

// A sequence lock: the counter is odd while a writer stores the fields. A reader copies the
// fields between two reads of an even, unchanged counter, and otherwise tries again: it never
// sees a context that no set_ctx stored, and it never makes a writer fail. A writer holds the
// cell only while it stores four integers; a second writer arriving then is turned away.
class ContextCell {
public:
    bool try_write(const ContextUpdate& update) noexcept {
        std::uint64_t sequence = sequence_.load(std::memory_order_relaxed);
        if (!try_enter(sequence)) return false;
        if (update.start) start_.store(*update.start, std::memory_order_relaxed);
        if (update.end) end_.store(*update.end, std::memory_order_relaxed);
        if (update.groups) groups_.store(*update.groups, std::memory_order_relaxed);
        if (update.flags) flags_.store(*update.flags, std::memory_order_relaxed);
        leave(sequence);
        return true;
    }

    Context read() const noexcept {
        for (unsigned attempt = 1;; ++attempt) {
            const std::uint64_t before = sequence_.load(std::memory_order_acquire);
            if (before % 2 == 0) {
                Context copy;
                copy.start = start_.load(std::memory_order_relaxed);
                copy.end = end_.load(std::memory_order_relaxed);
                copy.groups = groups_.load(std::memory_order_relaxed);
                copy.flags = flags_.load(std::memory_order_relaxed);
                std::atomic_thread_fence(std::memory_order_acquire);
                if (sequence_.load(std::memory_order_relaxed) == before) return copy;
            }
            // The writer may have been preempted inside its few stores: let it run.
            if (attempt % 64 == 0) std::this_thread::yield();
        }
    }

    // Around fork(): the forking thread holds the cell as a writer, so that the child never
    // starts with a write half done by a thread that does not exist there.
    void enter_before_fork() noexcept {
        for (unsigned attempt = 1;; ++attempt) {
            std::uint64_t sequence = sequence_.load(std::memory_order_relaxed);
            if (try_enter(sequence)) {
                fork_sequence_ = sequence;
                return;
            }
            if (attempt % 64 == 0) std::this_thread::yield();
        }
    }
    void leave_after_fork() noexcept { leave(fork_sequence_); }

private:
    bool try_enter(std::uint64_t sequence) noexcept {
        if (sequence % 2 != 0) return false;
        if (!sequence_.compare_exchange_strong(sequence, sequence + 1, std::memory_order_acquire,
                                               std::memory_order_relaxed))
            return false;
        std::atomic_thread_fence(std::memory_order_release);  // the odd count before any store
        return true;
    }
    void leave(std::uint64_t sequence) noexcept { sequence_.store(sequence + 2, std::memory_order_release); }

    std::atomic<std::uint64_t> sequence_{0};
    std::atomic<std::int32_t> start_{0};
    std::atomic<std::int32_t> end_{0};
    std::atomic<std::uint32_t> groups_{0};
    std::atomic<std::uint64_t> flags_{0};
    std::uint64_t fork_sequence_ = 0;
};

// Constant-initialised: it exists before any code of the module runs, so no first-use guard is
// needed and a fork can never copy one half done.
constinit ContextCell cell;

void enter_before_fork() noexcept { cell.enter_before_fork(); }
void leave_after_fork() noexcept { cell.leave_after_fork(); }

[[maybe_unused]] const bool fork_handlers_registered =
    pthread_atfork(enter_before_fork, leave_after_fork, leave_after_fork) == 0;

constexpr const char* log_target = "zarnik::veva_impl";

}  // namespace

bool try_update_context(const ContextUpdate& update) { return cell.try_write(update); }

std::optional<Context> snapshot() {
    const Context copy = cell.read();
    if (log_admits(LogLevel::Debug) && !log_record(LogLevel::Debug, log_target, "current " + to_string(copy)))
        return std::nullopt;
    return copy;
}

PyObject* set_ctx(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return firewall([&]() -> PyObject* {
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
    });
}

}  // namespace veva::py
