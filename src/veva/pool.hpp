#pragma once
// The project's worker pool: runs an index range in chunks on a lazily created set of threads, the
// calling thread included. Jobs may be submitted from many threads at once and may nest.
#include <cstddef>
#include <memory>
#include <type_traits>
#include <utility>

namespace veva {

template <class Sig>
class function_ref;

// Non-owning reference to a callable; the callable must outlive every call through the reference.
// Two words, no allocation: cheap enough to build once per job.
template <class R, class... Args>
class function_ref<R(Args...)> {
public:
    template <class F>
        requires(!std::is_same_v<std::remove_cvref_t<F>, function_ref> &&
                 std::is_invocable_r_v<R, F&, Args...>)
    function_ref(F&& f) noexcept : call_(&invoke<std::remove_reference_t<F>>) {
        if constexpr (std::is_function_v<std::remove_reference_t<F>>)
            target_ = reinterpret_cast<void*>(&f);  // function to void*: supported on POSIX
        else
            target_ = const_cast<void*>(static_cast<const void*>(std::addressof(f)));
    }

    R operator()(Args... args) const { return call_(target_, std::forward<Args>(args)...); }

private:
    template <class T>
    static R invoke(void* target, Args... args) {
        if constexpr (std::is_function_v<T>)
            return reinterpret_cast<T*>(target)(std::forward<Args>(args)...);
        else
            return (*static_cast<T*>(target))(std::forward<Args>(args)...);
    }

    void* target_;
    R (*call_)(void*, Args...);
};

// Runs body(b, e) over [0, n) cut into chunks [b, e) of at most `grain` indices (grain 0 counts as
// 1); the calling thread takes part and the call returns when every chunk has run. If chunks throw,
// the other chunks still run and the first exception caught is rethrown here. n <= grain runs
// body(0, n) inline without touching the pool. A chunk body may itself call parallel_for.
void parallel_for(std::size_t n, std::size_t grain, function_ref<void(std::size_t, std::size_t)> body);

template <class F>
void parallel_for(std::size_t n, std::size_t grain, F&& f) {
    parallel_for(n, grain, function_ref<void(std::size_t, std::size_t)>(f));
}

// Threads that work on a job: the workers plus the caller. By default the CPUs this process may
// run on (its affinity mask), capped by its cgroup's CPU quota, or VEVA_NUM_THREADS when that
// holds a positive integer; at least 1. With 1 every job runs on the calling thread alone.
std::size_t pool_size();

// Sets the pool size from now on (0: back to the default above; at most 4096). Workers beyond the new size
// leave once idle; missing ones start with the next job.
void set_pool_size(std::size_t threads);

// The same as pool_size(), under the name the kernels use to balance their chunks.
inline std::size_t pool_concurrency() { return pool_size(); }

}  // namespace veva
