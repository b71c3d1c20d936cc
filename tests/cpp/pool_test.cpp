// Checks for veva::parallel_for. Usage: pool_test CASE (or --list). Exits 0 on success, 77 when the
// case cannot run on this machine, 1 with a message on the first failed check.
#include "veva/pool.hpp"

#include <dirent.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using veva::parallel_for;
using namespace std::chrono_literals;

constexpr int SKIP = 77;
// Hang guards only: generous limits that turn a deadlock into a failure.
constexpr auto HANG_LIMIT = 30s;

// _exit: also right in forked children, and skips destructors while pool threads run.
[[noreturn]] void fail(const char* file, int line, const char* what) {
    std::fprintf(stderr, "%s:%d: check failed: %s\n", file, line, what);
    std::fflush(stderr);
    _exit(1);
}
#define CHECK(cond) ((cond) ? void() : fail(__FILE__, __LINE__, #cond))

using counters = std::vector<std::atomic<int>>;

bool each_once(const counters& seen) {
    return std::all_of(seen.begin(), seen.end(), [](const std::atomic<int>& c) { return c == 1; });
}

std::size_t thread_count() {
    std::size_t count = 0;
    DIR* dir = opendir("/proc/self/task");
    CHECK(dir != nullptr);
    while (dirent* e = readdir(dir)) count += e->d_name[0] != '.';
    closedir(dir);
    return count;
}

// Every index of [0, n) visited once, in non-empty chunks of at most max(grain, 1) indices.
void check_cover(std::size_t n, std::size_t grain) {
    counters seen(n);
    std::atomic<bool> bad_chunk{false};
    parallel_for(n, grain, [&](std::size_t b, std::size_t e) {
        if (!(b < e && e <= n && e - b <= std::max<std::size_t>(grain, 1))) bad_chunk = true;
        for (std::size_t i = b; i < std::min(e, n); ++i) ++seen[i];
    });
    CHECK(!bad_chunk);
    CHECK(each_once(seen));
}

void coverage() {
    const std::size_t cases[][2] = {{0, 0},    {0, 4},     {1, 0},      {1, 1},     {5, 10},
                                    {10, 10},  {11, 10},   {1000, 0},   {1001, 10}, {3, 1},
                                    {4096, 64}, {100000, 1}, {100000, 7}, {99999, 5000}};
    for (auto [n, grain] : cases) check_cover(n, grain);
}

std::atomic<long> free_total{0};
void add_range(std::size_t b, std::size_t e) { free_total += static_cast<long>(e - b); }

struct range_adder {
    std::atomic<long>* total;
    void operator()(std::size_t b, std::size_t e) const { *total += static_cast<long>(e - b); }
};

// The kinds of callables kernels pass: plain function, const functor, explicit function_ref.
void callables() {
    parallel_for(1000, 3, add_range);
    CHECK(free_total == 1000);

    std::atomic<long> total{0};
    const range_adder adder{&total};
    parallel_for(1000, 3, adder);
    CHECK(total == 1000);

    total = 0;
    auto lambda = [&](std::size_t b, std::size_t e) { total += static_cast<long>(e - b); };
    const veva::function_ref<void(std::size_t, std::size_t)> ref(lambda);
    parallel_for(777, 5, ref);
    CHECK(total == 777);
}

// Must run first in its process: the pool appears on the first job that needs it, not earlier.
void inline_no_pool() {
    CHECK(veva::pool_concurrency() >= 1);
    CHECK(veva::pool_concurrency() <= std::max(1u, std::thread::hardware_concurrency()));
    CHECK(thread_count() == 1);
    std::thread([] {}).join();  // a sanitizer starts its helper thread now, not within the pool's
    const std::size_t threads_before = thread_count();

    int calls = 0;
    parallel_for(0, 5, [&](std::size_t, std::size_t) { ++calls; });
    CHECK(calls == 0);

    const auto caller = std::this_thread::get_id();
    for (auto [n, grain] : {std::pair<std::size_t, std::size_t>{7, 7}, {3, 100}, {1, 0}}) {
        std::size_t got_b = 99, got_e = 0;
        bool on_caller = false;
        parallel_for(n, grain, [&](std::size_t b, std::size_t e) {
            ++calls;
            got_b = b, got_e = e;
            on_caller = std::this_thread::get_id() == caller;
        });
        CHECK(got_b == 0 && got_e == n && on_caller);
    }
    CHECK(calls == 3);
    CHECK(thread_count() == threads_before);

    check_cover(1000, 1);
    CHECK(thread_count() == threads_before + veva::pool_concurrency() - 1);
}

