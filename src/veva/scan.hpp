#pragma once
// Conditional cumulative sum and product: the accumulator takes the valid inputs whose condition
// is true and is written at every position of the range.
#include <concepts>
#include <span>

#include "veva/frame.hpp"
#include "veva/range_fill.hpp"
#include "veva/elementwise.hpp"

namespace veva {

namespace detail {

// Op is the accumulation (acc, x) -> acc; `neutral` is where the accumulator starts, and what
// a position that is passed over contributes: acc + 0 and acc * 1 leave acc as it is (acc is
// never -0 in the sum, which starts at +0), so taking the neutral element needs no branch.
template <std::floating_point T, class Op>
Status conditional_scan(const Context& ctx, std::span<T> r, std::span<const T> input,
                        std::span<const boolean> condition, T neutral, Op op) {
    if (auto err = check_lengths(r, input, condition)) return err;
    run_series<Prefill::No>(
        ctx, r,
        [=](std::span<T> rs, Range rg, std::span<const T> xs, std::span<const boolean> cs) {
            fill_outside(rs, rg.s, rg.e, NaN<T>);
            T acc = neutral;
            for (std::size_t i = rg.s; i < rg.e; ++i) {
                // A NaN is passed over even when its condition holds: it neither poisons nor resets.
                acc = op(acc, choose((cs[i] != 0) & is_valid(xs[i]), xs[i], neutral));
                rs[i] = acc;
            }
        },
        input, condition);
    return {};
}

}  // namespace detail

template <std::floating_point T>
Status ta_scan_add(const Context& ctx, std::span<T> r, std::span<const T> input, std::span<const boolean> condition) {
    return detail::conditional_scan(ctx, r, input, condition, T(0), [](T acc, T x) { return acc + x; });
}

template <std::floating_point T>
Status ta_scan_mul(const Context& ctx, std::span<T> r, std::span<const T> input, std::span<const boolean> condition) {
    return detail::conditional_scan(ctx, r, input, condition, T(1), [](T acc, T x) { return acc * x; });
}

}  // namespace veva
