#pragma once
// Counts and conditional sums over trailing windows: count (true values of a boolean series),
// count_nans, sumif (the values whose condition is true) and sumbars (how far back the sum of
// the values reaches an amount).
#include <algorithm>
#include <bit>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <type_traits>

#include "veva/frame.hpp"
#include "veva/lane_math.hpp"
#include "veva/rolling.hpp"
#include "veva/skip_nan_window.hpp"
#include "veva/recurrence.hpp"
#include "veva/sum.hpp"

namespace veva {

// Number of marked positions in the positional window max(0, i - p + 1) .. i (warm-up before s
// included), written at every position of the range; when strict only from i = p - 1 on.
// p = 0 is the empty window: every position gets 0 (and, when strict, none qualifies).
// The observed window (Range::min_count = k): every position is an observation of what is
// counted (a NaN is one of count_nans, a false one of count), so a count is written once the
// window spans k positions.
template <class T, class Marked>
void rolling_count(std::span<T> r, Range rg, std::size_t p, bool strict, Marked&& marked) {
    std::size_t count = 0;
    const std::size_t least = strict ? p : rg.min_count;  // the positions a window needs
    for (std::size_t j = warmup_start(rg, p); j < rg.s; ++j) count += marked(j);
    for (std::size_t i = rg.s; i < rg.e; ++i) {
        count += marked(i);
        if (i >= p) count -= marked(i - p);
        if ((p > 0 || !strict) && std::min(i + 1, p) >= least) r[i] = static_cast<T>(count);
    }
}

template <std::floating_point T>
Status ta_count(const Context& ctx, std::span<T> r, std::span<const boolean> input, std::size_t periods) {
    if (auto err = check_lengths(r, input)) return err;
    if (periods == 0) {
        // The count of s .. i, whatever the flags.
        run_recurrence(ctx, r, std::size_t{0}, [](std::size_t& count, boolean x) {
            return static_cast<T>(count += x != 0);
        }, input);
        return {};
    }
    run_series(
        ctx, r,
        [&](std::span<T> rs, Range rg, std::span<const boolean> xs) {
            rolling_count(rs, rg, periods, ctx.strict(), [&](std::size_t j) -> std::size_t { return xs[j] != 0; });
        },
        input);
    return {};
}

template <std::floating_point T>
Status ta_count_nans(const Context& ctx, std::span<T> r, std::span<const T> input, std::size_t periods) {
    if (auto err = check_lengths(r, input)) return err;
    run_series(
        ctx, r,
        [&](std::span<T> rs, Range rg, std::span<const T> xs) {
            rolling_count(rs, rg, periods, ctx.strict(), [&](std::size_t j) -> std::size_t { return !is_valid(xs[j]); });
        },
        input);
    return {};
}

// The values sumif's positional window adds: the input where its condition is true, +0 where it
// is false. A NaN with a true condition stays NaN and blocks the window, one with a false
// condition does not: the window is then the moving sum of this series, and a +0 entering or
// leaving changes no sum (a sum that starts at +0 never becomes -0). The condition follows the
// data, so it masks bits rather than branches.
template <class T>
struct ConditionedInput {
    using Bits = std::conditional_t<sizeof(T) == 8, std::uint64_t, std::uint32_t>;
    const T* x;
    const boolean* c;