// Each of `parties` chunks waits until all are running at once: passes only if that many threads
// really work on one job.
bool all_threads_work(std::size_t parties) {
    std::atomic<std::size_t> arrived{0};
    std::atomic<bool> timed_out{false};
    parallel_for(parties, 1, [&](std::size_t, std::size_t) {
        ++arrived;
        const auto deadline = std::chrono::steady_clock::now() + HANG_LIMIT;
        while (arrived < parties && !timed_out) {
            if (std::chrono::steady_clock::now() > deadline) timed_out = true;
            std::this_thread::yield();
        }
    });
    return !timed_out;
}

void workers_participate() {
    if (veva::pool_concurrency() < 2) {
        std::puts("needs at least 2 hardware threads");
        _exit(SKIP);
    }
    for (int round = 0; round < 20; ++round) CHECK(all_threads_work(veva::pool_concurrency()));
}

// Three levels: each chunk of a level submits the next level; flat index i*B*C + j*C + k.
bool nested_ok(std::size_t a, std::size_t b, std::size_t c) {
    counters seen(a * b * c);
    parallel_for(a, 1, [&](std::size_t i0, std::size_t i1) {
        for (std::size_t i = i0; i < i1; ++i)
            parallel_for(b, 3, [&](std::size_t j0, std::size_t j1) {
                for (std::size_t j = j0; j < j1; ++j)
                    parallel_for(c, 7, [&](std::size_t k0, std::size_t k1) {
                        for (std::size_t k = k0; k < k1; ++k) ++seen[(i * b + j) * c + k];
                    });
            });
    });
    return each_once(seen);
}

void nested() {
    for (int round = 0; round < 20; ++round) CHECK(nested_ok(12, 10, 50));
    CHECK(nested_ok(1, 2, 3));  // the outer level runs inline, the inner ones do not
}

void exception_single() {
    counters seen(1000);
    try {
        parallel_for(1000, 10, [&](std::size_t b, std::size_t e) {
            for (std::size_t i = b; i < e; ++i) ++seen[i];
            if (b <= 500 && 500 < e) throw std::runtime_error("chunk " + std::to_string(b));
        });
        CHECK(!"exception swallowed");
    } catch (const std::runtime_error& err) {
        CHECK(std::string(err.what()) == "chunk 500");
    }
    CHECK(each_once(seen));

    // Inline path: the body's exception propagates unchanged.
    try {
        parallel_for(3, 3, [](std::size_t, std::size_t) { throw 7; });
        CHECK(!"exception swallowed");
    } catch (int v) {
        CHECK(v == 7);
    }
    check_cover(10000, 3);  // the pool still works
}

void exception_many() {
    for (int round = 0; round < 50; ++round) {
        constexpr std::size_t chunks = 64;
        counters ran(chunks);
        try {
            // Non-std exception type: catching must not depend on std::exception.
            parallel_for(chunks * 4, 4, [&](std::size_t b, std::size_t) {
                ++ran[b / 4];
                if (b / 4 % 3 == 0) throw b / 4;
            });
            CHECK(!"exception swallowed");
        } catch (std::size_t chunk) {
            CHECK(chunk < chunks && chunk % 3 == 0);
        }
        CHECK(each_once(ran));
    }
    check_cover(10000, 3);
}

void exception_nested() {
    for (int round = 0; round < 20; ++round) {
        counters outer(16);
        try {
            parallel_for(16, 1, [&](std::size_t i, std::size_t) {
                ++outer[i];
                parallel_for(100, 5, [&](std::size_t b, std::size_t) {
                    if (i == 9 && b == 50) throw std::out_of_range("inner 9/50");
                });
            });
            CHECK(!"exception swallowed");
        } catch (const std::out_of_range& err) {
            CHECK(std::string(err.what()) == "inner 9/50");
        }
        CHECK(each_once(outer));
    }
    check_cover(10000, 3);
}

// A nested job whose result is checked against a serial sum; job ids divisible by 10 throw.
void submit_checked_job(long id) {
    std::vector<std::atomic<long>> sums(8);
    try {
        parallel_for(8, 1, [&](std::size_t i, std::size_t) {
            parallel_for(64, 8, [&](std::size_t b, std::size_t e) {
                for (std::size_t k = b; k < e; ++k) sums[i] += id + static_cast<long>(i * 64 + k);
                if (id % 10 == 0 && i == 3 && b == 16) throw id;
            });
        });
        CHECK(id % 10 != 0);
    } catch (long thrown) {
        CHECK(thrown == id && id % 10 == 0);
        return;
    }
    for (std::size_t i = 0; i < 8; ++i) {
        long expected = 0;
        for (std::size_t k = 0; k < 64; ++k) expected += id + static_cast<long>(i * 64 + k);
        CHECK(sums[i] == expected);
    }
}

void many_submitters() {
    std::vector<std::thread> threads;
    for (long t = 0; t < 16; ++t)
        threads.emplace_back([t] {
            for (long k = 0; k < 200; ++k) submit_checked_job(t * 1000 + k);
        });
    for (auto& t : threads) t.join();
}

