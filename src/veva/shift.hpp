#pragma once
// The shift `ref`: the value `periods` positions (or, skipping NaNs, `periods` valid
// observations) before the current one.
#include <algorithm>
#include <concepts>
#include <cstddef>
#include <span>

#include "veva/frame.hpp"
#include "veva/range_fill.hpp"
#include "veva/skip_nan_window.hpp"

namespace veva {

// Right shift by `periods` positions, reading before the range; or, skipping NaNs, by
// `periods` valid observations of the range: the value that leaves a valid-value window of
// `periods` observations when the current one enters.
template <std::floating_point T>
Status ta_ref(const Context& ctx, std::span<T> r, std::span<const T> input, std::size_t periods) {
    if (auto err = check_lengths(r, input)) return err;
    if (ctx.skip_nan()) {
        run_series(
            ctx, r,
            [periods](std::span<T> rs, Range rg, std::span<const T> xs) {
                SkipNanWindow window(periods, rg.s);
                for (std::size_t i = rg.s; i < rg.e; ++i) {
                    // The window's head always stands on a valid observation, so a non-empty
                    // departure starts with the one valid value that left.
                    const auto departed = window.advance(xs, i);
                    if (is_valid(xs[i]) && departed.from != departed.to) rs[i] = xs[departed.from];
                }
            },
            input);
    } else {
        run_series<Prefill::No>(
            ctx, r,
            [periods](std::span<T> rs, Range rg, std::span<const T> xs) {
                const std::size_t first = std::max(rg.s, periods);  // positions below periods have no source
                fill_outside(rs, first, rg.e, NaN<T>);
                if (first >= rg.e) return;
                std::copy(xs.begin() + (first - periods), xs.begin() + (rg.e - periods), rs.begin() + first);
            },
            input);
    }
    return {};
}

}  // namespace veva
