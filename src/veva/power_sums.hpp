#pragma once
// Running power sums of the valid values of a window, and the sample variance read from them.
#include <array>
#include <cstddef>
#include <limits>
#include <type_traits>

#include "veva/frame.hpp"
#include "veva/lane_math.hpp"
#include "veva/lanes.hpp"
#include "veva/vanishing.hpp"

namespace veva {

// For the accurate mode's sums of deviations from an anchor, the expressions several sums share:
// Σ(x - δ)² from Σx² and Σx of `count` values, and whether the values' mean lies more than
// `times` standard deviations from 0 — mean² > t²·(Σx²/count - mean²), multiplied out by
// count² so that no division is needed.
template <class V>
[[gnu::always_inline]] inline V shifted_squares(V squares, V sum, V count, V delta) {
    return squares - element_t<V>(2) * delta * sum + count * (delta * delta);
}
template <class V>
[[gnu::always_inline]] inline auto mean_off_centre(V sum, V squares, V count, element_t<V> times) {
    const element_t<V> t2 = times * times;
    return (element_t<V>(1) + t2) * (sum * sum) > t2 * (squares * count);
}

// The value of an accumulator in the one-pass sums (value) and in the accurate sums
// (anchored_value, which anchored_result prefers), from its evaluate<accurate>: the two differ in
// where a spread counts as vanishing (PowerSums::vanishes).
template <class Derived>
struct InBothSums {
    template <class N>
    auto value(N count) const {
        return static_cast<const Derived&>(*this).template evaluate<false>(count);
    }
    template <class N, class V>
    auto anchored_value(N count, V) const {
        return static_cast<const Derived&>(*this).template evaluate<true>(count);
    }
};

// Σx, Σx², and up to Σx⁴ for `order` 4, of the window's valid values; powers are formed as
// x·x, x·(x·x) and (x·x)·(x·x).
template <class V, int order>
struct PowerSums {
    using E = element_t<V>;
    static constexpr bool lanes = true;
    static constexpr int degree = order;  // the highest power summed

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
    // `value` where the count (one, or one per lane) reaches min_n, NaN elsewhere.
    template <class N>
    [[gnu::always_inline]] V unless_too_few(N n, V value) const {
        if constexpr (std::is_integral_v<N>) return too_few(n) ? nan() : value;
        else return select(below<E>(n, min_n), nan(), value);
    }
    static V nan() { return splat<V>(NaN<E>); }

    // For the accurate mode's anchored sums (of deviations from an anchor): the lanes whose
    // `count` values have their mean more than `times` standard deviations from the anchor,
    // where the formulas would cancel the distance's powers. mean² > t²·(s2/count - mean²),
    // multiplied out by count² so that no division is needed.
    [[gnu::always_inline]] auto off_centre(V count, E times) const { return mean_off_centre(s1, s2, count, times); }

    // The mean of the `count` values.
    [[gnu::always_inline]] std::array<V, 1> means(V count) const { return {s1 / count}; }
    // Σx and Σx², which the accurate block's far-entry test reads.
    [[gnu::always_inline]] std::array<V, 2> spread(std::size_t) const { return {s1, s2}; }

    // The sums of the values minus `delta`, for `count` values: the binomial expansions of
    // Σ(x - δ)^k. Used on deviations from an anchor to move the anchor by δ, where δ is about
    // the distance of the mean from it: the terms then cancel by some tens of times at most.
    // Fourth powers cancel by a few dozen more at a spread's distance: doubles keep that far
    // within their digits, floats (whose excess kurtosis is itself a difference of two near-equal
    // terms) do not, and move their anchor by a re-sum instead.
    [[gnu::always_inline]] void shift(V count, V delta)
        requires(order < 4 || sizeof(E) == 8)
    {
        const V d2 = delta * delta;
        if constexpr (order >= 4)
            s4 = s4 - E(4) * delta * s3 + E(6) * d2 * s2 - E(4) * (d2 * delta) * s1 + count * (d2 * d2);
        if constexpr (order >= 3) s3 = s3 - E(3) * delta * s2 + E(3) * d2 * s1 - count * (d2 * delta);
        s2 = shifted_squares(s2, s1, count, delta);
        s1 = s1 - count * delta;
    }

    // Whether the window's variance v vanishes (its spread-based statistics then give 0). In the
    // one-pass sums: within eps of 0. In the accurate sums (`accurate`: deviations from a value of
    // the window), where v is within a few roundings of the deviations' mean square: a constant
    // window gives that (or exactly 0), and a real spread never does, however small its scale.
    template <bool accurate, class N>
    [[gnu::always_inline]] auto vanishes(V v, N n) const {
        if constexpr (accurate) return v <= (E(16) * std::numeric_limits<E>::epsilon()) * (s2 / n);
        else return near_zero(v, vanishing<E>);
    }

    // (Σx² - Σx·Σx / n) / (n - 1); n one count (E) or one per lane (V)
    template <class N>
    V sample_variance(N n) const { return variance(n, E(1)); }
    // The same with the divisor n - ddof (the array face's ddof of the cross-sections).
    template <class N>
    V variance(N n, E ddof) const { return (s2 - s1 * s1 / n) / (n - ddof); }
};

}  // namespace veva