// Waits for a forked child; kills it and fails if it outlives the hang limit.
void expect_child_ok(pid_t pid) {
    CHECK(pid >= 0);
    const auto deadline = std::chrono::steady_clock::now() + HANG_LIMIT;
    int status = 0;
    while (waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            fail(__FILE__, __LINE__, "forked child hung");
        }
        std::this_thread::sleep_for(1ms);
    }
    CHECK(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

// What a child checks: plain and nested jobs work, and real workers exist again.
void child_work() {
    check_cover(100000, 7);
    CHECK(nested_ok(6, 10, 20));
    if (veva::pool_concurrency() > 1) CHECK(all_threads_work(veva::pool_concurrency()));
    submit_checked_job(10);
    submit_checked_job(11);
}

void fork_case() {
    check_cover(100000, 7);  // the parent's pool exists and has run jobs
    const pid_t pid = fork();
    if (pid == 0) {
        child_work();
        _exit(0);
    }
    expect_child_ok(pid);
    CHECK(nested_ok(6, 10, 20));
}

void fork_busy() {
    std::atomic<bool> stop{false};
    std::atomic<long> jobs{0};
    std::thread busy([&] {
        for (long k = 1; !stop; ++k, ++jobs) submit_checked_job(k);
    });
    for (int round = 0; round < 20; ++round) {
        const pid_t pid = fork();
        if (pid == 0) {
            child_work();
            _exit(0);
        }
        expect_child_ok(pid);
    }
    stop = true;
    busy.join();
    CHECK(jobs > 0);
    CHECK(nested_ok(6, 10, 20));
}

// Fork while another thread is creating the pool: each round starts from a fresh pool-less process
// and forks after a growing delay, sweeping the fork across the pool's creation.
void fork_during_creation() {
    for (int round = 0; round < 100; ++round) {
        const pid_t fresh = fork();
        if (fresh == 0) {
            std::atomic<bool> stop{false};
            std::thread busy([&] {
                for (long k = 1; !stop; ++k) submit_checked_job(k);
            });
            const auto until = std::chrono::steady_clock::now() + round * 5us;
            while (std::chrono::steady_clock::now() < until) {
            }
            const pid_t pid = fork();
            if (pid == 0) {
                child_work();
                _exit(0);
            }
            expect_child_ok(pid);
            stop = true;
            busy.join();
            _exit(0);
        }
        expect_child_ok(fresh);
    }
}

// Waits (up to the hang limit) until the process has `count` threads.
bool thread_count_becomes(std::size_t count) {
    const auto deadline = std::chrono::steady_clock::now() + HANG_LIMIT;
    while (thread_count() != count) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

// The size can be changed at any time: workers start with the next job or leave once idle, and
// with size 1 every job runs on the calling thread.
void resize() {
    std::thread([] {}).join();  // a sanitizer starts its helper thread now, not within the pool's
    const std::size_t threads_before = thread_count();
    veva::set_pool_size(3);
    CHECK(veva::pool_size() == 3);
    check_cover(1000, 1);
    CHECK(thread_count_becomes(threads_before + 2));
    CHECK(all_threads_work(3));
    veva::set_pool_size(1);
    CHECK(thread_count_becomes(threads_before));
    const auto caller = std::this_thread::get_id();
    std::atomic<bool> elsewhere{false};
    parallel_for(1000, 1, [&](std::size_t, std::size_t) { elsewhere = elsewhere || std::this_thread::get_id() != caller; });
    CHECK(!elsewhere);
    veva::set_pool_size(4);
    CHECK(all_threads_work(4));
    CHECK(thread_count_becomes(threads_before + 3));
    veva::set_pool_size(0);  // back to the machine's default
    CHECK(veva::pool_size() >= 1);
    check_cover(1000, 1);
}

const std::map<std::string, void (*)()> cases = {
    {"coverage", coverage},
    {"callables", callables},
    {"inline_no_pool", inline_no_pool},
    {"workers_participate", workers_participate},
    {"nested", nested},
    {"exception_single", exception_single},
    {"exception_many", exception_many},
    {"exception_nested", exception_nested},
    {"many_submitters", many_submitters},
    {"fork", fork_case},
    {"fork_busy", fork_busy},
    {"fork_during_creation", fork_during_creation},
    {"resize", resize},
};

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && std::strcmp(argv[1], "--list") == 0) {
        for (const auto& [name, _] : cases) std::puts(name.c_str());
        return 0;
    }
    const auto it = argc == 2 ? cases.find(argv[1]) : cases.end();
    if (it == cases.end()) {
        std::fprintf(stderr, "usage: %s CASE (or --list)\n", argv[0]);
        return 2;
    }
    it->second();
    std::fflush(stdout);
    _exit(0);
}
