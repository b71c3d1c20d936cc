#pragma once
// Rolling Sharpe ratio: the mean of the returns over their population standard deviation (no
// risk-free rate, no annualisation).
#include <cmath>
#include <concepts>
#include <cstddef>
#include <span>

#include "veva/return_window.hpp"

namespace veva {

template <class T>
struct SharpeAcc {
    T s{}, q{};
    void enter(T v) {
        s += v;
        q += v * v;
    }
    void leave(T v) {
        s -= v;
        q -= v * v;
    }
    T value(std::size_t count) const {
        if (count < 2) return NaN<T>;
        const T n = static_cast<T>(count);
        const T m = s / n;
        const T var = q / n - m * m;
        return var <= T(0) ? NaN<T> : m / std::sqrt(var);  // a NaN variance gives NaN too
    }
};

template <std::floating_point T>
Status ta_sharpe(const Context& ctx, std::span<T> r, std::span<const T> input, std::size_t periods) {
    if (auto err = check_lengths(r, input)) return err;
    if (auto err = check_periods("sharpe", periods, 2)) return err;
    run_series(
        ctx, r,
        [&](std::span<T> rs, Range rg, std::span<const T> xs) {
            return_stat_series<SharpeAcc<T>>(ctx, rs, Values<T>{xs}, rg, periods);
        },
        input);
    return {};
}

}  // namespace veva
