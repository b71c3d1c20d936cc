#pragma once
// Rolling maximum drawdown of a price series: over the positions max(0, i - p + 1) .. i, the
// deepest fall of a value below the running peak before it, as a (negative) fraction of that
// peak; 0 when the window never falls.
#include <algorithm>
#include <concepts>
#include <cstddef>
#include <span>

#include "veva/frame.hpp"
#include "veva/stream_frame.hpp"

namespace veva {

// The walk over x[from .. to] in position order, NaNs ignored: peak = max(peak, v), d = (v - peak)
// / peak, the result is the lowest d below 0 (a NaN d, from a peak of 0, changes nothing).
//
// It takes one division per run of the peak instead of one per value: while the peak P stands,
// d = (v - P) / P is a non-decreasing function of v for P >= 0 (rounding is monotonic), so the
// lowest d of the run is the one of its lowest value; for P < 0 every d is >= 0 or NaN and never
// lowers the result, and neither does the lowest value's. The result is the same to the bit.
template <bool may_hold_nan, class T>
T drawdown_over(std::span<const T> x, std::size_t from, std::size_t to) {
    std::size_t j = from;
    if constexpr (may_hold_nan) {
        while (!is_valid(x[j])) ++j;  // the caller guarantees a valid value in x[from .. to]
    }
    T peak = x[j];
    T low = peak;
    T result = T(0);
    auto close_run = [&] {
        const T d = (low - peak) / peak;
        result = d < result ? d : result;
    };
    for (++j; j <= to; ++j) {
        const T v = x[j];
        if (may_hold_nan && !is_valid(v)) continue;
        if (peak < v) {  // max(peak, v) moves: the run of the old peak ends
            close_run();
            peak = v;
            low = v;
        } else {
            low = v < low ? v : low;
        }
    }
    close_run();
    return result;
}

// What the positional window keeps between positions: how far back the last NaN seen lies
// (counted up to p: from there on it is out of every window) and the positions walked since s
// (up to p).
struct DrawdownWalk {
    std::size_t since_nan = static_cast<std::size_t>(-1);
    std::size_t walked = 0;

    void pass(bool valid, std::size_t p) {
        if (since_nan < p) ++since_nan;
        if (!valid) since_nan = 0;
    }
};

// Position i of the window of p positions ending there, after the positions before it.
template <bool skip_nan, bool strict, class T>
void drawdown_step(DrawdownWalk& walk, std::span<T> r, std::span<const T> x, std::size_t i, std::size_t p) {
    const bool valid = is_valid(x[i]);
    walk.pass(valid, p);
    if (walk.walked < p) ++walk.walked;
    if (!valid) return;
    if (strict && walk.walked < p) return;  // counted from s, not from the series start
    if (!skip_nan && walk.since_nan < p) return;  // the window holds a NaN
    const std::size_t from = i + 1 >= p ? i + 1 - p : 0;
    r[i] = drawdown_over<skip_nan>(x, from, i);
}

template <bool skip_nan, bool strict, class T>
void drawdown_series(std::span<T> r, std::span<const T> x, Range rg, std::size_t p) {
    DrawdownWalk walk;
    for (std::size_t j = warmup_start(rg, p - 1); j < rg.s; ++j) walk.pass(is_valid(x[j]), p);
    for (std::size_t i = rg.s; i < rg.e; ++i) drawdown_step<skip_nan, strict>(walk, r, x, i, p);
}

// The observed window (Range::min_count = k): the last p positions with their NaNs left out, a
// result once k of them are valid, where x[i] is NaN too.
template <class T>
void drawdown_observed(std::span<T> r, std::span<const T> x, Range rg, std::size_t p) {
    std::size_t valid = 0;
    for (std::size_t i = rg.s; i < rg.e; ++i) {
        valid += is_valid(x[i]);
        if (i >= p) valid -= is_valid(x[i - p]);
        const std::size_t from = i + 1 >= p ? i + 1 - p : 0;
        if (valid >= rg.min_count) r[i] = drawdown_over<true>(x, from, i);
    }
}

template <std::floating_point T>
Status ta_max_drawdown(const Context& ctx, std::span<T> r, std::span<const T> input, std::size_t periods) {
    if (auto err = check_lengths(r, input)) return err;
    if (auto err = check_periods("max_drawdown", periods, 1)) return err;
    if (ctx.stream && ctx.variant.min_periods == 0) {
        with_window_mode(ctx, [&]<bool skip_nan, bool strict>() {
            stream_series<DrawdownWalk>(ctx, r, periods, [] { return DrawdownWalk{}; },
                                        [&](DrawdownWalk& walk, std::span<T> rs, std::size_t at, std::span<const T> xs) {
                                            rs[at] = NaN<T>;  // the step writes due values only
                                            drawdown_step<skip_nan, strict>(walk, rs, xs, at, periods);
                                        }, input);
        });
        return {};
    }
    run_series(
        ctx, r,
        [&](std::span<T> rs, Range rg, std::span<const T> xs) {
            if (rg.min_count != 0) return drawdown_observed(rs, xs, rg, periods);
            with_window_mode(ctx, [&]<bool skip_nan, bool strict>() {
                drawdown_series<skip_nan, strict>(rs, xs, rg, periods);
            });
        },
        input);
    return {};
}

}  // namespace veva
