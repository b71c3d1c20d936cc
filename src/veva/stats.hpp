#pragma once
// Running power sums of a window and the sample variance from them; the moving variance.
//
// The dispersion kernels share one output rule that differs from the frame's: a positional
// window must be complete (no partial windows, whatever the strict flag says), and a
// valid-value window must hold at least a minimum number of observations. Their accumulators
// get that number and write NaN below it.
#include <algorithm>
#include <concepts>
#include <cstddef>
#include <span>

#include "veva/lane_math.hpp"
#include "veva/rolling.hpp"

namespace veva {

// The fewest observations a dispersion kernel outputs for (m0 is the kernel's minimum).
inline std::size_t min_observations(const Context& ctx, std::size_t periods, std::size_t m0) {
    return ctx.skip_nan() ? m0 : std::max(periods, m0);
}

// Σx, Σx², and up to Σx⁴ for `order` 4, of the window's valid values; powers are formed as
// x·x, x·(x·x) and (x·x)·(x·x).
template <class V, int order>
struct PowerSums {
    using E = element_t<V>;
    static constexpr bool lanes = true;

    V s1{}, s2{}, s3{}, s4{};
    std::size_t min_n;

    explicit PowerSums(std::size_t min_n) : min_n(min_n) {}

    void enter(V v) {
        const V sq = v * v;
        s1 += v;
        s2 += sq;
        if constexpr (order >= 3) s3 += v * sq;
        if constexpr (order >= 4) s4 += sq * sq;
    }
    void leave(V v) {
        const V sq = v * v;
        s1 -= v;
        s2 -= sq;
        if constexpr (order >= 3) s3 -= v * sq;
        if constexpr (order >= 4) s4 -= sq * sq;
    }

    bool too_few(std::size_t n) const { return n < min_n; }
    static V nan() { return splat<V>(NaN<E>); }

    // (Σx² - Σx·Σx / n) / (n - 1)
    V sample_variance(E n) const { return (s2 - s1 * s1 / n) / (n - E(1)); }
};

template <class V>
struct VarAcc : PowerSums<V, 2> {
    using PowerSums<V, 2>::PowerSums;
    V value(std::size_t count) const {
        if (this->too_few(count)) return this->nan();
        const V v = this->sample_variance(static_cast<element_t<V>>(count));
        return select(v < V{}, V{}, v);  // rounding can leave a zero variance slightly negative
    }
};

template <std::floating_point T>
Status ta_var(const Context& ctx, std::span<T> r, std::span<const T> input, std::size_t periods) {
    if (auto err = check_lengths(r, input)) return err;
    run_rolling<VarAcc>(ctx, r, input, periods, min_observations(ctx, periods, 2));
    return {};
}

}  // namespace veva
