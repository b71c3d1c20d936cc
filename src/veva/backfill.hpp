#pragma once
// Forward fill: NaN gaps take the last valid observation of the range.
#include <concepts>
#include <span>

#include "veva/frame.hpp"
#include "veva/range_fill.hpp"
#include "veva/elementwise.hpp"

namespace veva {

template <std::floating_point T>
Status ta_backfill(const Context& ctx, std::span<T> r, std::span<const T> input) {
    if (auto err = check_lengths(r, input)) return err;
    run_series<Prefill::No>(
        ctx, r,
        [](std::span<T> rs, Range rg, std::span<const T> xs) {
            fill_outside(rs, rg.s, rg.e, NaN<T>);
            T last = NaN<T>;  // nothing seen since the start of the range
            for (std::size_t i = rg.s; i < rg.e; ++i) {
                last = choose(is_valid(xs[i]), xs[i], last);
                rs[i] = last;
            }
        },
        input);
    return {};
}

}  // namespace veva
