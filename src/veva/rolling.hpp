#pragma once
// The rolling driver: moves a positional or a valid-value window over every series and asks a
// small accumulator for the result. An accumulator template Acc<V> provides
//     void enter(V v);          // a valid value joins the window
//     void leave(V v);          // a valid value leaves the window
//     V value(std::size_t n);   // the result for a window of n observations
// Values enter before the departed ones leave, in increasing position order, so the running
// sums follow one fixed order of floating-point operations.
//
// V is the element type, or (for accumulators declaring `static constexpr bool lanes = true`) a
// vector of lanes holding several equal series in lockstep. Such accumulators promise that a
// +0 entering or leaving changes nothing (true of running sums that start at +0, which can
// never become -0), so a NaN lane may enter and leave 0 instead of branching.
//
// The input is a span of the array, or a view whose elements are computed from several arrays
// (indexing, shifting by an offset and the lane loads of lanes.hpp); views have the positional
// window only.
#include <algorithm>
#include <array>
#include <concepts>
#include <cstddef>
#include <span>
#include <utility>

#include "veva/frame.hpp"
#include "veva/lanes.hpp"
#include "veva/lockstep.hpp"
#include "veva/skip_nan_window.hpp"

namespace veva {

// Positional window: the `p` positions ending at i, reaching before s for warm-up; output only
// where input[i] is valid and the window holds no NaN.
template <bool strict, class T, class X, class Acc>
void roll_positional(std::span<T> r, const X& x, Range rg, std::size_t p, Acc& acc) {
    std::size_t nans = 0;
    auto enter = [&](T v) {
        if (is_valid(v)) acc.enter(v);
        else ++nans;
    };
    auto leave = [&](T v) {
        if (is_valid(v)) acc.leave(v);
        else --nans;
    };
    for (std::size_t j = rg.s - std::min(rg.s, p); j < rg.s; ++j) enter(x[j]);

    // Positions below p have nothing leaving and a partial window of i + 1 positions.
    std::size_t i = rg.s;
    for (const std::size_t partial_end = std::min(rg.e, std::max(rg.s, p)); i < partial_end; ++i) {
        enter(x[i]);
        if (nans == 0 && is_valid(x[i]) && (!strict || i + 1 >= p)) r[i] = acc.value(strict ? p : i + 1);
    }
    for (; i < rg.e; ++i) {
        enter(x[i]);
        leave(x[i - p]);
        if (nans == 0 && is_valid(x[i])) r[i] = acc.value(p);
    }
}

// The positional window over a block of equal series in lockstep (lockstep_tiles tiles of
// Lanes<T, Bytes>::W series): the rules of roll_positional, with NaN lanes entering and leaving
// +0 and masked at output. Every evaluated position is written (the block is not pre-filled).
template <bool strict, class T, std::size_t Bytes, template <class> class Acc, class X, class... Args>
[[gnu::always_inline]] inline void roll_positional_block(T* r, X x, std::size_t stride, Range rg,
                                                         std::size_t p, const Args&... args) {
    using L = Lanes<T, Bytes>;
    using V = typename L::V;
    using M = typename L::M;
    constexpr std::size_t tiles = lockstep_tiles;
    const V zero{};
    const V nan = zero + NaN<T>;
    static_assert(tiles == 2);
    Acc<V> acc[tiles] = {Acc<V>(args...), Acc<V>(args...)};
    M nans[tiles] = {};
    const std::size_t tile_stride = L::W * stride;

    auto enter = [&](std::size_t b, V v) {
        const M invalid = v != v;
        nans[b] -= invalid;
        acc[b].enter(L::blend(invalid, zero, v));
        return invalid;
    };
    auto leave = [&](std::size_t b, V y) {
        const M invalid = y != y;
        nans[b] += invalid;
        acc[b].leave(L::blend(invalid, zero, y));
    };
    auto output = [&](std::size_t b, M entered_invalid, std::size_t n) {
        return L::blend((nans[b] == 0) & ~entered_invalid, acc[b].value(n), nan);
    };

    for (std::size_t j = rg.s - std::min(rg.s, p); j < rg.s; ++j)
        for (std::size_t b = 0; b < tiles; ++b) enter(b, load_column<L>(x + b * tile_stride + j, stride));

    std::size_t i = rg.s;
    for (const std::size_t partial_end = std::min(rg.e, std::max(rg.s, p)); i < partial_end; ++i) {
        for (std::size_t b = 0; b < tiles; ++b) {
            const M invalid = enter(b, load_column<L>(x + b * tile_stride + i, stride));
            const bool due = !strict || i + 1 >= p;
            L::scatter(r + b * tile_stride + i, stride, due ? output(b, invalid, strict ? p : i + 1) : nan);
        }
    }
    // Full windows: one value enters and one leaves at every step.
    auto step = [&](std::size_t b, std::size_t, V v, V y) __attribute__((always_inline)) {
        const M invalid = enter(b, v);
        leave(b, y);
        return output(b, invalid, p);
    };
    lockstep_walk<T, Bytes, true, true>(r, x, stride, i, rg.e, p, step);
}

template <bool strict, class T, template <class> class Acc, class X, class... Args>
void roll_block_baseline(T* r, X x, std::size_t stride, Range rg, std::size_t p, const Args&... args) {
    roll_positional_block<strict, T, 16, Acc>(r, x, stride, rg, p, args...);
}

#if defined(__x86_64__) && defined(__GNUC__)
template <bool strict, class T, template <class> class Acc, class X, class... Args>
__attribute__((target("avx2"))) void roll_block_avx2(T* r, X x, std::size_t stride, Range rg, std::size_t p,
                                                     const Args&... args) {
    roll_positional_block<strict, T, 32, Acc>(r, x, stride, rg, p, args...);
}
#endif

// Valid-value window: the last `p` valid observations of s .. i.
template <bool strict, class T, class Acc>
void roll_valid(std::span<T> r, std::span<const T> x, Range rg, std::size_t p, Acc& acc) {
    SkipNanWindow window(p, rg.s);
    for (std::size_t i = rg.s; i < rg.e; ++i) {
        const auto departed = window.advance(x, i);
        const T v = x[i];
        if (is_valid(v)) acc.enter(v);
        for (std::size_t j = departed.from; j < departed.to; ++j)
            if (is_valid(x[j])) acc.leave(x[j]);
        if (is_valid(v) && (!strict || window.is_full(i))) r[i] = acc.value(strict ? p : window.valid_count());
    }
}

// One series with the window mode and strictness the flags select.
template <class T, class X, class Acc>
void roll_series(const Context& ctx, std::span<T> r, const X& x, Range rg, std::size_t p, Acc acc) {
    if constexpr (!std::is_same_v<X, std::span<const T>>) {  // a view: positional only
        if (ctx.strict()) roll_positional<true>(r, x, rg, p, acc);
        else roll_positional<false>(r, x, rg, p, acc);
        return;
    } else {
        switch (ctx.flags & (FLAG_SKIP_NAN | FLAG_STRICT)) {
            case 0: roll_positional<false>(r, x, rg, p, acc); break;
            case FLAG_STRICT: roll_positional<true>(r, x, rg, p, acc); break;
            case FLAG_SKIP_NAN: roll_valid<false>(r, x, rg, p, acc); break;
            default: roll_valid<true>(r, x, rg, p, acc); break;
        }
    }
}

// The input of the series at `offset` (of n elements) or of the block of series starting there.
template <class T>
std::span<const T> series_input(std::span<const T> x, std::size_t offset, std::size_t n) {
    return x.subspan(offset, n);
}
template <class X>
X series_input(X x, std::size_t offset, std::size_t) {
    return x + offset;
}
template <class T>
const T* block_input(std::span<const T> x, std::size_t offset) {
    return x.data() + offset;
}
template <class X>
X block_input(X x, std::size_t offset) {
    return x + offset;
}

template <template <class> class Acc, class T>
concept lane_accumulator = requires { requires Acc<T>::lanes; };

// The whole frame for a rolling kernel whose accumulator Acc<...>(args...) starts afresh in
// every series. In the positional mode, blocks of equal series go in lockstep.
template <template <class> class Acc, class T, class X, class... Args>
void run_rolling(const Context& ctx, std::span<T> r, X x, std::size_t p, const Args&... args) {
    const SeriesSplit split = split_series(ctx, r.size());
    auto single = [&](std::size_t k) {
        std::span<T> rs = r.subspan(split.offset(k), split.size(k));
        std::fill(rs.begin(), rs.end(), NaN<T>);
        roll_series(ctx, rs, series_input(x, split.offset(k), rs.size()), eval_range(ctx, rs.size()), p, Acc<T>(args...));
    };
    if constexpr (lane_accumulator<Acc, T>) {
        // Doubles gain from lanes only with AVX2: two-lane SSE2 tiles are slower than one series.
        const bool avx2 = std::is_same_v<T, double> && cpu_has_avx2();
        if (!ctx.skip_nan() && (avx2 || std::is_same_v<T, float>)) {
            const std::size_t per_block = avx2 ? lockstep_series<double, 32> : lockstep_series<T, 16>;
            const Range rg = eval_range(ctx, split.length);
            auto block = [&](std::size_t first) {
                T* rb = r.data() + split.offset(first);
                const auto xb = block_input(x, split.offset(first));
                for (std::size_t k = 0; k < per_block; ++k) {  // positions the block does not evaluate
                    T* rk = rb + k * split.length;
                    std::fill(rk, rk + std::min(rg.s, split.length), NaN<T>);
                    std::fill(rk + std::max(rg.s, rg.e), rk + split.length, NaN<T>);
                }
                const bool strict = ctx.strict();
#if defined(__x86_64__) && defined(__GNUC__)
                if constexpr (std::is_same_v<T, double>) if (avx2) {
                    if (strict) roll_block_avx2<true, T, Acc>(rb, xb, split.length, rg, p, args...);
                    else roll_block_avx2<false, T, Acc>(rb, xb, split.length, rg, p, args...);
                    return;
                }
#endif
                if (strict) roll_block_baseline<true, T, Acc>(rb, xb, split.length, rg, p, args...);
                else roll_block_baseline<false, T, Acc>(rb, xb, split.length, rg, p, args...);
            };
            return for_each_block(split, per_block, block, single);
        }
    }
    for_each_block(split, 0, [](std::size_t) {}, single);
}

}  // namespace veva
