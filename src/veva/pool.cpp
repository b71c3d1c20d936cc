#include "veva/pool.hpp"

#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <mutex>
#include <string>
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
    std::size_t workers = 0;       // running worker threads
    std::size_t wanted = 0;        // workers the pool should have: its size less the caller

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

    // Runs until the pool wants fewer workers than it has; then this one leaves, when idle.
    void work() {
        std::unique_lock lock(m);
        for (;;) {
            while (!head) {
                if (workers > wanted) {
                    --workers;
                    return;
                }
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

    // Starts workers up to `wanted` (called with `m` held); fewer is still correct: submitters
    // run their own chunks.
    void start_workers() noexcept {
        while (workers < wanted) {
            try {
                std::thread([this] { work(); }).detach();
            } catch (...) {
                return;
            }
            ++workers;
        }
    }

    void resize(std::size_t size) {
        std::lock_guard lock(m);
        wanted = size - 1;
        if (workers > wanted) wake.notify_all();  // idle ones beyond the size leave
        start_workers();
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

// The size set by set_pool_size, or the default once computed; 0 before either.
std::atomic<std::size_t> configured_size{0};
constexpr std::size_t largest_size = 4096;  // far beyond any machine: a typo must not start a million threads

pool& get_pool() {
    if (pool* p = current.load(std::memory_order_acquire)) return *p;
    std::lock_guard lock(create_mutex);
    if (pool* p = current.load(std::memory_order_relaxed)) return *p;
    // Never deleted: workers stay blocked in it until the process ends.
    auto* p = new pool;
    p->resize(pool_size());
    current.store(p, std::memory_order_release);
    return *p;
}

// ---- the default size ------------------------------------------------------------------------

std::size_t affinity_cpus() {
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0) return static_cast<std::size_t>(CPU_COUNT(&set));
    // More CPUs than a cpu_set_t holds: ask with a larger set.
    for (int cpus = 2 * CPU_SETSIZE; cpus <= (1 << 16); cpus *= 2) {
        cpu_set_t* large = CPU_ALLOC(cpus);
        if (!large) break;
        const std::size_t bytes = CPU_ALLOC_SIZE(cpus);
        const bool got = sched_getaffinity(0, bytes, large) == 0;
        const std::size_t count = got ? static_cast<std::size_t>(CPU_COUNT_S(bytes, large)) : 0;
        CPU_FREE(large);
        if (got) return count;
        if (errno != EINVAL) break;
    }
    return std::max(1u, std::thread::hardware_concurrency());
}

// The first line of `path`, or "" when it cannot be read.
std::string first_line(const std::string& path) {
    std::FILE* file = std::fopen(path.c_str(), "r");
    if (!file) return {};
    char buffer[256] = {};
    const bool read = std::fgets(buffer, sizeof buffer, file) != nullptr;
    std::fclose(file);
    return read ? std::string(buffer) : std::string();
}

// CPUs a quota of `quota` per `period` microseconds allows (rounded up); 0 for no limit.
std::size_t cpus_of_quota(double quota, double period) {
    if (!(quota > 0) || !(period > 0)) return 0;
    return static_cast<std::size_t>(std::max(1.0, std::ceil(quota / period)));
}

// The cgroup of this process under `controller` ("" for the unified hierarchy) as listed in
// /proc/self/cgroup, or nothing.
bool cgroup_path(const char* controller, std::string& path) {
    std::FILE* file = std::fopen("/proc/self/cgroup", "r");
    if (!file) return false;
    char line[1024];
    bool found = false;
    while (!found && std::fgets(line, sizeof line, file)) {
        // "<id>:<controllers>:<path>"; the unified hierarchy has id 0 and no controllers.
        char* first = std::strchr(line, ':');
        char* second = first ? std::strchr(first + 1, ':') : nullptr;
        if (!second) continue;
        const std::string controllers(first + 1, second);
        const bool matches = *controller == 0 ? controllers.empty()
                                              : ("," + controllers + ",").find("," + std::string(controller) + ",") !=
                                                    std::string::npos;
        if (!matches) continue;
        path.assign(second + 1);
        while (!path.empty() && (path.back() == '\n' || path.back() == '/')) path.pop_back();
        found = true;
    }
    std::fclose(file);
    return found;
}

// The smallest limit on the way from the process's cgroup up to the root of `mount` (0 for
// none); `limit_in(directory)` reads one level.
template <class Limit>
std::size_t smallest_limit(const std::string& mount, std::string path, Limit limit_in) {
    std::size_t smallest = 0;
    for (;;) {
        if (const std::size_t limit = limit_in(mount + path); limit && (!smallest || limit < smallest)) smallest = limit;
        if (path.empty()) return smallest;
        path.erase(path.rfind('/') == std::string::npos ? 0 : path.rfind('/'));
    }
}

// The CPU quota of the process's cgroup in CPUs (cgroup v2 cpu.max, else v1 cfs quota); 0 for
// no limit.
std::size_t cgroup_cpus() {
    std::string path;
    if (cgroup_path("", path)) {
        const std::size_t v2 = smallest_limit("/sys/fs/cgroup", path, [](const std::string& dir) {
            double quota = 0, period = 0;
            // "max 100000" (no limit) does not scan as two numbers.
            if (std::sscanf(first_line(dir + "/cpu.max").c_str(), "%lf %lf", &quota, &period) != 2) return std::size_t{0};
            return cpus_of_quota(quota, period);
        });
        if (v2) return v2;
    }
    if (cgroup_path("cpu", path)) {
        for (const char* mount : {"/sys/fs/cgroup/cpu", "/sys/fs/cgroup/cpu,cpuacct", "/sys/fs/cgroup/cpuacct,cpu"}) {
            const std::size_t v1 = smallest_limit(mount, path, [](const std::string& dir) {
                const double quota = std::atof(first_line(dir + "/cpu.cfs_quota_us").c_str());  // -1: none
                const double period = std::atof(first_line(dir + "/cpu.cfs_period_us").c_str());
                return cpus_of_quota(quota, period);
            });
            if (v1) return v1;
        }
    }
    return 0;
}

// VEVA_NUM_THREADS as a positive count, or 0 when unset or not one.
std::size_t size_from_environment() {
    const char* text = std::getenv("VEVA_NUM_THREADS");
    if (!text || !*text) return 0;
    char* end = nullptr;
    const long long value = std::strtoll(text, &end, 10);
    if (*end != 0 || value < 1) return 0;
    return static_cast<std::size_t>(std::min<long long>(value, largest_size));
}

std::size_t default_size() {
    if (const std::size_t chosen = size_from_environment()) return chosen;
    std::size_t size = affinity_cpus();
    if (const std::size_t quota = cgroup_cpus()) size = std::min(size, quota);
    return std::max<std::size_t>(size, 1);
}

}  // namespace

std::size_t pool_size() {
    // Computed once (it reads files) without a static guard, which a fork could copy
    // mid-initialisation; racing first calls merely compute the same value twice.
    std::size_t size = configured_size.load(std::memory_order_relaxed);
    if (size == 0) {
        size = default_size();
        std::size_t expected = 0;
        if (!configured_size.compare_exchange_strong(expected, size, std::memory_order_relaxed)) size = expected;
    }
    return size;
}

void set_pool_size(std::size_t threads) {
    std::lock_guard lock(create_mutex);
    configured_size.store(threads ? std::min(threads, largest_size) : default_size(), std::memory_order_relaxed);
    if (pool* p = current.load(std::memory_order_relaxed)) p->resize(pool_size());
}

void parallel_for(std::size_t n, std::size_t grain, body_ref body) {
    grain = std::max<std::size_t>(grain, 1);
    if (n <= grain) {
        if (n) body(0, n);
        return;
    }
    job j(n, grain, body);
    if (pool_size() == 1) {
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
