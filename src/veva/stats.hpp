#pragma once
// Dispersion of one series and co-movement of two: the running power sums of a window and the
// moving variance; rolling covariance, correlation and least-squares regression of two series,
// over the valid pairs of a positional or a valid-pair window.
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

#include "veva/lane_math.hpp"
#include "veva/pair_window.hpp"
#include "veva/rolling.hpp"

namespace veva {

// Below this a variance or a denominator counts as zero.
template <class T>
inline constexpr T vanishing = std::numeric_limits<T>::epsilon();

// |v| > eps (false for NaN), as a lane mask or a bool.
template <class V>
[[gnu::always_inline]] inline auto beyond(V v, element_t<V> eps) {
    if constexpr (is_lane_vector<V>) return (v > eps) | (v < -eps);
    else return v > eps || v < -eps;
}

// Sx, Sy and Sxy of the window's pairs (x, y). V is the element type, or a vector of lanes
// (several series in lockstep, see rolling.hpp): every formula below reads the same for both.
template <class V>
struct CrossSums {
    using E = element_t<V>;
    static constexpr bool lanes = true;
    static constexpr std::size_t lane_tiles = 1;  // several sums: one tile keeps the processor busy

    V sx{}, sy{}, sxy{};
    void enter(V x, V y) {
        sx += x;
        sy += y;
        sxy += x * y;
    }
    void leave(V x, V y) {
        sx -= x;
        sy -= y;
        sxy -= x * y;
    }
    // n times the covariance: Sxy - Sx·Sy/n.
    V co_moment(E n) const { return sxy - (sx * sy) / n; }
    static V nan() { return splat<V>(NaN<E>); }
};

template <class V>
struct CovAcc : CrossSums<V> {
    using E = element_t<V>;
    V value(std::size_t count, V, V) const {
        const E n = static_cast<E>(count);
        const V cov = this->co_moment(n) / (n - E(1));
        return count < 2 ? this->nan() : cov;
    }
};

template <class V>
struct Corr2Acc : CrossSums<V> {
    using E = element_t<V>;
    V sxx{}, syy{};
    void enter(V x, V y) {
        CrossSums<V>::enter(x, y);
        sxx += x * x;
        syy += y * y;
    }
    void leave(V x, V y) {
        CrossSums<V>::leave(x, y);
        sxx -= x * x;
        syy -= y * y;
    }
    V value(std::size_t count, V, V) const {
        const E n = static_cast<E>(count);
        const V corr = formula(this->sx, this->sy, this->sxy, n, lane_sqrt(variances(this->sx, this->sy, sxx, syy, n)));
        return count < 2 ? this->nan() : corr;
    }

    // The same formula over several positions at once (U: E or a vector of E): vx·vy, then the
    // correlation from its square root d.
    template <class U>
    static U variances(U sx, U sy, U sxx, U syy, E n) {
        U vx = sxx - (sx * sx) / n;
        U vy = syy - (sy * sy) / n;
        vx = select(vx < E(0), U{}, vx);  // rounding can push a vanishing variance below zero
        vy = select(vy < E(0), U{}, vy);
        return vx * vy;
    }
    template <class U>
    static U formula(U sx, U sy, U sxy, E n, U d) {
        const U q = (sxy - (sx * sy) / n) / d;
        return select(d > vanishing<E>, q, splat<U>(NaN<E>));
    }

    // A block of full windows of one series, two (f64) or four (f32) positions per vector: the
    // divisions and square roots of neighbouring positions run side by side.
    static void values(const Corr2Acc* s, std::size_t m, std::size_t count, const E*, const E*, E* out)
        requires std::is_floating_point_v<V>
    {
        using U [[gnu::vector_size(16)]] = E;
        constexpr std::size_t lanes = sizeof(U) / sizeof(E);
        const E n = static_cast<E>(count);
        std::size_t k = 0;
        for (; count >= 2 && k + lanes <= m; k += lanes) {
            U sx, sy, sxy, sxx, syy;
            for (std::size_t l = 0; l < lanes; ++l) {
                sx[l] = s[k + l].sx;
                sy[l] = s[k + l].sy;
                sxy[l] = s[k + l].sxy;
                sxx[l] = s[k + l].sxx;
                syy[l] = s[k + l].syy;
            }
            const U result = formula(sx, sy, sxy, n, lane_sqrt(variances(sx, sy, sxx, syy, n)));
            for (std::size_t l = 0; l < lanes; ++l) out[k + l] = result[l];
        }
        for (; k < m; ++k) out[k] = s[k].value(count, E(0), E(0));
    }
};

// Sums of the regression of y (the dependent series, first input) on x (the regressor).
template <class V>
struct RegressionSums : CrossSums<V> {
    using E = element_t<V>;
    V sxx{};
    void enter(V y, V x) {
        CrossSums<V>::enter(x, y);
        sxx += x * x;
    }
    void leave(V y, V x) {
        CrossSums<V>::leave(x, y);
        sxx -= x * x;
    }
    // Least-squares slope of y on x; NaN when the regressor does not vary.
    V slope(E n) const {
        const V dxx = sxx - (this->sx * this->sx) / n;
        const V b = this->co_moment(n) / dxx;
        return select(beyond(dxx, vanishing<E>), b, this->nan());
    }
};

template <class V>
struct RegBetaAcc : RegressionSums<V> {
    V value(std::size_t count, V, V) const {
        const V b = this->slope(static_cast<element_t<V>>(count));
        return count < 2 ? this->nan() : b;
    }
};

template <class V>
struct RegResiAcc : RegressionSums<V> {
    // The current pair's distance from the window's least-squares line.
    V value(std::size_t count, V y, V x) const {
        const element_t<V> n = static_cast<element_t<V>>(count);
        const V residual = (y - this->sy / n) - this->slope(n) * (x - this->sx / n);  // a NaN slope stays NaN
        return count < 2 ? this->nan() : residual;
    }
};

// The frame shared by the four: three equal lengths, windows of at least two pairs. The
// positional window never yields partial windows, with or without FLAG_STRICT.
template <template <class> class Acc, std::floating_point T>
Status run_pair_stat(const Context& ctx, std::span<T> r, std::span<const T> a, std::span<const T> b,
                     std::size_t periods) {
    if (auto err = check_lengths(r, a, b)) return err;
    if (periods >= 2 && !ctx.skip_nan()) {
        run_pairs_positional<Acc, true>(ctx, r, a, b, periods);
        return {};
    }
    run_series(
        ctx, r,
        [&](std::span<T> rs, Range rg, std::span<const T> as, std::span<const T> bs) {
            if (periods < 2) return;
            const Pairs<T> in{as, bs};
            if (ctx.strict()) roll_pairs_valid<true>(rs, in, rg, periods, Acc<T>{});
            else roll_pairs_valid<false>(rs, in, rg, periods, Acc<T>{});
        },
        a, b);
    return {};
}

// Sample covariance (divisor n - 1).
template <std::floating_point T>
Status ta_cov(const Context& ctx, std::span<T> r, std::span<const T> x, std::span<const T> y, std::size_t periods) {
    return run_pair_stat<CovAcc>(ctx, r, x, y, periods);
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
