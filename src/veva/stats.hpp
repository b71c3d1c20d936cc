#pragma once
// Dispersion of one series and co-movement of two: the moving variance; rolling covariance,
// correlation and least-squares regression of two series, over the valid pairs of a positional
// or a valid-pair window. Their sums are those of power_sums.hpp and pair_sums.hpp.
//
// The dispersion kernels of one series share one output rule that differs from the frame's: a
// positional window must be complete (no partial windows, whatever the strict flag says), and
// a valid-value window must hold at least a minimum number of observations. Their
// accumulators get that number and write NaN below it.
#include <algorithm>
#include <cmath>
#include <concepts>
#include <cstddef>
#include <limits>
#include <span>
#include <type_traits>

#include "veva/anchored_block.hpp"
#include "veva/ddof.hpp"
#include "veva/lane_math.hpp"
#include "veva/pair_sums.hpp"
#include "veva/pair_window.hpp"
#include "veva/power_sums.hpp"
#include "veva/rolling.hpp"
#include "veva/anchored_block.hpp"

namespace veva {

// The frame shared by the four: three equal lengths, windows of at least two pairs. The
// positional window never yields partial windows, with or without FLAG_STRICT.
template <template <class> class Acc, bool stable, std::floating_point T>
void roll_pair_stat(const Context& ctx, std::span<T> r, std::span<const T> a, std::span<const T> b,
                    std::size_t periods) {
    if (periods >= 2 && !ctx.skip_nan()) {
        if constexpr (stable) run_pairs_positional_anchored<Acc, true>(ctx, r, a, b, periods);
        else run_pairs_positional<Acc, true>(ctx, r, a, b, periods);
        return;
    }
    if constexpr (!stable) {
        if (ctx.stream && ctx.variant.min_periods != 0 && periods >= 2)
            return stream_pairs_observed<Acc>(ctx, r, a, b, periods);
    }
    if constexpr (stable) {
        if (periods >= 2) run_valid_anchored<Acc>(ctx, r, std::array<std::span<const T>, 2>{a, b}, periods);
        else std::fill(r.begin(), r.end(), NaN<T>);
        return;
    }
    run_series(
        ctx, r,
        [&](std::span<T> rs, Range rg, std::span<const T> as, std::span<const T> bs) {
            if (periods < 2) return;
            const Pairs<T> in{as, bs};
            with_strict(ctx, [&]<bool strict>() { roll_pairs_valid<strict>(rs, in, rg, periods, Acc<T>{}); });
        },
        a, b);
}

template <template <class> class Acc, std::floating_point T>
Status run_pair_stat(const Context& ctx, std::span<T> r, std::span<const T> a, std::span<const T> b,
                     std::size_t periods) {
    if (auto err = check_lengths(r, a, b)) return err;
    if (ctx.variant.stable_sums) roll_pair_stat<Acc, true>(ctx, r, a, b, periods);
    else roll_pair_stat<Acc, false>(ctx, r, a, b, periods);
    return {};
}

// Sample covariance (divisor n - 1).
template <std::floating_point T>
Status ta_cov(const Context& ctx, std::span<T> r, std::span<const T> x, std::span<const T> y, std::size_t periods) {
    if (auto err = run_pair_stat<CovAcc>(ctx, r, x, y, periods)) return err;
    rescale_ddof<Dispersion::variance>(ctx, r, periods, x, y);
    return {};
}

// Pearson correlation, not clamped to [-1, 1]; NaN when either series is constant.
template <std::floating_point T>
Status ta_corr2(const Context& ctx, std::span<T> r, std::span<const T> x, std::span<const T> y, std::size_t periods) {
    return run_pair_stat<Corr2Acc>(ctx, r, x, y, periods);
}

// Slope of the least-squares line of y on x.
template <std::floating_point T>
Status ta_regbeta(const Context& ctx, std::span<T> r, std::span<const T> y, std::span<const T> x,
                  std::size_t periods) {
    return run_pair_stat<RegBetaAcc>(ctx, r, y, x, periods);
}

// Residual of the current pair about the least-squares line of y on x.
template <std::floating_point T>
Status ta_regresi(const Context& ctx, std::span<T> r, std::span<const T> y, std::span<const T> x,
                  std::size_t periods) {
    return run_pair_stat<RegResiAcc>(ctx, r, y, x, periods);
}

// ---- dispersion of one series ----------------------------------------------------------------

// The fewest observations a dispersion kernel outputs for (m0 is the kernel's minimum).
inline std::size_t min_observations(const Context& ctx, std::size_t periods, std::size_t m0) {
    return ctx.skip_nan() ? m0 : std::max(periods, m0);
}

template <class V>
struct VarAcc : PowerSums<V, 2> {
    using PowerSums<V, 2>::PowerSums;
    template <class N>  // one count, or one per lane (the observed window)
    V value(N count) const {
        if constexpr (std::is_integral_v<N>)
            if (this->too_few(count)) return this->nan();
        const V v = this->sample_variance(as_count<element_t<V>>(count));
        return this->unless_too_few(count, select(v < V{}, V{}, v));  // rounding can leave a zero variance slightly negative
    }
};

template <std::floating_point T>
Status ta_var(const Context& ctx, std::span<T> r, std::span<const T> input, std::size_t periods) {
    if (auto err = check_lengths(r, input)) return err;
    run_rolling_sums<VarAcc>(ctx, r, input, periods, min_observations(ctx, periods, 2));
    rescale_ddof<Dispersion::variance>(ctx, r, periods, input);
    return {};
}

}  // namespace veva
