#pragma once
// Rolling extremes: the highest or lowest value of a trailing window (hhv, llv), the distance in
// positions to it (hhvbars, llvbars), and the rolling range (min_max_diff), all on the monotonic
// deque, so that every step costs amortised constant time.
#include <algorithm>
#include <concepts>
#include <cstddef>
#include <span>

#include "veva/frame.hpp"
#include "veva/monotonic_deque.hpp"
#include "veva/skip_nan_window.hpp"

namespace veva {

// What an extremum kernel writes: the extreme value, or how many positions ago it occurred.
enum class ExtremumResult { Value, Bars };

template <ExtremumResult what, class T>
T extremum_output(std::size_t i, T value, std::size_t position) {
    if constexpr (what == ExtremumResult::Value) return value;
    else return static_cast<T>(i - position);
}

// The deques of one series. A tracker set provides push(i, v), expire_before(first) (any number
// of fronts leave), expire_one_before(first) (at most one leaves) and result(i), the value written
// at i (called only when the window holds a valid value).
template <Extreme direction, ExtremumResult what, class T>
class ExtremumTracker {
public:
    explicit ExtremumTracker(std::size_t most_held) : deque_(most_held) {}
    void push(std::size_t i, T v) { deque_.push(i, v); }
    void expire_before(std::size_t first) { deque_.expire_before(first); }
    void expire_one_before(std::size_t first) { deque_.expire_one_before(first); }
    T result(std::size_t i) const { return extremum_output<what>(i, deque_.front_value(), deque_.front_position()); }

private:
    MonotonicDeque<direction, T> deque_;
};

template <class T>
class RangeTracker {
public:
    explicit RangeTracker(std::size_t most_held) : highest_(most_held), lowest_(most_held) {}
    void push(std::size_t i, T v) {
        highest_.push(i, v);
        lowest_.push(i, v);
    }
    void expire_one_before(std::size_t first) {
        highest_.expire_one_before(first);
        lowest_.expire_one_before(first);
    }
    T result(std::size_t) const { return highest_.front_value() - lowest_.front_value(); }

private:
    MonotonicDeque<Extreme::Highest, T> highest_;
    MonotonicDeque<Extreme::Lowest, T> lowest_;
};

// Positional window of p >= 1 positions with warm-up from s - p. A result is written at i in
// [s, e) when the window max(0, i - p + 1) .. i holds no NaN (so input[i] is valid too) and, when
// strict, the window is complete (i >= p - 1).
template <bool strict, class T, class Trackers>
void extremum_positional(std::span<T> r, std::span<const T> x, Range rg, std::size_t p, Trackers& trackers) {
    const std::size_t from = rg.s - std::min(rg.s, p);
    std::size_t nan_free_from = from;  // the position after the last NaN seen
    auto step = [&](std::size_t j) {
        const T v = x[j];
        if (is_valid(v)) trackers.push(j, v);
        else nan_free_from = j + 1;
        const std::size_t first = j + 1 >= p ? j + 1 - p : 0;
        trackers.expire_one_before(first);  // the window start moves by one position per step
        return nan_free_from <= first;
    };
    for (std::size_t j = from; j < rg.s; ++j) step(j);
    for (std::size_t i = rg.s; i < rg.e; ++i)
        if (step(i) && (!strict || i + 1 >= p)) r[i] = trackers.result(i);
}

// Valid-value window: the last p valid observations of s .. i; results at valid positions, when
// strict only where the last p positions are all valid and inside the range.
template <bool strict, class T, class Trackers>
void extremum_valid(std::span<T> r, std::span<const T> x, Range rg, std::size_t p, Trackers& trackers) {
    SkipNanWindow window(p, rg.s);
    for (std::size_t i = rg.s; i < rg.e; ++i) {
        window.advance(x, i);
        const T v = x[i];
        const bool valid = is_valid(v);
        if (valid) trackers.push(i, v);
        trackers.expire_before(window.head());
        if (valid && (!strict || window.is_full(i))) r[i] = trackers.result(i);
    }
}

// periods = 0: the extreme of s .. i. Without skip_nan the first NaN ends the series' results;
// with it, NaN positions repeat the current extreme once one is held.
template <Extreme direction, ExtremumResult what, class T>
void extremum_cumulative(std::span<T> r, std::span<const T> x, Range rg, bool skip_nan) {
    bool held = false;
    T best{};
    std::size_t at = 0;
    for (std::size_t i = rg.s; i < rg.e; ++i) {
        const T v = x[i];
        const bool valid = is_valid(v);
        if (valid && (!held || (direction == Extreme::Highest ? v >= best : v <= best))) {
            best = v;
            at = i;
            held = true;
        }
        if (!valid && !skip_nan) return;
        if (held) r[i] = extremum_output<what>(i, best, at);
    }
}

// The deque never holds more than the window plus the entering position, nor more than the series.
inline std::size_t deque_bound(std::size_t periods, std::size_t series_length) {
    return std::min(periods, series_length) + 1;
}

// The shared extremum driver of hhv, llv, hhvbars and llvbars.
template <Extreme direction, ExtremumResult what, std::floating_point T>
Status run_extremum(const Context& ctx, std::span<T> r, std::span<const T> input, std::size_t periods) {
    if (auto err = check_lengths(r, input)) return err;
    run_series(
        ctx, r,
        [&](std::span<T> rs, Range rg, std::span<const T> xs) {
            if (periods == 0) return extremum_cumulative<direction, what>(rs, xs, rg, ctx.skip_nan());
            ExtremumTracker<direction, what, T> tracker(deque_bound(periods, xs.size()));
            switch (ctx.flags & (FLAG_SKIP_NAN | FLAG_STRICT)) {
                case 0: return extremum_positional<false>(rs, xs, rg, periods, tracker);
                case FLAG_STRICT: return extremum_positional<true>(rs, xs, rg, periods, tracker);
                case FLAG_SKIP_NAN: return extremum_valid<false>(rs, xs, rg, periods, tracker);
                default: return extremum_valid<true>(rs, xs, rg, periods, tracker);
            }
        },
        input);
    return {};
}

template <std::floating_point T>
Status ta_hhv(const Context& ctx, std::span<T> r, std::span<const T> input, std::size_t periods) {
    return run_extremum<Extreme::Highest, ExtremumResult::Value>(ctx, r, input, periods);
}

template <std::floating_point T>
Status ta_llv(const Context& ctx, std::span<T> r, std::span<const T> input, std::size_t periods) {
    return run_extremum<Extreme::Lowest, ExtremumResult::Value>(ctx, r, input, periods);
}

template <std::floating_point T>
Status ta_hhvbars(const Context& ctx, std::span<T> r, std::span<const T> input, std::size_t periods) {
    return run_extremum<Extreme::Highest, ExtremumResult::Bars>(ctx, r, input, periods);
}

template <std::floating_point T>
Status ta_llvbars(const Context& ctx, std::span<T> r, std::span<const T> input, std::size_t periods) {
    return run_extremum<Extreme::Lowest, ExtremumResult::Bars>(ctx, r, input, periods);
}

// Highest minus lowest over the positional window (the NaN-skipping flag is not read). With
// periods = 0 there is no window and the series stays NaN.
template <std::floating_point T>
Status ta_min_max_diff(const Context& ctx, std::span<T> r, std::span<const T> input, std::size_t periods) {
    if (auto err = check_lengths(r, input)) return err;
    run_series(
        ctx, r,
        [&](std::span<T> rs, Range rg, std::span<const T> xs) {
            if (periods == 0) return;
            RangeTracker<T> trackers(deque_bound(periods, xs.size()));
            if (ctx.strict()) extremum_positional<true>(rs, xs, rg, periods, trackers);
            else extremum_positional<false>(rs, xs, rg, periods, trackers);
        },
        input);
    return {};
}

}  // namespace veva
