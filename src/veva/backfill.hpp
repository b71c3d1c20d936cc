#pragma once
// Forward fill: NaN gaps take the last valid observation of the range.
#include <concepts>
#include <cstddef>
#include <span>

#include "veva/elementwise.hpp"
#include "veva/frame.hpp"
#include "veva/lane_math.hpp"
#include "veva/lockstep.hpp"
#include "veva/range_fill.hpp"
#include "veva/recurrence.hpp"

namespace veva {

// One position: `last` is the last valid observation (NaN while nothing has been seen since the
// start of the range).
template <class T>
inline T backfill_step(T& last, T x) {
    last = choose(is_valid(x), x, last);
    return last;
}

// One series: positions outside [s, e) are NaN.
template <class T>
void backfill_series(std::span<T> rs, std::span<const T> xs, Range rg) {
    fill_outside(rs, rg.s, rg.e, NaN<T>);
    T last = NaN<T>;
    for (std::size_t i = rg.s; i < rg.e; ++i) rs[i] = backfill_step(last, xs[i]);
}

// A block of full-length series in lockstep, lane by lane the same selection (the frame fills
// the positions outside the range).
template <class T, std::size_t Bytes>
[[gnu::always_inline]] inline void backfill_block(T* r, const T* x, std::size_t length, Range rg) {
    using L = Lanes<T, Bytes>;
    using V = typename L::V;
    V last[lockstep_tiles];
    for (std::size_t b = 0; b < lockstep_tiles; ++b) last[b] = splat<V>(NaN<T>);
    auto step = [&](std::size_t b, std::size_t, V v, V) __attribute__((always_inline)) {
        last[b] = L::blend(v == v, v, last[b]);
        return last[b];
    };
    lockstep_walk<T, Bytes, true, false>(r, x, length, rg.s, rg.e, 0, step);
}

template <std::floating_point T>
Status ta_backfill(const Context& ctx, std::span<T> r, std::span<const T> input) {
    if (auto err = check_lengths(r, input)) return err;
    if (ctx.stream) {
        run_recurrence(ctx, r, NaN<T>, [](T& last, T x) { return backfill_step(last, x); }, input);
        return {};
    }
    const SeriesSplit split = split_series(ctx, r.size());
    auto single = [&](std::size_t k) {
        on_series<Prefill::No>(ctx, split, k, r, [](std::span<T> rs, Range rg, std::span<const T> xs) {
            backfill_series(rs, xs, rg);
        }, input);
    };
    const Range rg = eval_range(ctx, split.length);
    auto block = [&]<std::size_t Bytes>(std::size_t first) __attribute__((always_inline)) {
        backfill_block<T, Bytes>(r.data() + split.offset(first), input.data() + split.offset(first), split.length, rg);
    };
    run_lockstep<Prefill::Yes>(split, r, rg, block, single);
    return {};
}

}  // namespace veva
