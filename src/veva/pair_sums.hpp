#pragma once
// Running sums of the pairs (x, y) of a window and the pair statistics read from them:
// covariance, correlation and the least-squares regression of one series on the other.
// V is the element type, or a vector of lanes (several series in lockstep, see rolling.hpp):
// every formula below reads the same for both.
#include <array>
#include <cstddef>
#include <limits>
#include <type_traits>

#include "veva/frame.hpp"
#include "veva/lane_math.hpp"
#include "veva/lanes.hpp"
#include "veva/power_sums.hpp"
#include "veva/vanishing.hpp"

namespace veva {

// Sx, Sy and Sxy of the window's pairs (x, y).
template <class V>
struct CrossSums {
    using E = element_t<V>;
    static constexpr bool lanes = true;
    static constexpr std::size_t lane_tiles = 1;  // several sums: one tile keeps the processor busy
    static constexpr int degree = 2;              // products and squares at most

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

    // For the accurate mode's anchored sums: the means of the `count` pairs, and the sums of
    // the pairs minus (dx, dy) (the binomial expansions), to move the anchors by (dx, dy).
    [[gnu::always_inline]] std::array<V, 2> means(V count) const { return {sx / count, sy / count}; }
    [[gnu::always_inline]] void shift(V count, V dx, V dy) {
        sxy = sxy - dy * sx - dx * sy + count * (dx * dy);
        sx = sx - count * dx;
        sy = sy - count * dy;
    }
    static V nan() { return splat<V>(NaN<E>); }
};

template <class V>
struct CovAcc : CrossSums<V> {
    using E = element_t<V>;
    // Σ of input q (x, then y), which the accurate block's far-entry test reads.
    [[gnu::always_inline]] V first(std::size_t q) const { return q == 0 ? this->sx : this->sy; }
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
    // Σd and Σd² of input q (x, then y), which the accurate block's far-entry test reads.
    [[gnu::always_inline]] std::array<V, 2> spread(std::size_t q) const {
        return q == 0 ? std::array<V, 2>{this->sx, sxx} : std::array<V, 2>{this->sy, syy};
    }
    [[gnu::always_inline]] void shift(V count, V dx, V dy) {
        sxx = shifted_squares(sxx, this->sx, count, dx);
        syy = shifted_squares(syy, this->sy, count, dy);
        CrossSums<V>::shift(count, dx, dy);
    }
    V value(std::size_t count, V, V) const {
        const E n = static_cast<E>(count);
        const V corr = formula(this->sx, this->sy, this->sxy, n, lane_sqrt(variances(this->sx, this->sy, sxx, syy, n)));
        return count < 2 ? this->nan() : corr;
    }
    // The accurate sums' correlation: where the spreads' product overflows (spreads near 1e154), its
    // root as the product of their roots, so that the correlation is not 0 (one root elsewhere).
    V anchored_value(std::size_t count, V, V, V, V) const {
        const E n = static_cast<E>(count);
        V vx = sxx - (this->sx * this->sx) / n;
        V vy = syy - (this->sy * this->sy) / n;
        vx = select(vx < E(0), V{}, vx);
        vy = select(vy < E(0), V{}, vy);
        V d = lane_sqrt(vx * vy);
        const auto overflowed = d == std::numeric_limits<E>::infinity();
        if (any_lane(overflowed)) [[unlikely]]
            d = select(overflowed, lane_sqrt(vx) * lane_sqrt(vy), d);
        const V corr = formula(this->sx, this->sy, this->sxy, n, d);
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
    // As the entries come: y, then x.
    [[gnu::always_inline]] std::array<V, 2> means(V count) const { return {this->sy / count, this->sx / count}; }
    [[gnu::always_inline]] V first(std::size_t q) const { return q == 0 ? this->sy : this->sx; }
    [[gnu::always_inline]] void shift(V count, V dy, V dx) {
        sxx = shifted_squares(sxx, this->sx, count, dx);
        CrossSums<V>::shift(count, dx, dy);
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

// The regression sums read as an asset's returns a (the dependent series) against a
// benchmark's b: Sa = Sy, Sb = Sx, Sbb = Sxx, Sab = Sxy.
template <class V>
struct BenchmarkSums : RegressionSums<V> {
    using E = element_t<V>;
    // NaN when the benchmark does not vary (D = 0); a NaN D passes and gives NaN. Its own
    // expansion, (n·Sab - Sb·Sa) / (n·Sbb - Sb²), which rounds differently from slope().
    V beta(E n) const {
        const V d = this->sxx * n - this->sx * this->sx;
        return select(d != E(0), (this->sxy * n - this->sx * this->sy) / d, this->nan());
    }
};

}  // namespace veva
