#pragma once
// Rolling maximum drawdown of a price series: over the positions max(0, i - p + 1) .. i, the
// deepest fall of a value below the running peak before it, as a (negative) fraction of that
// peak; 0 when the window never falls.
#include <algorithm>
#include <concepts>
#include <cstddef>
#include <span>

#include "veva/frame.hpp"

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

template <bool skip_nan, bool strict, class T>
void drawdown_series(std::span<T> r, std::span<const T> x, Range rg, std::size_t p) {
    // The positional window of i holds a NaN when the last NaN seen lies at or after its start.
    constexpr std::size_t none = static_cast<std::size_t>(-1);
    std::size_t last_nan = none;
    for (std::size_t j = warmup_start(rg, p - 1); j < rg.s; ++j)
        if (!is_valid(x[j])) last_nan = j;
    for (std::size_t i = rg.s; i < rg.e; ++i) {
        if (!is_valid(x[i])) {
            last_nan = i;
            continue;
        }
        if (strict && i - rg.s + 1 < p) continue;  // counted from s, not from the series start
        const std::size_t from = i + 1 >= p ? i + 1 - p : 0;
        if (!skip_nan && last_nan != none && last_nan >= from) continue;
        r[i] = drawdown_over<skip_nan>(x, from, i);
    }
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
