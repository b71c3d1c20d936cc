#pragma once
// Counts and conditional sums over trailing windows: count (true values of a boolean series),
// count_nans, sumif (the values whose condition is true) and sumbars (how far back the sum of
// the values reaches an amount).
#include <algorithm>
#include <concepts>
#include <cstddef>
#include <optional>
#include <span>

#include "veva/frame.hpp"
#include "veva/skip_nan_window.hpp"

namespace veva {

// Number of marked positions in the positional window max(0, i - p + 1) .. i (warm-up before s
// included), written at every position of the range; when strict only from i = p - 1 on.
// p = 0 is the empty window: every position gets 0 (and, when strict, none qualifies).
template <class T, class Marked>
void rolling_count(std::span<T> r, Range rg, std::size_t p, bool strict, Marked&& marked) {
    std::size_t count = 0;
    for (std::size_t j = rg.s - std::min(rg.s, p); j < rg.s; ++j) count += marked(j);
    for (std::size_t i = rg.s; i < rg.e; ++i) {
        count += marked(i);
        if (i >= p) count -= marked(i - p);
        if (!strict || (p > 0 && i >= p - 1)) r[i] = static_cast<T>(count);
    }
}

template <std::floating_point T>
Status ta_count(const Context& ctx, std::span<T> r, std::span<const boolean> input, std::size_t periods) {
    if (auto err = check_lengths(r, input)) return err;
    run_series(
        ctx, r,
        [&](std::span<T> rs, Range rg, std::span<const boolean> xs) {
            auto is_true = [&](std::size_t j) -> std::size_t { return xs[j] != 0; };
            if (periods > 0) return rolling_count(rs, rg, periods, ctx.strict(), is_true);
            // periods = 0: the count of s .. i, whatever the flags.
            std::size_t count = 0;
            for (std::size_t i = rg.s; i < rg.e; ++i) rs[i] = static_cast<T>(count += is_true(i));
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

// A value takes part in sumif when its condition is true and it is valid; a true condition on a
// NaN blocks the positional window instead. The condition follows the data, so it selects rather
// than branches: a value that takes no part adds or subtracts +0, which changes no sum (a sum
// that starts at +0 never becomes -0, and x + 0 = x - 0 = x for every other x, NaN and inf alike).
template <class T>
struct ConditionalSum {
    T sum{};
    std::size_t blocking = 0;

    void enter(T v, bool condition) {
        const bool valid = is_valid(v);
        sum += (condition & valid) ? v : T(0);
        blocking += condition & !valid;
    }
    void leave(T v, bool condition) {
        const bool valid = is_valid(v);
        sum -= (condition & valid) ? v : T(0);
        blocking -= condition & !valid;
    }
};

template <class T>
void sumif_cumulative(std::span<T> r, std::span<const T> x, std::span<const boolean> c, Range rg) {
    T sum{};
    bool started = false;
    for (std::size_t i = rg.s; i < rg.e; ++i) {
        if (c[i] != 0 && is_valid(x[i])) {
            sum += x[i];
            started = true;
        }
        if (started) r[i] = sum;
    }
}

template <bool strict, class T>
void sumif_positional(std::span<T> r, std::span<const T> x, std::span<const boolean> c, Range rg, std::size_t p) {
    ConditionalSum<T> acc;
    for (std::size_t j = rg.s - std::min(rg.s, p); j < rg.s; ++j) acc.enter(x[j], c[j] != 0);
    for (std::size_t i = rg.s; i < rg.e; ++i) {
        acc.enter(x[i], c[i] != 0);
        if (i >= p) acc.leave(x[i - p], c[i - p] != 0);
        if (acc.blocking == 0 && (!strict || i + 1 >= p)) r[i] = acc.sum;
    }
}

// The valid-value window follows the validity of the input alone; the condition only decides
// which of its values are summed.
template <bool strict, class T>
void sumif_valid(std::span<T> r, std::span<const T> x, std::span<const boolean> c, Range rg, std::size_t p) {
    SkipNanWindow window(p, rg.s);
    T sum{};
    for (std::size_t i = rg.s; i < rg.e; ++i) {
        const auto departed = window.advance(x, i);
        const bool valid = is_valid(x[i]);
        if (valid && c[i] != 0) sum += x[i];
        for (std::size_t j = departed.from; j < departed.to; ++j)
            if (c[j] != 0 && is_valid(x[j])) sum -= x[j];
        if (valid && (!strict || window.is_full(i))) r[i] = sum;
    }
}

template <std::floating_point T>
Status ta_sumif(const Context& ctx, std::span<T> r, std::span<const T> input, std::span<const boolean> condition,
                std::size_t periods) {
    if (auto err = check_lengths(r, input, condition)) return err;
    run_series(
        ctx, r,
        [&](std::span<T> rs, Range rg, std::span<const T> xs, std::span<const boolean> cs) {
            if (periods == 0) return sumif_cumulative(rs, xs, cs, rg);
            switch (ctx.flags & (FLAG_SKIP_NAN | FLAG_STRICT)) {
                case 0: return sumif_positional<false>(rs, xs, cs, rg, periods);
                case FLAG_STRICT: return sumif_positional<true>(rs, xs, cs, rg, periods);
                case FLAG_SKIP_NAN: return sumif_valid<false>(rs, xs, cs, rg, periods);
                default: return sumif_valid<true>(rs, xs, cs, rg, periods);
            }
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
