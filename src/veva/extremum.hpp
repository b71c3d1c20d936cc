#pragma once
// Rolling extremes: the highest or lowest value of a trailing window (hhv, llv), the distance in
// positions to it (hhvbars, llvbars), and the rolling range (min_max_diff), in constant time per
// step: the positional window on block extremes (no data-dependent branches), the valid-value
// window, whose start jumps over NaNs, on the monotonic deque. Both give the most recent position
// among equal extremes.
#include <algorithm>
#include <concepts>
#include <cstddef>
#include <span>

#include "veva/block_extreme.hpp"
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

// The trackers of one series. A tracker provides
//   positional window (blocks):
//     start_block(x, b, block, first)   a block of positions begins at b
//     push(i, v)                        position i enters (NaN included)
//     head_result(i)                    the value written at i for the window b .. i
//     result_with_tail(i, k)            ... for the window from position k of the previous block
//   valid-value window (deque):
//     push(i, v)                        a valid value enters
//     expire_before(first)              positions before `first` leave
//     result(i)                         the value written at i
template <Extreme direction, ExtremumResult what, class T>
class PositionalExtremum {
public:
    explicit PositionalExtremum(std::size_t most) : extreme_(most) {}
    void start_block(std::span<const T> x, std::size_t b, std::size_t block, std::size_t first) {
        extreme_.start_block(x, b, block, first);
    }
    void push(std::size_t i, T v) { extreme_.push(i, v); }
    T head_result(std::size_t i) const { return extremum_output<what>(i, extreme_.head_value(), extreme_.head_position()); }
    T result_with_tail(std::size_t i, std::size_t k) const {
        if constexpr (what == ExtremumResult::Value) return extreme_.value_with_tail(k);
        else return static_cast<T>(i - extreme_.position_with_tail(k));
    }

private:
    BlockExtreme<direction, T> extreme_;
};

template <class T>
class PositionalRange {
public:
    explicit PositionalRange(std::size_t most) : highest_(most), lowest_(most) {}
    void start_block(std::span<const T> x, std::size_t b, std::size_t block, std::size_t first) {
        highest_.start_block(x, b, block, first);
        lowest_.start_block(x, b, block, first);
    }
    void push(std::size_t i, T v) {
        highest_.push(i, v);
        lowest_.push(i, v);
    }
    T head_result(std::size_t) const { return highest_.head_value() - lowest_.head_value(); }
    T result_with_tail(std::size_t, std::size_t k) const {
        return highest_.value_with_tail(k) - lowest_.value_with_tail(k);
    }

private:
    BlockExtreme<Extreme::Highest, T> highest_;
    BlockExtreme<Extreme::Lowest, T> lowest_;
};

template <Extreme direction, ExtremumResult what, class T>
class ValidExtremum {
public:
    explicit ValidExtremum(std::size_t most_held) : deque_(most_held) {}
    void push(std::size_t i, T v) { deque_.push(i, v); }
    void expire_before(std::size_t first) { deque_.expire_before(first); }
    T result(std::size_t i) const { return extremum_output<what>(i, deque_.front_value(), deque_.front_position()); }

private:
    MonotonicDeque<direction, T> deque_;
};

// Positional window of p >= 1 positions with warm-up from s - p. A result is written at i in
// [s, e) when the window max(0, i - p + 1) .. i holds no NaN (so input[i] is valid too) and, when
// strict, the window is complete (i >= p - 1).
template <bool strict, class T, class Trackers>
void extremum_positional(std::span<T> r, std::span<const T> x, Range rg, std::size_t p, Trackers& trackers) {
    if (rg.s >= rg.e) return;
    const std::size_t from = rg.s - std::min(rg.s, p);
    // Blocks of p positions from `from`; when p reaches past the range, one block covers it all.
    const std::size_t block = std::min(p, rg.e - from);
    std::size_t nan_free_from = from;  // the position after the last NaN seen
    for (std::size_t b = from; b < rg.e; b += block) {
        trackers.start_block(x, b, block, from);
        const std::size_t stop = std::min(rg.e, b + block);
        const std::size_t out_from = std::min(stop, std::max(b, strict && p > rg.s ? p - 1 : rg.s));
        std::size_t i = b;
        auto enter = [&] {
            const T v = x[i];
            trackers.push(i, v);
            if (!is_valid(v)) nan_free_from = i + 1;
        };
        for (; i < out_from; ++i) enter();  // warm-up
        if (b == from) {
            // Only a first block starting at position 0 writes: its windows start there too.
            for (; i < stop; ++i) {
                enter();
                if (nan_free_from == 0) r[i] = trackers.head_result(i);
            }
            continue;
        }
        // Later blocks hold p positions; the window of i starts at i + 1 - p, which is position
        // i + 1 - b of the previous block (or b itself at the last position of the block).
        for (; i < stop; ++i) {
            enter();
            const std::size_t k = i + 1 - b;
            if (nan_free_from <= i + 1 - p) r[i] = k < block ? trackers.result_with_tail(i, k) : trackers.head_result(i);
        }
    }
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
            if (!ctx.skip_nan()) {
                PositionalExtremum<direction, what, T> tracker(std::min(periods, xs.size()));
                if (ctx.strict()) return extremum_positional<true>(rs, xs, rg, periods, tracker);
                return extremum_positional<false>(rs, xs, rg, periods, tracker);
            }
            ValidExtremum<direction, what, T> tracker(deque_bound(periods, xs.size()));
            if (ctx.strict()) return extremum_valid<true>(rs, xs, rg, periods, tracker);
            return extremum_valid<false>(rs, xs, rg, periods, tracker);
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
            PositionalRange<T> trackers(std::min(periods, xs.size()));
            if (ctx.strict()) extremum_positional<true>(rs, xs, rg, periods, trackers);
            else extremum_positional<false>(rs, xs, rg, periods, trackers);
        },
        input);
    return {};
}

}  // namespace veva
