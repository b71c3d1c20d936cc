#pragma once
// Rolling maximum drawdown of a price series: over the positions max(0, i - p + 1) .. i, the
// deepest fall of a value below the running peak before it, as a (negative) fraction of that
// peak; 0 when the window never falls.
#include <algorithm>
#include <concepts>
#include <cstddef>
#include <span>

#include "veva/frame.hpp"
#include "veva/return_window.hpp"

namespace veva {

// Walks x[from .. to] in position order, ignoring NaNs: peak = max(peak, v), d = (v - peak) /
// peak, the result is the lowest d below 0 (a NaN d, from a peak of 0, changes nothing).
template <class T>
T drawdown_over(std::span<const T> x, std::size_t from, std::size_t to) {
    std::size_t j = from;
    while (!is_valid(x[j])) ++j;  // the caller guarantees x[to] is valid
    T peak = x[j];
    T result = T(0);
    for (; j <= to; ++j) {
        const T v = x[j];
        if (!is_valid(v)) continue;
        peak = std::max(peak, v);
        const T d = (v - peak) / peak;
        result = d < result ? d : result;
    }
    return result;
}

template <bool skip_nan, bool strict, class T>
void drawdown_series(std::span<T> r, std::span<const T> x, Range rg, std::size_t p) {
    // The positional window of i holds a NaN when the last NaN seen lies at or after its start.
    constexpr std::size_t none = static_cast<std::size_t>(-1);
    std::size_t last_nan = none;
    for (std::size_t j = rg.s - std::min(rg.s, p - 1); j < rg.s; ++j)
        if (!is_valid(x[j])) last_nan = j;
    for (std::size_t i = rg.s; i < rg.e; ++i) {
        if (!is_valid(x[i])) {
            last_nan = i;
            continue;
        }
        if (strict && i - rg.s + 1 < p) continue;  // counted from s, not from the series start
        const std::size_t from = i + 1 >= p ? i + 1 - p : 0;
        if (!skip_nan && last_nan != none && last_nan >= from) continue;
        r[i] = drawdown_over(x, from, i);
    }
}

template <std::floating_point T>
Status ta_max_drawdown(const Context& ctx, std::span<T> r, std::span<const T> input, std::size_t periods) {
    if (auto err = check_lengths(r, input)) return err;
    if (auto err = check_periods("max_drawdown", periods, 1)) return err;
    run_series(
        ctx, r,
        [&](std::span<T> rs, Range rg, std::span<const T> xs) {
            switch (ctx.flags & (FLAG_SKIP_NAN | FLAG_STRICT)) {
                case 0: drawdown_series<false, false>(rs, xs, rg, periods); break;
                case FLAG_STRICT: drawdown_series<false, true>(rs, xs, rg, periods); break;
                case FLAG_SKIP_NAN: drawdown_series<true, false>(rs, xs, rg, periods); break;
                default: drawdown_series<true, true>(rs, xs, rg, periods); break;
            }
        },
        input);
    return {};
}

}  // namespace veva
