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

#include "veva/lane_math.hpp"
#include "veva/pair_window.hpp"
#include "veva/rolling.hpp"

namespace veva {

// Below this a variance or a denominator counts as zero.
template <class T>
inline constexpr T vanishing = std::numeric_limits<T>::epsilon();

// Sx, Sy and Sxy of the window's pairs (x, y).
template <class T>
struct CrossSums {
    T sx{}, sy{}, sxy{};
    void enter(T x, T y) {
        sx += x;
        sy += y;
        sxy += x * y;
    }
    void leave(T x, T y) {
        sx -= x;
        sy -= y;
        sxy -= x * y;
    }
    // n times the covariance: Sxy - Sx·Sy/n.
    T co_moment(T n) const { return sxy - (sx * sy) / n; }
};

template <class T>
struct CovAcc : CrossSums<T> {
    T value(std::size_t count, T, T) const {
        if (count < 2) return NaN<T>;
        const T n = static_cast<T>(count);
        return this->co_moment(n) / (n - T(1));
    }
};

template <class T>
struct Corr2Acc : CrossSums<T> {
    T sxx{}, syy{};
    void enter(T x, T y) {
        CrossSums<T>::enter(x, y);
        sxx += x * x;
        syy += y * y;
    }
    void leave(T x, T y) {
        CrossSums<T>::leave(x, y);
        sxx -= x * x;
        syy -= y * y;
    }
    T value(std::size_t count, T, T) const {
        if (count < 2) return NaN<T>;
        const T n = static_cast<T>(count);
        return formula(this->sx, this->sy, this->sxy, n, std::sqrt(variances(this->sx, this->sy, sxx, syy, n)));
    }

    // The same formula over several positions at once (V: T or a vector of T): vx·vy, then the
    // correlation from its square root d.
    template <class V>
    static V variances(V sx, V sy, V sxx, V syy, T n) {
        V vx = sxx - (sx * sx) / n;
        V vy = syy - (sy * sy) / n;
        vx = vx < T(0) ? V{} : vx;  // rounding can push a vanishing variance below zero
        vy = vy < T(0) ? V{} : vy;
        return vx * vy;
    }
    template <class V>
    static V formula(V sx, V sy, V sxy, T n, V d) {
        const V q = (sxy - (sx * sy) / n) / d;
        return d > vanishing<T> ? q : V{} + NaN<T>;
    }

    // A block of full windows, two (f64) or four (f32) positions per vector: the divisions and
    // square roots of neighbouring positions run side by side.
    static void values(const Corr2Acc* s, std::size_t m, std::size_t count, const T*, const T*, T* out) {
        using V [[gnu::vector_size(16)]] = T;
        constexpr std::size_t lanes = sizeof(V) / sizeof(T);
        const T n = static_cast<T>(count);
        std::size_t k = 0;
        for (; count >= 2 && k + lanes <= m; k += lanes) {
            V sx, sy, sxy, sxx, syy;
            for (std::size_t l = 0; l < lanes; ++l) {
                sx[l] = s[k + l].sx;
                sy[l] = s[k + l].sy;
                sxy[l] = s[k + l].sxy;
                sxx[l] = s[k + l].sxx;
                syy[l] = s[k + l].syy;
            }
            const V prod = variances(sx, sy, sxx, syy, n);
            V d;
            for (std::size_t l = 0; l < lanes; ++l) d[l] = std::sqrt(prod[l]);
            const V result = formula(sx, sy, sxy, n, d);
            for (std::size_t l = 0; l < lanes; ++l) out[k + l] = result[l];
        }
        for (; k < m; ++k) out[k] = s[k].value(count, T(0), T(0));
    }
};

// Sums of the regression of y (the dependent series, first input) on x (the regressor).
template <class T>
struct RegressionSums : CrossSums<T> {
    T sxx{};
    void enter(T y, T x) {
        CrossSums<T>::enter(x, y);
        sxx += x * x;
    }
    void leave(T y, T x) {
        CrossSums<T>::leave(x, y);
        sxx -= x * x;
    }
    // Least-squares slope of y on x; NaN when the regressor does not vary.
    T slope(T n) const {
        const T dxx = sxx - (this->sx * this->sx) / n;
        const T b = this->co_moment(n) / dxx;
        return std::abs(dxx) > vanishing<T> ? b : NaN<T>;
    }
};

template <class T>
struct RegBetaAcc : RegressionSums<T> {
    T value(std::size_t count, T, T) const { return count < 2 ? NaN<T> : this->slope(static_cast<T>(count)); }
};

template <class T>
struct RegResiAcc : RegressionSums<T> {
    // The current pair's distance from the window's least-squares line.
    T value(std::size_t count, T y, T x) const {
        if (count < 2) return NaN<T>;
        const T n = static_cast<T>(count);
        return (y - this->sy / n) - this->slope(n) * (x - this->sx / n);  // a NaN slope stays NaN
    }
};

// The frame shared by the four: three equal lengths, windows of at least two pairs. The
// positional window never yields partial windows, with or without FLAG_STRICT.
template <class Acc, std::floating_point T>
Status run_pair_stat(const Context& ctx, std::span<T> r, std::span<const T> a, std::span<const T> b,
                     std::size_t periods) {
    if (auto err = check_lengths(r, a, b)) return err;
    run_series(
        ctx, r,
        [&](std::span<T> rs, Range rg, std::span<const T> as, std::span<const T> bs) {
            if (periods < 2) return;
            const Pairs<T> in{as, bs};
            if (!ctx.skip_nan()) roll_pairs_positional<true>(rs, in, rg, periods, Acc{});
            else if (ctx.strict()) roll_pairs_valid<true>(rs, in, rg, periods, Acc{});
            else roll_pairs_valid<false>(rs, in, rg, periods, Acc{});
        },
        a, b);
    return {};
}

// Sample covariance (divisor n - 1).
template <std::floating_point T>
Status ta_cov(const Context& ctx, std::span<T> r, std::span<const T> x, std::span<const T> y, std::size_t periods) {
    return run_pair_stat<CovAcc<T>>(ctx, r, x, y, periods);
}

// Pearson correlation, not clamped to [-1, 1]; NaN when either series is constant.
template <std::floating_point T>
Status ta_corr2(const Context& ctx, std::span<T> r, std::span<const T> x, std::span<const T> y, std::size_t periods) {
    return run_pair_stat<Corr2Acc<T>>(ctx, r, x, y, periods);
}

// Slope of the least-squares line of y on x.
template <std::floating_point T>
Status ta_regbeta(const Context& ctx, std::span<T> r, std::span<const T> y, std::span<const T> x,
                  std::size_t periods) {
    return run_pair_stat<RegBetaAcc<T>>(ctx, r, y, x, periods);
}

// Residual of the current pair about the least-squares line of y on x.
template <std::floating_point T>
Status ta_regresi(const Context& ctx, std::span<T> r, std::span<const T> y, std::span<const T> x,
                  std::size_t periods) {
    return run_pair_stat<RegResiAcc<T>>(ctx, r, y, x, periods);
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
