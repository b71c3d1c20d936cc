#pragma once
// Rolling extremes: the highest or lowest value of a trailing window (hhv, llv), the distance in
// positions to it (hhvbars, llvbars), and the rolling range (min_max_diff), in constant time per
// step: the positional window on block extremes (no data-dependent branches; equal series run in
// lockstep lanes), the valid-value window, whose start jumps over NaNs, on the monotonic deque.
// Both give the most recent position among equal extremes.
#include <algorithm>
#include <concepts>
#include <cstddef>
#include <limits>
#include <span>
#include <vector>

#include "veva/block_extreme.hpp"
#include "veva/frame.hpp"
#include "veva/lockstep.hpp"
#include "veva/monotonic_deque.hpp"
#include "veva/recurrence.hpp"
#include "veva/skip_nan_window.hpp"
#include "veva/stream_frame.hpp"

namespace veva {

// What an extremum kernel writes: the extreme value, or how many positions ago it occurred.
enum class ExtremumResult { Value, Bars };

template <ExtremumResult what, class T>
T extremum_output(std::size_t i, T value, std::size_t position) {
    if constexpr (what == ExtremumResult::Value) return value;
    else return static_cast<T>(i - position);
}

// The trackers of the positional window, for one series (V = T) or lanes of series: push(v)
// for every position (NaN included), result(n) for the window of the last n positions.
template <Extreme direction, ExtremumResult what, class V, bool oldest = false>
class PositionalExtremum {
public:
    explicit PositionalExtremum(std::size_t block) : extreme_(block) {}
    [[gnu::always_inline]] void push(V v) { extreme_.push(v); }
    [[gnu::always_inline]] V result(std::size_t n) const {
        if constexpr (what == ExtremumResult::Value) return extreme_.value(n);
        else return extreme_.bars(n);
    }

private:
    BlockExtreme<direction, what == ExtremumResult::Bars, V, oldest> extreme_;
};

template <Extreme direction, ExtremumResult what, bool oldest = false>
struct ExtremumTracker {
    template <class V>
    using type = PositionalExtremum<direction, what, V, oldest>;
};

template <class V>
class PositionalRange {
public:
    explicit PositionalRange(std::size_t block) : highest_(block), lowest_(block) {}
    [[gnu::always_inline]] void push(V v) {
        highest_.push(v);
        lowest_.push(v);
    }
    [[gnu::always_inline]] V result(std::size_t n) const { return highest_.value(n) - lowest_.value(n); }

private:
    BlockExtreme<Extreme::Highest, false, V> highest_;
    BlockExtreme<Extreme::Lowest, false, V> lowest_;
};

template <Extreme direction, ExtremumResult what, class T, bool oldest = false>
class ValidExtremum {
public:
    explicit ValidExtremum(std::size_t most_held) : deque_(most_held) {}
    void push(std::size_t i, T v) { deque_.push(i, v); }
    void expire_before(std::size_t first) { deque_.expire_before(first); }
    T result(std::size_t i) const { return extremum_output<what>(i, deque_.front_value(), deque_.front_position()); }

private:
    MonotonicDeque<direction, T, oldest> deque_;
};

// The range of the valid-value or observed window: both deques, highest minus lowest.
template <class T>
class ValidRange {
public:
    explicit ValidRange(std::size_t most_held) : highest_(most_held), lowest_(most_held) {}
    void push(std::size_t i, T v) {
        highest_.push(i, v);
        lowest_.push(i, v);
    }
    void expire_before(std::size_t first) {
        highest_.expire_before(first);
        lowest_.expire_before(first);
    }
    T result(std::size_t) const { return highest_.front_value() - lowest_.front_value(); }

private:
    MonotonicDeque<Extreme::Highest, T> highest_;
    MonotonicDeque<Extreme::Lowest, T> lowest_;
};

// Positional window of p >= 1 positions with warm-up from s - p. A result is written at i in
// [s, e) when the window max(0, i - p + 1) .. i holds no NaN (so input[i] is valid too) and, when
// strict, the window is complete (i >= p - 1). Blocks of the trackers start at the first
// position read and are p positions long (or the whole range, when p reaches past it).
inline std::size_t extremum_block(Range rg, std::size_t p) { return std::min(p, rg.e - warmup_start(rg, p)); }

template <bool strict, template <class> class Tracker, class T>
void extremum_positional(std::span<T> r, std::span<const T> x, Range rg, std::size_t p) {
    if (rg.s >= rg.e) return;
    Tracker<T> tracker(extremum_block(rg, p));
    std::size_t clean = 0;  // valid positions in a row up to the last one pushed
    auto push = [&](std::size_t i) {
        tracker.push(x[i]);
        clean = is_valid(x[i]) ? clean + 1 : 0;
    };
    for (std::size_t i = warmup_start(rg, p); i < rg.s; ++i) push(i);
    for (std::size_t i = rg.s; i < rg.e; ++i) {
        push(i);
        const std::size_t n = std::min(i + 1, p);  // the window, clipped at the start of the series
        if ((!strict || i + 1 >= p) && clean >= n) r[i] = tracker.result(n);
    }
}

// The same over a block of full-length series in lockstep (the frame fills the positions outside
// the range); NaN lanes are masked at output. `strict` is an argument: it moves the first due
// position only, so that the blocks are built once for both rules.
template <template <class> class Tracker, class T, std::size_t Bytes>
[[gnu::always_inline]] inline void extremum_lanes(T* r, const T* x, std::size_t length, Range rg, bool strict,
                                                  std::size_t p) {
    using L = Lanes<T, Bytes>;
    using V = typename L::V;
    using M = typename L::M;
    using Count = element_t<M>;
    if (rg.s >= rg.e) return;
    const std::size_t block = extremum_block(rg, p);
    Tracker<V> trackers[lockstep_tiles] = {Tracker<V>(block), Tracker<V>(block)};
    M clean[lockstep_tiles] = {};
    const M most = splat<M>(static_cast<Count>(block));  // no window is longer: `clean` stops there
    const V nan = splat<V>(NaN<T>);
    const std::size_t first_due = std::max(rg.s, strict ? p - 1 : 0);  // p >= 1
    auto step = [&](std::size_t b, std::size_t i, V v, V) __attribute__((always_inline)) {
        trackers[b].push(v);
        clean[b] = (clean[b] - (clean[b] < most)) & (v == v);
        if (i < first_due) return nan;
        if (i + 1 >= p) return L::blend(clean[b] >= most, trackers[b].result(p), nan);  // block = p here
        return L::blend(clean[b] >= splat<M>(static_cast<Count>(i + 1)), trackers[b].result(i + 1), nan);
    };
    lockstep_walk<T, Bytes, true, false>(r, x, length, warmup_start(rg, p), rg.e, 0, step);
}

// Every series of the frame in the positional window; equal series in lockstep while the
// offsets inside a block and the counts of valid positions stay exact integers in the lanes.
template <template <class> class Tracker, class T>
void extremum_frame(const Context& ctx, std::span<T> r, std::span<const T> x, std::size_t p) {
    const SeriesSplit split = split_series(ctx, r.size());
    const bool strict = ctx.strict();
    auto single = [&](std::size_t k) {
        on_series(ctx, split, k, r, [&](std::span<T> rs, Range rg, std::span<const T> xs) {
            if (strict) extremum_positional<true, Tracker>(rs, xs, rg, p);
            else extremum_positional<false, Tracker>(rs, xs, rg, p);
        }, x);
    };
    const Range rg = eval_range(ctx, split.length);
    auto block = [&]<std::size_t Bytes>(std::size_t first) __attribute__((always_inline)) {
        extremum_lanes<Tracker, T, Bytes>(r.data() + split.offset(first), x.data() + split.offset(first), split.length,
                                          rg, strict, p);
    };
    constexpr std::size_t exact = std::size_t{1} << std::numeric_limits<T>::digits;
    if (rg.s >= rg.e || extremum_block(rg, p) <= exact) return run_lockstep<Prefill::Yes>(split, r, rg, block, single);
    for_each_series(split, single);
}

// Valid-value window: the last p valid observations of s .. i; results at valid positions, when
// strict only where the last p positions are all valid and inside the range. The observed
// window when the range asks for it.
template <bool strict, class T, class Trackers>
void extremum_valid(std::span<T> r, std::span<const T> x, Range rg, std::size_t p, Trackers& trackers) {
    SkipNanWindow window(p, rg);
    for (std::size_t i = rg.s; i < rg.e; ++i) {
        window.advance(x, i);
        const T v = x[i];
        const bool valid = is_valid(v);
        if (valid) trackers.push(i, v);
        trackers.expire_before(window.head());
        if (window.template due<strict>(i, valid)) r[i] = trackers.result(i);
    }
}

// periods = 0: the extreme of s .. i. Without skip_nan the first NaN ends the series' results;
// with it, NaN positions repeat the current extreme once one is held.
template <class T>
struct CumulativeExtreme {
    T best{};
    std::size_t since = 0;  // positions since the extreme's
    bool held = false;
    bool ended = false;
};

template <Extreme direction, ExtremumResult what, bool oldest, class T>
void extremum_cumulative(const Context& ctx, std::span<T> r, std::span<const T> x) {
    const bool skip_nan = ctx.skip_nan();
    run_recurrence(ctx, r, CumulativeExtreme<T>{}, [skip_nan](CumulativeExtreme<T>& state, T v) {
        const bool valid = is_valid(v);
        const T best = state.best;
        const bool better = oldest ? (direction == Extreme::Highest ? v > best : v < best)
                                   : (direction == Extreme::Highest ? v >= best : v <= best);
        ++state.since;
        if (valid && (!state.held || better)) {
            state.best = v;
            state.since = 0;
            state.held = true;
        }
        state.ended |= !valid && !skip_nan;
        if (state.ended || !state.held) return NaN<T>;
        return extremum_output<what>(state.since, state.best, 0);
    }, x);
}

// A stream's bars (stream_frame.hpp) of the positional window's extreme value, in time-first rings:
// the window's rows folded oldest first, the later value on ties (as the block extremes give it,
// the sign of an equal zero included), row by row across the instruments; NaN where the window
// holds a NaN, and before a complete window when strict.
template <Extreme direction, class T>
void extremum_stream(const Context& ctx, std::span<T> r, std::span<const T> x, std::size_t p) {
    StreamFrame& frame = *ctx.stream;
    const SeriesSplit split = split_series(ctx, r.size());
    if (!stream_admits(frame, split, sizeof(NothingKept), p - 1, true)) return;
    const std::size_t ring = split.length / 2, count = split.count;
    std::vector<unsigned char> clean(count);
    for (std::size_t b = 0; b < frame.bars; ++b) {
        const std::size_t at = frame.place(b, p - 1, ring), i = frame.position + b, n = std::min(i + 1, p);
        T* out = r.data() + at * count;
        if (ctx.strict() && i + 1 < p) {
            std::fill_n(out, count, NaN<T>);
            continue;
        }
        const T* oldest = x.data() + (at + 1 - n) * count;
        for (std::size_t k = 0; k < count; ++k) {
            out[k] = oldest[k];
            clean[k] = is_valid(oldest[k]);
        }
        for (std::size_t j = 1; j < n; ++j) {
            const T* row = oldest + j * count;
            for (std::size_t k = 0; k < count; ++k) {
                out[k] = later_extreme<direction>(out[k], row[k]);
                clean[k] &= is_valid(row[k]);
            }
        }
        for (std::size_t k = 0; k < count; ++k)
            if (!clean[k]) out[k] = NaN<T>;
    }
}

// The deque never holds more than the window plus the entering position, nor more than the series.
inline std::size_t deque_bound(std::size_t periods, std::size_t series_length) {
    return std::min(periods, series_length) + 1;
}

// The shared extremum driver of hhv, llv, hhvbars and llvbars; `oldest` reports a tied extreme at
// its oldest position (the array face's ties="oldest" of hhvbars and llvbars).
template <Extreme direction, ExtremumResult what, bool oldest = false, std::floating_point T>
Status run_extremum(const Context& ctx, std::span<T> r, std::span<const T> input, std::size_t periods) {
    if (auto err = check_lengths(r, input)) return err;
    if constexpr (what == ExtremumResult::Value)
        if (ctx.stream && periods > 0 && !ctx.skip_nan() && ctx.variant.min_periods == 0)
            return extremum_stream<direction>(ctx, r, input, periods), Status{};
    if (periods > 0 && !ctx.skip_nan()) {
        extremum_frame<ExtremumTracker<direction, what, oldest>::template type>(ctx, r, input, periods);
        return {};
    }
    if (periods == 0) {
        extremum_cumulative<direction, what, oldest>(ctx, r, input);
        return {};
    }
    run_series(
        ctx, r,
        [&](std::span<T> rs, Range rg, std::span<const T> xs) {
            ValidExtremum<direction, what, T, oldest> tracker(deque_bound(periods, xs.size()));
            with_strict(ctx, [&]<bool strict>() { extremum_valid<strict>(rs, xs, rg, periods, tracker); });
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
    if (ctx.variant.ties == Ties::oldest)
        return run_extremum<Extreme::Highest, ExtremumResult::Bars, true>(ctx, r, input, periods);
    return run_extremum<Extreme::Highest, ExtremumResult::Bars>(ctx, r, input, periods);
}

template <std::floating_point T>
Status ta_llvbars(const Context& ctx, std::span<T> r, std::span<const T> input, std::size_t periods) {
    if (ctx.variant.ties == Ties::oldest)
        return run_extremum<Extreme::Lowest, ExtremumResult::Bars, true>(ctx, r, input, periods);
    return run_extremum<Extreme::Lowest, ExtremumResult::Bars>(ctx, r, input, periods);
}

// Highest minus lowest over the positional window (the NaN-skipping flag is not read), or over
// the observed window (the array face's min_periods). With periods = 0 there is no window and
// the series stays NaN.
template <std::floating_point T>
Status ta_min_max_diff(const Context& ctx, std::span<T> r, std::span<const T> input, std::size_t periods) {
    if (auto err = check_lengths(r, input)) return err;
    if (periods == 0) {
        run_series(ctx, r, [](std::span<T>, Range, std::span<const T>) {}, input);
    } else if (ctx.variant.min_periods != 0) {
        run_series(ctx, r, [&](std::span<T> rs, Range rg, std::span<const T> xs) {
            ValidRange<T> trackers(deque_bound(periods, xs.size()));
            extremum_valid<false>(rs, xs, rg, periods, trackers);
        }, input);
    } else {
        extremum_frame<PositionalRange>(ctx, r, input, periods);
    }
    return {};
}

}  // namespace veva
