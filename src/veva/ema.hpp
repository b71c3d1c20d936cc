#pragma once
// The exponential smoother behind ema, sma and dma: a recurrence along each series, equal series
// in lockstep lanes.
#include <algorithm>
#include <concepts>
#include <cstddef>
#include <span>

#include "veva/frame.hpp"
#include "veva/lane_math.hpp"
#include "veva/lockstep.hpp"
#include "veva/stream_frame.hpp"

namespace veva {

// The smoother's value at position i of its series (counted from its seed) for the value v
// there, prev holding its value before: prev = alpha·v + prev·(1 - alpha). With the strict flag,
// positions before warm_end (periods - 1) are blanked and restart it from their value; skipping
// NaNs passes over them without touching prev.
template <bool skip_nan, bool strict, class T>
inline T ema_step(T& prev, T v, std::size_t i, T alpha, T keep, std::size_t warm_end) {
    if constexpr (strict) {
        if (i < warm_end) {
            if (!skip_nan || is_valid(v)) prev = v;
            return NaN<T>;
        }
    }
    if (skip_nan && !is_valid(v)) return NaN<T>;
    prev = alpha * v + prev * keep;
    return prev;
}

inline std::size_t ema_warm_end(std::size_t periods) { return periods > 0 ? periods - 1 : 0; }

// The smoother from position s to the end of the series, seeded with the value at position 0.
// It ignores `end` and keeps whatever r held before s.
template <bool skip_nan, bool strict, class T>
void ema_series(std::span<T> r, std::span<const T> x, std::size_t s, T alpha, T keep, std::size_t periods) {
    const std::size_t n = x.size();
    T prev = x[0];
    std::size_t i = s;
    if constexpr (strict) {
        for (const std::size_t warm_end = std::min(n, ema_warm_end(periods)); i < warm_end; ++i)
            r[i] = ema_step<skip_nan, true>(prev, x[i], i, alpha, keep, warm_end);
    }
    for (; i < n; ++i) r[i] = ema_step<skip_nan, false>(prev, x[i], i, alpha, keep, 0);
}

// What a stream keeps of the smoother seeded at each series' first valid value: its value, and
// the positions since the seed (0: not seeded yet; counted up to the warm-up's end).
template <class T>
struct SmootherState {
    T prev{};
    std::size_t seen = 0;
};

// A stream's bars of the smoother seeded at each series' first valid value.
template <bool skip_nan, bool strict, class T>
void ema_stream(const Context& ctx, std::span<T> r, std::span<const T> x, T alpha, T keep, std::size_t periods) {
    const std::size_t warm_end = ema_warm_end(periods);
    stream_bars<SmootherState<T>>(
        ctx, r, [] { return SmootherState<T>{}; },
        [&](SmootherState<T>& state, T v) {
            if (state.seen == 0) {
                if (!is_valid(v)) return NaN<T>;
                state.prev = v;
            }
            const std::size_t i = state.seen;
            if (state.seen <= warm_end) ++state.seen;
            return ema_step<skip_nan, strict>(state.prev, v, i, alpha, keep, warm_end);
        },
        x);
}

// The smoother over a block of full-length series in lockstep (same rules, lane by lane).
template <bool skip_nan, bool strict, class T, std::size_t Bytes>
[[gnu::always_inline]] inline void ema_block(T* r, const T* x, std::size_t length, std::size_t s, T alpha, T keep,
                                             std::size_t periods) {
    using L = Lanes<T, Bytes>;
    using V = typename L::V;
    const std::size_t warm_end = strict ? std::min(length, periods > 0 ? periods - 1 : 0) : 0;
    const V nan = splat<V>(NaN<T>);
    V prev[lockstep_tiles];
    for (std::size_t b = 0; b < lockstep_tiles; ++b) prev[b] = L::gather(x + b * L::W * length, length);
    auto step = [&](std::size_t b, std::size_t i, V v, V) __attribute__((always_inline)) {
        const auto valid = v == v;
        if (strict && i < warm_end) {
            prev[b] = skip_nan ? L::blend(valid, v, prev[b]) : v;
            return nan;
        }
        const V next = alpha * v + prev[b] * keep;
        if constexpr (!skip_nan) {
            prev[b] = next;
            return next;
        }
        prev[b] = L::blend(valid, next, prev[b]);
        return L::blend(valid, next, nan);
    };
    lockstep_walk<T, Bytes, true, false>(r, x, length, s, length, 0, step);
}

template <bool skip_nan, bool strict, class T>
void ema_run(const Context& ctx, std::span<T> r, std::span<const T> x, T alpha, T keep, std::size_t periods) {
    const SeriesSplit split = split_series(ctx, r.size());
    auto single = [&](std::size_t k) {
        on_series<Prefill::No>(ctx, split, k, r, [&](std::span<T> rs, Range rg, std::span<const T> xs) {
            ema_series<skip_nan, strict>(rs, xs, rg.s, alpha, keep, periods);
        }, x);
    };
    const Range rg = eval_range(ctx, split.length);
    auto block = [&]<std::size_t Bytes>(std::size_t first) __attribute__((always_inline)) {
        ema_block<skip_nan, strict, T, Bytes>(r.data() + split.offset(first), x.data() + split.offset(first),
                                              split.length, rg.s, alpha, keep, periods);
    };
    run_lockstep<Prefill::No>(split, r, rg, block, single);
}

// The smoother's refusals, made before anything is written.
template <class T>
Status smoother_check(std::span<T> r, std::span<const T> input, T alpha) {
    if (auto err = check_lengths(r, input)) return err;
    if (alpha < 0 || alpha > 1) return Error::invalid_parameter("alpha must be between 0 and 1");  // NaN passes
    return {};
}

template <std::floating_point T>
Status ema_impl(const Context& ctx, std::span<T> r, std::span<const T> input, T alpha, std::size_t periods) {
    if (auto err = smoother_check(r, input, alpha)) return err;
    const T keep = 1 - alpha;
    with_window_mode(ctx, [&]<bool skip_nan, bool strict>() {
        ema_run<skip_nan, strict>(ctx, r, input, alpha, keep, periods);
    });
    return {};
}

}  // namespace veva
