#pragma once
// Rolling Sharpe ratio: the mean of the returns over their population standard deviation (no
// risk-free rate, no annualisation).
#include <array>
#include <cmath>
#include <concepts>
#include <cstddef>
#include <span>

#include "veva/anchored_block.hpp"
#include "veva/lane_math.hpp"
#include "veva/return_window.hpp"
#include "veva/rolling.hpp"
#include "veva/anchored_block.hpp"

namespace veva {

// V is the element type or a vector of lanes (rolling.hpp).
template <class V>
struct SharpeAcc {
    using E = element_t<V>;
    static constexpr bool lanes = true;
    static constexpr int degree = 2;  // squares at most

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
        return ratio(count, [](V m) { return m; });
    }
    // The same from sums of deviations from `anchor`: only the mean moves with it.
    V anchored_value(std::size_t count, V anchor) const {
        return ratio(count, [anchor](V m) { return anchor + m; });
    }
    // For the anchored sums: the mean more than `times` deviations off the anchor, the mean,
    // and the sums of the values minus delta (as the power sums do).
    [[gnu::always_inline]] auto off_centre(V count, E times) const { return mean_off_centre(s, q, count, times); }
    [[gnu::always_inline]] std::array<V, 1> means(V count) const { return {s / count}; }
    [[gnu::always_inline]] std::array<V, 2> spread(std::size_t) const { return {s, q}; }  // Σx and Σx²
    [[gnu::always_inline]] void shift(V count, V delta) {
        q = shifted_squares(q, s, count, delta);
        s = s - count * delta;
    }

private:
    template <class Mean>
    [[gnu::always_inline]] V ratio(std::size_t count, Mean&& mean) const {
        const E n = static_cast<E>(count);
        const V m = s / n;
        const V var = q / n - m * m;
        const V nan = splat<V>(NaN<E>);
        const V ratio = select(var <= E(0), nan, mean(m) / lane_sqrt(var));  // a NaN variance gives NaN too
        return count < 2 ? nan : ratio;
    }
};

template <std::floating_point T>
Status ta_sharpe(const Context& ctx, std::span<T> r, std::span<const T> input, std::size_t periods) {
    if (auto err = check_lengths(r, input)) return err;
    if (auto err = check_periods("sharpe", periods, 2)) return err;
    if (!ctx.skip_nan()) {
        run_rolling_sums<SharpeAcc>(ctx, r, input, periods);  // the positional window of the frame
        return {};
    }
    run_series(
        ctx, r,
        [&](std::span<T> rs, Range rg, std::span<const T> xs) {
            if (ctx.variant.stable_sums) return_stat_series<SharpeAcc, true>(ctx, rs, Values<T>{xs}, rg, periods);
            else return_stat_series<SharpeAcc, false>(ctx, rs, Values<T>{xs}, rg, periods);
        },
        input);
    return {};
}

}  // namespace veva