    static T keep_if(T v, boolean condition) {
        return std::bit_cast<T>(std::bit_cast<Bits>(v) & (Bits{0} - Bits{condition != 0}));
    }
    T operator[](std::size_t j) const { return keep_if(x[j], c[j]); }
    ConditionedInput operator+(std::size_t k) const { return {x + k, c + k}; }
    ConditionedInput operator-(std::size_t k) const { return {x - k, c - k}; }
};

// Lanes of the conditioned input: W steps of one series (one condition byte per lane, spread by
// a broadcast and a per-lane byte mask), or one step of W series.
template <class L, class T>
[[gnu::always_inline]] inline typename L::V load_row(ConditionedInput<T> p) {
    using M = typename L::M;
    using Lane = element_t<M>;
    static_assert(L::W <= 4);
    std::uint32_t bytes = 0;
    std::memcpy(&bytes, p.c, L::W);
    M byte_of_lane;
    for (std::size_t k = 0; k < L::W; ++k) byte_of_lane[k] = static_cast<Lane>(Lane{0xff} << (8 * k));
    const M keep = (splat<M>(static_cast<Lane>(bytes)) & byte_of_lane) != 0;
    return reinterpret_cast<typename L::V>(reinterpret_cast<M>(L::load(p.x)) & keep);
}
template <class L, class T>
[[gnu::always_inline]] inline typename L::V load_column(ConditionedInput<T> p, std::size_t stride) {
    using M = typename L::M;
    M condition;
    for (std::size_t k = 0; k < L::W; ++k) condition[k] = p.c[k * stride];
    return reinterpret_cast<typename L::V>(reinterpret_cast<M>(L::gather(p.x, stride)) & (condition != 0));
}

// periods = 0: the running sum of the contributing values from s on, written from the first one.
template <class T>
void sumif_cumulative(const Context& ctx, std::span<T> r, std::span<const T> x, std::span<const boolean> c) {
    run_recurrence(ctx, r, CumulativeState<T>{T{}}, [](CumulativeState<T>& state, T x, boolean c) {
        const T v = ConditionedInput<T>::keep_if(x, c);
        if (is_valid(v)) {
            state.acc += v;
            state.seen |= c != 0;
        }
        return state.seen ? state.acc : NaN<T>;
    }, x, c);
}

// The valid-value window follows the validity of the input alone; the condition only decides
// which of its values are summed.
// The observed window when the range asks for it.
template <bool strict, class T>
void sumif_valid(std::span<T> r, std::span<const T> x, std::span<const boolean> c, Range rg, std::size_t p) {
    SkipNanWindow window(p, rg);
    T sum{};
    for (std::size_t i = rg.s; i < rg.e; ++i) {
        const auto departed = window.advance(x, i);
        const bool valid = is_valid(x[i]);
        if (valid) sum += ConditionedInput<T>::keep_if(x[i], c[i]);
        for (std::size_t j = departed.from; j < departed.to; ++j)
            if (is_valid(x[j])) sum -= ConditionedInput<T>::keep_if(x[j], c[j]);
        if (window.template due<strict>(i, valid)) r[i] = sum;
    }
}

template <std::floating_point T>
Status ta_sumif(const Context& ctx, std::span<T> r, std::span<const T> input, std::span<const boolean> condition,
                std::size_t periods) {
    if (auto err = check_lengths(r, input, condition)) return err;
    if (periods > 0 && !ctx.skip_nan()) {
        run_rolling<SumAcc>(ctx, r, ConditionedInput<T>{input.data(), condition.data()}, periods);
        return {};
    }
    if (periods == 0) {
        sumif_cumulative(ctx, r, input, condition);
        return {};
    }
    run_series(
        ctx, r,
        [&](std::span<T> rs, Range rg, std::span<const T> xs, std::span<const boolean> cs) {
            with_strict(ctx, [&]<bool strict>() { sumif_valid<strict>(rs, xs, cs, rg, periods); });
        },
        input, condition);
    return {};
}

// Scans back from i towards the start of the series, summing in the element type, and returns
// how many positions (or, skipping NaNs, how many valid values) it took to reach `amount`.
template <bool skip_nan, class T>
std::optional<std::size_t> bars_to_reach(std::span<const T> x, std::size_t i, T amount) {
    T sum{};
    std::size_t counted = 0;
    for (std::size_t j = i + 1; j-- > 0;) {
        const T v = x[j];
        if constexpr (skip_nan) {
            if (is_valid(v)) {
                sum += v;
                ++counted;
            }
        } else {
            if (!is_valid(v)) return std::nullopt;  // the sum stays NaN for the rest of the scan
            sum += v;
            ++counted;
        }
        if (sum >= amount) return counted;
    }
    return std::nullopt;
}

template <std::floating_point T>
Status ta_sumbars(const Context& ctx, std::span<T> r, std::span<const T> input, T amount) {
    if (auto err = check_lengths(r, input)) return err;
    run_series(
        ctx, r,
        [&](std::span<T> rs, Range rg, std::span<const T> xs) {
            for (std::size_t i = rg.s; i < rg.e; ++i) {
                const auto bars = ctx.skip_nan() ? bars_to_reach<true>(xs, i, amount) : bars_to_reach<false>(xs, i, amount);
                if (bars) rs[i] = static_cast<T>(*bars);
            }
        },
        input);
    return {};
}

}  // namespace veva
