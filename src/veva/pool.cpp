#include "veva/pool.hpp"

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>

namespace veva {
namespace {

using body_ref = function_ref<void(std::size_t, std::size_t)>;

// One parallel_for call. It lives on the submitter's stack, so a worker may only touch it while it
// is counted in `holders`, and the submitter returns only once `holders` is back to 0.
struct job {
    job(std::size_t n, std::size_t grain, body_ref body)
        : n(n), grain(grain), chunks((n - 1) / grain + 1), body(body) {}

    const std::size_t n, grain, chunks;
    const body_ref body;
    std::atomic<std::size_t> next_chunk{0};
    std::atomic<bool> failed{false};
    std::exception_ptr error;  // written only by the thread that set `failed`

    // Guarded by pool::m.
    job* prev = nullptr;
    job* next = nullptr;
    bool listed = false;
    std::size_t holders = 0;  // workers that took it from the list and have not detached yet
    bool waiting = false;     // the submitter sleeps on `finished`
    std::condition_variable finished;

    // Claims and runs chunks until none is left; a throwing chunk does not stop the others.
    void run_chunks() noexcept {
        for (std::size_t c; (c = next_chunk.fetch_add(1, std::memory_order_relaxed)) < chunks;) {
            const std::size_t begin = c * grain;
            try {
                body(begin, begin + std::min(grain, n - begin));
            } catch (...) {
                if (!failed.exchange(true, std::memory_order_relaxed)) error = std::current_exception();
            }
        }
    }
};

struct pool {
    std::mutex m;
    std::condition_variable wake;  // workers wait here for a job to be published
    job* head = nullptr;           // open jobs, newest first so nested (inner) jobs are served first
    std::size_t idle = 0;          // workers blocked on `wake`

    void publish(job& j) {
        j.next = head;
        if (head) head->prev = &j;
        head = &j;
        j.listed = true;
    }

    void unlink(job& j) {
        if (!j.listed) return;
        (j.prev ? j.prev->next : head) = j.next;
        if (j.next) j.next->prev = j.prev;
        j.listed = false;
    }

    [[noreturn]] void work() {
        std::unique_lock lock(m);
        for (;;) {
            while (!head) {
                ++idle;
                wake.wait(lock);
                --idle;
            }
            job& j = *head;
            ++j.holders;
            lock.unlock();
            j.run_chunks();
            lock.lock();
            unlink(j);  // exhausted: spare other workers a useless visit
            // Notify under the lock: the submitter cannot return (and destroy j) before we unlock.
            if (--j.holders == 0 && j.waiting) j.finished.notify_one();
        }
    }
};

// Constant-initialised, so they are ready before any dynamic initialiser (as below) runs.
std::mutex create_mutex;
std::atomic<pool*> current{nullptr};

void before_fork() noexcept {
    create_mutex.lock();
    if (pool* p = current.load(std::memory_order_relaxed)) p->m.lock();
}

void after_fork_parent() noexcept {
    if (pool* p = current.load(std::memory_order_relaxed)) p->m.unlock();
    create_mutex.unlock();
}

// Only the forking thread survives in the child. It holds both locks (taken in before_fork), so
// releasing them leaves them as good as new. The workers are gone: the pool is abandoned (leaked,
// its threads were detached) and the next job in the child builds a fresh one.
void after_fork_child() noexcept {
    if (pool* p = current.load(std::memory_order_relaxed)) p->m.unlock();
    current.store(nullptr, std::memory_order_relaxed);
    create_mutex.unlock();
}

// Registered when the library loads, i.e. before any thread can hold the locks above. Registering
// while creating the pool would leave a window (create_mutex held, handlers not yet in place) in
// which a fork copies a held create_mutex into a child that then hangs on its first job.
[[maybe_unused]] const bool fork_handlers_registered =
    pthread_atfork(before_fork, after_fork_parent, after_fork_child) == 0;

pool& get_pool() {
    if (pool* p = current.load(std::memory_order_acquire)) return *p;
    std::lock_guard lock(create_mutex);
    if (pool* p = current.load(std::memory_order_relaxed)) return *p;
    // Never deleted: workers stay blocked in it until the process ends.
    auto* p = new pool;
    for (std::size_t i = 1; i < pool_concurrency(); ++i) {
        try {
            std::thread([p] { p->work(); }).detach();
        } catch (const std::system_error&) {
            break;  // fewer workers is still correct: submitters run their own chunks
        }
    }
    current.store(p, std::memory_order_release);
    return *p;
}

}  // namespace

std::size_t pool_concurrency() {
    // Cached (hardware_concurrency() reads /sys) without a static guard, which a fork could copy
    // mid-initialisation; racing first calls merely compute the same value twice.
    static std::atomic<std::size_t> cached{0};
    std::size_t n = cached.load(std::memory_order_relaxed);
    if (n == 0) {
        n = std::max(1u, std::thread::hardware_concurrency());
        cached.store(n, std::memory_order_relaxed);
    }
    return n;
}

void parallel_for(std::size_t n, std::size_t grain, body_ref body) {
    grain = std::max<std::size_t>(grain, 1);
    if (n <= grain) {
        if (n) body(0, n);
        return;
    }
    job j(n, grain, body);
    if (pool_concurrency() == 1) {
        j.run_chunks();
    } else {
        pool& p = get_pool();
        std::size_t to_wake;
        {
            std::lock_guard lock(p.m);
            p.publish(j);
            to_wake = std::min(j.chunks - 1, p.idle);  // the caller takes one chunk itself
        }
        while (to_wake--) p.wake.notify_one();
        j.run_chunks();
        // Every chunk is claimed. Once unlinked no new worker can attach, so wait for the holders.
        std::unique_lock lock(p.m);
        p.unlink(j);
        while (j.holders) {
            j.waiting = true;
            j.finished.wait(lock);
        }
    }
    if (j.error) std::rethrow_exception(j.error);
}

}  // namespace veva
