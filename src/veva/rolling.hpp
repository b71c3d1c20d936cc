#pragma once
// The rolling driver: moves a positional or a valid-value window over every series and asks a
// small accumulator for the result. An accumulator provides
//     void enter(T v);          // a valid value joins the window
//     void leave(T v);          // a valid value leaves the window
//     T value(std::size_t n);   // the result for a window of n observations
// Values enter before the departed ones leave, in increasing position order, so the running
// sums follow one fixed order of floating-point operations.
#include <algorithm>
#include <concepts>
#include <cstddef>
#include <span>

#include "veva/frame.hpp"
#include "veva/skip_nan_window.hpp"

namespace veva {

// Positional window: the `p` positions ending at i, reaching before s for warm-up; output only
// where input[i] is valid and the window holds no NaN.
template <bool strict, class T, class Acc>
void roll_positional(std::span<T> r, std::span<const T> x, Range rg, std::size_t p, Acc& acc) {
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
template <class T, class Acc>
void roll_series(const Context& ctx, std::span<T> r, std::span<const T> x, Range rg, std::size_t p, Acc acc) {
    switch (ctx.flags & (FLAG_SKIP_NAN | FLAG_STRICT)) {
        case 0: roll_positional<false>(r, x, rg, p, acc); break;
        case FLAG_STRICT: roll_positional<true>(r, x, rg, p, acc); break;
        case FLAG_SKIP_NAN: roll_valid<false>(r, x, rg, p, acc); break;
        default: roll_valid<true>(r, x, rg, p, acc); break;
    }
}

// The whole frame for a rolling kernel whose accumulator starts as `initial` in every series.
template <class T, class Acc>
void run_rolling(const Context& ctx, std::span<T> r, std::span<const T> x, std::size_t p, const Acc& initial) {
    run_series(
        ctx, r,
        [&](std::span<T> rs, Range rg, std::span<const T> xs) { roll_series(ctx, rs, xs, rg, p, initial); },
        x);
}

}  // namespace veva
