#pragma once
// Conditional cumulative sum and product: the accumulator takes the valid inputs whose condition
// is true and is written at every position of the range.
#include <concepts>
#include <span>

#include "veva/elementwise.hpp"
#include "veva/frame.hpp"
#include "veva/recurrence.hpp"

namespace veva {

namespace detail {

// Op is the accumulation (acc, x) -> acc; `neutral` is where the accumulator starts, and what
// a position that is passed over contributes: acc + 0 and acc * 1 leave acc as it is (acc is
// never -0 in the sum, which starts at +0), so taking the neutral element needs no branch.
template <std::floating_point T, class Op>
Status conditional_scan(const Context& ctx, std::span<T> r, std::span<const T> input,
                        std::span<const boolean> condition, T neutral, Op op) {
    if (auto err = check_lengths(r, input, condition)) return err;
    run_recurrence(ctx, r, neutral, [=](T& acc, T x, boolean c) {
        // A NaN is passed over even when its condition holds: it neither poisons nor resets.
        acc = op(acc, choose((c != 0) & is_valid(x), x, neutral));
        return acc;
    }, input, condition);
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
