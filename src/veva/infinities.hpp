#pragma once
// Infinities in a rolling window. An infinity is a valid observation, but it never enters running
// sums: one that did would leave inf - inf = NaN behind when it left, for the rest of the series.
// Every driver reads an infinite value as the neutral entry instead (0 for sums, 1 for a product),
// so that the sums evolve exactly as over the series with that value in its place, and counts the
// window's +inf and -inf apart. A window that no longer holds one gives the value of that series;
// a window that holds one (and gives a value by the NaN rules) gives what the accumulator's rule
// says:
// - InfinityRule::Nan (the default): NaN. Dispersion, moments, ratios and regressions have no
//   value over an infinite observation.
// - InfinityRule::Sum: the IEEE value of a sum with positive weights (sum, mean, linearly weighted
//   mean): the window's value plus +inf and/or -inf for the signs held (inf - inf: NaN).
// - InfinityRule::Product: the window's product times the infinities' (0 · inf: NaN).
// Cumulative modes (periods 0) keep no count: an infinity that entered stays for good.
//
// An accumulator states its rule as `static constexpr InfinityRule infinities`. Held<rule> is the
// count for one series, LaneHeld<rule, L> for a vector of lanes (one count per lane).
#include <cmath>
#include <cstddef>
#include <limits>

#include "veva/frame.hpp"
#include "veva/lane_math.hpp"
#include "veva/lanes.hpp"

namespace veva {

enum class InfinityRule { Nan, Sum, Product };

template <class Acc>
inline constexpr InfinityRule infinity_rule = [] {
    if constexpr (requires { Acc::infinities; }) return InfinityRule{Acc::infinities};
    else return InfinityRule::Nan;
}();

// The entry an infinity is read as.
template <InfinityRule rule, class T>
inline constexpr T neutral_entry = rule == InfinityRule::Product ? T(1) : T(0);

template <class T>
[[gnu::always_inline]] inline bool is_infinite(T v) {
    return std::fabs(v) == std::numeric_limits<T>::infinity();
}

// The count of one series' window.
template <InfinityRule rule>
struct Held {
    std::size_t positive = 0, negative = 0;

    // v (valid) as it enters the sums, counted if infinite.
    template <class T>
    [[gnu::always_inline]] T enter(T v) {
        if (is_infinite(v)) [[unlikely]] {
            ++(v > 0 ? positive : negative);
            return neutral_entry<rule, T>;
        }
        return v;
    }
    template <class T>
    [[gnu::always_inline]] T leave(T v) {
        if (is_infinite(v)) [[unlikely]] {
            --(v > 0 ? positive : negative);
            return neutral_entry<rule, T>;
        }
        return v;
    }
    [[gnu::always_inline]] bool any() const { return (positive | negative) != 0; }

    // The window's result, given its value `value()` had every infinity been the neutral entry.
    template <class T, class Value>
    [[gnu::always_inline]] T result(Value&& value) const {
        if (!any()) [[likely]] return value();
        if constexpr (rule == InfinityRule::Nan) {
            return NaN<T>;
        } else if constexpr (rule == InfinityRule::Sum) {
            constexpr T inf = std::numeric_limits<T>::infinity();
            return (value() + (positive ? inf : T(0))) + (negative ? -inf : T(0));
        } else {
            constexpr T inf = std::numeric_limits<T>::infinity();
            return value() * (negative % 2 ? -inf : inf);
        }
    }
};

// The same per lane of a vector: counts in the mask's integer lanes (a set lane is -1).
template <InfinityRule rule, class L>
struct LaneHeld {
    using V = typename L::V;
    using M = typename L::M;
    using E = element_t<V>;
    static constexpr E inf = std::numeric_limits<E>::infinity();

    M positive{}, negative{};

    // Whether a lane is ±inf, in one comparison: GCC 12 gets the or (and the and) of two
    // comparisons of one-lane vectors wrong, and a series alone runs as a one-lane block.
    [[gnu::always_inline]] static M infinite(V v) {
        return reinterpret_cast<V>(reinterpret_cast<M>(v) & ~reinterpret_cast<M>(splat<V>(E(-0.0)))) == inf;
    }

    // v with its infinities as the neutral entry, counted. A NaN lane passes as it is.
    [[gnu::always_inline]] V enter(V v) {
        const M up = v == inf, down = v == -inf;
        positive -= up;
        negative -= down;
        return L::blend(infinite(v), splat<V>(neutral_entry<rule, E>), v);
    }
    [[gnu::always_inline]] V leave(V v) {
        const M up = v == inf, down = v == -inf;
        positive += up;
        negative += down;
        return L::blend(infinite(v), splat<V>(neutral_entry<rule, E>), v);
    }
    [[gnu::always_inline]] M any() const { return (positive | negative) != 0; }
    // v as it entered, not counted again (a re-read of the window).
    [[gnu::always_inline]] static V read(V v) {
        return L::blend(infinite(v), splat<V>(neutral_entry<rule, E>), v);
    }

    [[gnu::always_inline]] V result(V value) const {
        const M up = positive != 0, down = negative != 0, held = any();
        const V nan = splat<V>(NaN<E>);
        if constexpr (rule == InfinityRule::Nan) {
            return L::blend(held, nan, value);
        } else if constexpr (rule == InfinityRule::Sum) {
            const V with = (value + L::blend(up, splat<V>(inf), V{})) + L::blend(down, splat<V>(-inf), V{});
            return L::blend(held, with, value);
        } else {
            const V sign = L::blend((negative & 1) != 0, splat<V>(-inf), splat<V>(inf));
            return L::blend(held, value * sign, value);
        }
    }
};

// |v| per lane (the sign bit cleared), and whether a lane of a vector is infinite.
template <class V>
[[gnu::always_inline]] inline V lane_magnitude(V v) {
    using M = decltype(v < v);
    return reinterpret_cast<V>(reinterpret_cast<M>(v) & ~reinterpret_cast<M>(splat<V>(element_t<V>(-0.0))));
}

// The running largest magnitude of the values seen (NaN passes over: one max instruction each),
// for drivers that count infinities only where one may be about.
template <class V>
struct LargestMagnitude {
    V top{};
    [[gnu::always_inline]] void see(V v) {
        const V m = lane_magnitude(v);
        top = m > top ? m : top;
    }
    [[gnu::always_inline]] bool infinite() const {
        return any_lane(top == std::numeric_limits<element_t<V>>::infinity());
    }
};

}  // namespace veva
