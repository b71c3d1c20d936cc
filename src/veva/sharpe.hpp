#pragma once
// Rolling Sharpe ratio: the mean of the returns over their population standard deviation (no
// risk-free rate, no annualisation).
#include <cmath>
#include <concepts>
#include <cstddef>
#include <span>

#include "veva/lane_math.hpp"
#include "veva/return_window.hpp"
#include "veva/rolling.hpp"

namespace veva {

// V is the element type or a vector of lanes (rolling.hpp).
template <class V>
struct SharpeAcc {
    using E = element_t<V>;
    static constexpr bool lanes = true;

    V s{}, q{};
    void enter(V v) {
        s += v;
        q += v * v;
    }
    void leave(V v) {
        s -= v;
        q -= v * v;
    }
    V value(std::size_t count) const {
        const E n = static_cast<E>(count);
        const V m = s / n;
        const V var = q / n - m * m;
        const V nan = splat<V>(NaN<E>);
        const V ratio = select(var <= E(0), nan, m / lane_sqrt(var));  // a NaN variance gives NaN too
        return count < 2 ? nan : ratio;
    }
};

template <std::floating_point T>
Status ta_sharpe(const Context& ctx, std::span<T> r, std::span<const T> input, std::size_t periods) {
    if (auto err = check_lengths(r, input)) return err;
    if (auto err = check_periods("sharpe", periods, 2)) return err;
    if (!ctx.skip_nan()) {
        run_rolling<SharpeAcc>(ctx, r, input, periods);  // the positional window of the frame
        return {};
    }
    run_series(
        ctx, r,
        [&](std::span<T> rs, Range rg, std::span<const T> xs) {
            return_stat_series<SharpeAcc<T>>(ctx, rs, Values<T>{xs}, rg, periods);
        },
        input);
    return {};
}

}  // namespace veva
