#pragma once
// Least-squares line through the last `periods` values of a series against their time index
// inside the window (0 for the oldest entry): its slope, its intercept at the oldest entry and
// the correlation of the values with the index. One driver, linear_reg_core, keeps the running
// sums; each kernel gives it the final formula.
//
// Running sums over the valid values y of the window: Sy = Σy, W = Σy·(x + 1) with the 1-based
// index, and Syy = Σy² for the formulas that need it. When every index falls by one (the oldest
// entry leaves), W drops by Sy instead of being recomputed. The index sums have closed forms.
#include <algorithm>
#include <array>
#include <cmath>
#include <concepts>
#include <cstddef>
#include <limits>
#include <span>
#include <type_traits>

#include "veva/frame.hpp"
#include "veva/infinities.hpp"
#include "veva/lane_math.hpp"
#include "veva/rolling.hpp"
#include "veva/skip_nan_window.hpp"
#include "veva/anchored_block.hpp"
#include "veva/stream_frame.hpp"

namespace veva {

// Sums of the time index 0 .. n-1 and the regression denominator, in the element type.
template <class T>
struct IndexSums {
    T n, sx, sxx, d;
    T newest;  // the newest position's index minus the mean index

    explicit IndexSums(std::size_t count) : n(static_cast<T>(count)) {
        const T k = (n - T(1)) * n;
        sx = k * T(0.5);
        sxx = k * (T(2) * n - T(1)) / T(6);
        d = sxx * n - sx * sx;  // n·Σx² - (Σx)², zero only for n <= 1
        newest = (n - T(1)) * T(0.5);
    }
    // Sums of indices that are not 0 .. n-1 (the observed window's, with gaps), given exactly,
    // and the index of the window's newest position.
    IndexSums(double count, double sum, double sum_squares, double last)
        : n(static_cast<T>(count)), sx(static_cast<T>(sum)), sxx(static_cast<T>(sum_squares)) {
        d = static_cast<T>(sum_squares * count - sum * sum);
        newest = static_cast<T>(last - sum / count);
    }
};

// V is the element type, or a vector of lanes (several series in lockstep, see rolling.hpp).
template <class V>
struct TimeSums {
    using E = element_t<V>;
    V sy{}, w{}, syy{};

    // y enters with the 1-based index k.
    template <bool squares>
    void enter(V y, E k) {
        sy += y;
        w += y * k;
        if constexpr (squares) syy += y * y;
    }
    template <bool squares>
    void drop(V y) {
        sy -= y;
        if constexpr (squares) syy -= y * y;
    }
    V sxy() const { return w - sy; }  // the 0-based cross sum Σx·y
    static V nan() { return splat<V>(NaN<E>); }
};

struct SlopeFormula {
    static constexpr bool squares = false;
    template <class V, class E>
    static V value(const IndexSums<E>& ix, const TimeSums<V>& s) {
        const V slope = (s.sxy() * ix.n - ix.sx * s.sy) / ix.d;
        return ix.d != 0 ? slope : s.nan();
    }
};

struct InterceptFormula {
    static constexpr bool squares = false;
    static constexpr bool moves_with_level = true;  // from sums of deviations: add the anchor back
    template <class V, class E>
    static V value(const IndexSums<E>& ix, const TimeSums<V>& s) {
        const V intercept = (ix.sxx * s.sy - ix.sx * s.sxy()) / ix.d;
        return ix.d != 0 ? intercept : s.nan();
    }
};

struct CorrFormula {
    static constexpr bool squares = true;
    template <class V, class E>
    static V value(const IndexSums<E>& ix, const TimeSums<V>& s) {
        const V l = (s.syy * ix.n - s.sy * s.sy) * ix.d;
        return select(l > E(0), (ix.n * s.sxy() - ix.sx * s.sy) / lane_sqrt(l), s.nan());  // a constant window: NaN
    }
};

// The linearly weighted mean, weight n on the newest value down to 1 on the oldest: W is its
// weighted sum. Full windows only (the accurate mode of lwma runs on this driver).
struct LwmaFormula {
    static constexpr bool squares = false;
    static constexpr InfinityRule infinities = InfinityRule::Sum;  // positive weights
    static constexpr bool moves_with_level = true;
    static constexpr bool full_windows_only = true;
    template <class V, class E>
    static V value(const IndexSums<E>& ix, const TimeSums<V>& s) {
        return s.w / (ix.sx + ix.n);  // n(n - 1)/2 + n = n(n + 1)/2
    }
};

// R², the coefficient of determination of the line: the squared correlation of the values with
// the index (NaN for a constant window).
struct RsquareFormula {
    static constexpr bool squares = true;
    template <class V, class E>
    static V value(const IndexSums<E>& ix, const TimeSums<V>& s) {
        const V c = ix.n * s.sxy() - ix.sx * s.sy;
        const V l = (s.syy * ix.n - s.sy * s.sy) * ix.d;
        return select(l > E(0), (c * c) / l, s.nan());
    }
};

// The line's value at the newest position (index n - 1 without gaps): the mean plus the slope
// times the newest index's distance from the mean index ((n - 1)/2 without gaps). resi
// subtracts it from the value.
struct NewestFitFormula {
    static constexpr bool squares = false;
    static constexpr bool moves_with_level = true;
    template <class V, class E>
    static V value(const IndexSums<E>& ix, const TimeSums<V>& s) {
        const V slope = (s.sxy() * ix.n - ix.sx * s.sy) / ix.d;
        return ix.d != 0 ? s.sy / ix.n + slope * ix.newest : s.nan();
    }
};

// Positional window of p positions; partial windows near the start of the series never yield
// output. j counts the positions the window spans (capped at p), NaNs included: a NaN keeps
// its index, it only adds nothing.
// `resumed`: the state after the positions before s (no warm-up), to which the state after
// e - 1 is given back (a stream keeps one per instrument: stream_frame.hpp).
template <class F, class T>
struct TimeRegState {
    TimeSums<T> sums{};
    std::size_t nans = 0;
    Held<infinity_rule<F>> held{};
    std::size_t j = 0;  // the positions the window spans
};

template <class F, class T>
void time_reg_positional(std::span<T> r, std::span<const T> x, Range rg, std::size_t p,
                         TimeRegState<F, T>* resumed = nullptr) {
    constexpr bool sq = F::squares;
    TimeRegState<F, T> state = resumed ? *resumed : TimeRegState<F, T>{};
    TimeSums<T>& sums = state.sums;
    std::size_t& nans = state.nans;
    auto& held = state.held;
    auto enter = [&](T y, T k) {
        if (is_valid(y)) sums.template enter<sq>(held.enter(y), k);
        else ++nans;
    };
    auto value = [&](const IndexSums<T>& ix) { return held.template result<T>([&] { return F::value(ix, sums); }); };
    std::size_t& j = state.j;
    for (std::size_t pos = resumed ? rg.s : warmup_start(rg, p); pos < rg.s; ++pos) enter(x[pos], static_cast<T>(++j));

    const IndexSums<T> ix(p);
    std::size_t i = rg.s;
    for (; i < rg.e && j < p; ++i) {  // filling: the new entry takes the next index
        enter(x[i], static_cast<T>(++j));
        if (j == p && nans == 0) r[i] = value(ix);
    }
    const T beyond = static_cast<T>(p + 1);
    for (; i < rg.e; ++i) {  // full: enter at p + 1, every index falls by one, index 0 leaves
        enter(x[i], beyond);
        sums.w -= sums.sy;
        const T old = x[i - p];
        if (is_valid(old)) sums.template drop<sq>(held.leave(old));
        else --nans;
        if (nans == 0) r[i] = value(ix);
    }
    if (resumed) *resumed = state;
}

// The same window as an accumulator of the lockstep driver (rolling.hpp), which enters every
// position (a NaN lane as +0, adding nothing) and lets one leave at every step once the window
// is full: so the accumulator counts the positions itself, and each departure first shifts
// the indices down.
template <class F>
struct TimeRegression {
    template <class V>
    struct Acc {
        using E = element_t<V>;
        static constexpr bool lanes = true;
        static constexpr std::size_t lane_tiles = 1;  // several sums: one tile keeps the processor busy
        static constexpr InfinityRule infinities = infinity_rule<F>;

        TimeSums<V> sums;
        std::size_t j = 0, p;
        E beyond;
        IndexSums<E> ix;

        static constexpr bool ordered = true;  // an entry's weight is its place in the window

        explicit Acc(std::size_t p) : p(p), beyond(static_cast<E>(p + 1)), ix(p) {}
        void enter(V y) { sums.template enter<F::squares>(y, j < p ? static_cast<E>(++j) : beyond); }
        void leave(V y) {
            sums.w -= sums.sy;
            sums.template drop<F::squares>(y);
        }
        // The lockstep driver asks for full windows only (n = p); the valid-value driver of the
        // accurate sums for n < p too.
        V value(std::size_t n) const {
            if constexpr (requires { requires F::full_windows_only; })
                if (n != p) return sums.nan();
            return F::value(n == p ? ix : IndexSums<E>(n), sums);
        }
        V anchored_value(std::size_t n, V anchor) const
            requires F::moves_with_level
        {
            return anchor + value(n);
        }

        // For the accurate mode's anchored sums, of `count` entries with no blank among them,
        // which hold the indices 1 .. count: their mean, and the sums of the entries minus
        // delta (Σk over the indices is count·(count + 1)/2).
        [[gnu::always_inline]] std::array<V, 1> means(V count) const { return {sums.sy / count}; }
        // Σ of the entries, which the accurate block's far-entry test reads.
        [[gnu::always_inline]] V first(std::size_t) const { return sums.sy; }
        [[gnu::always_inline]] void shift(V count, V delta) {
            sums.w = sums.w - delta * (count * (count + E(1)) * E(0.5));
            if constexpr (F::squares) sums.syy = shifted_squares(sums.syy, sums.sy, count, delta);
            sums.sy = sums.sy - count * delta;
        }
    };
};

// Valid-value window: the last p valid values of s .. i, indexed 0 .. n-1 in position order
// (NaN positions take no index, gaps close up). The departed values leave first, each one
// shifting the indices down; then the current value enters behind the remaining ones.
template <class F, bool strict, class T>
void time_reg_valid(std::span<T> r, std::span<const T> x, Range rg, std::size_t p) {
    constexpr bool sq = F::squares;
    TimeSums<T> sums;
    SkipNanWindow window(p, rg.s);
    Held<infinity_rule<F>> held;
    const IndexSums<T> full(p);
    auto value = [&](const IndexSums<T>& ix) { return held.template result<T>([&] { return F::value(ix, sums); }); };
    for (std::size_t i = rg.s; i < rg.e; ++i) {
        const auto departed = window.advance(x, i);
        for (std::size_t j = departed.from; j < departed.to; ++j) {
            if (!is_valid(x[j])) continue;
            sums.w -= sums.sy;
            sums.template drop<sq>(held.leave(x[j]));
        }
        const T y = x[i];
        if (!is_valid(y)) continue;
        const std::size_t n = window.valid_count();  // the values in the sums, and this one
        sums.template enter<sq>(held.enter(y), static_cast<T>(n));
        if constexpr (strict) {
            if (window.is_full(i)) r[i] = value(full);
        } else {
            if (n >= 2) r[i] = value(IndexSums<T>(n));
        }
    }
}

// The observed window (Range::min_count, the array face's min_periods): the last p positions,
// indexed 0 .. from the oldest position as in the positional window, NaN positions keeping
// their index but adding nothing; a result once min_count values are in it. The index sums of
// the valid entries are kept apart (exact integers in a double while they are below 2^53):
// when every index falls by one, Σx loses the count and Σx² loses 2·Σx - count.
// `resumed`: the state after the positions before s, to which the state after e - 1 is given back.
template <class F, class T>
struct TimeRegObservedState {
    TimeSums<T> sums{};
    Held<infinity_rule<F>> held{};
    double count = 0, sum = 0, squares = 0;
    std::size_t j = 0;  // positions in the window
};

template <class F, class T>
void time_reg_observed(std::span<T> r, std::span<const T> x, Range rg, std::size_t p,
                       TimeRegObservedState<F, T>* resumed = nullptr) {
    constexpr bool sq = F::squares;
    const TimeRegObservedState<F, T> state = resumed ? *resumed : TimeRegObservedState<F, T>{};
    TimeSums<T> sums = state.sums;
    auto held = state.held;
    double count = state.count, sum = state.sum, squares = state.squares;
    std::size_t j = state.j;
    for (std::size_t i = rg.s; i < rg.e; ++i) {
        const bool full = j == p;
        const double at = static_cast<double>(j);  // the entering position's index (p when full)
        if (!full) ++j;
        const T y = x[i];
        if (is_valid(y)) {
            sums.template enter<sq>(held.enter(y), static_cast<T>(at + 1));
            count += 1, sum += at, squares += at * at;
        }
        if (full) {  // index 0 leaves, every other index falls by one
            sums.w -= sums.sy;
            const T old = x[i - p];
            if (is_valid(old)) {
                sums.template drop<sq>(held.leave(old));
                count -= 1;
            }
            squares -= 2 * sum - count;
            sum -= count;
        }
        if (observed_due(rg.min_count, static_cast<std::size_t>(count), is_valid(y), false))
            r[i] = held.template result<T>(
                [&] { return F::value(IndexSums<T>(count, sum, squares, static_cast<double>(j - 1)), sums); });
    }
    if (resumed) *resumed = TimeRegObservedState<F, T>{sums, held, count, sum, squares, j};
}

// The accurate mode: the accurate block (anchored_block.hpp), in lanes in the positional window, one
// series at a time in the valid-value window (whose valid values take the indices 0 .. n-1).
template <class F, std::floating_point T>
void time_reg_anchored(const Context& ctx, std::span<T> r, std::span<const T> input, std::size_t periods) {
    if (!ctx.skip_nan()) {
        const SeriesSplit split = split_series(ctx, r.size());
        run_anchored_blocks<TimeRegression<F>::template Acc>(ctx, split, r, std::array<std::span<const T>, 1>{input}, true,
                                                             periods, periods);
        return;
    }
    run_valid_anchored<TimeRegression<F>::template Acc>(ctx, r, std::array<std::span<const T>, 1>{input}, periods,
                                                        periods);
}

// The driver of slope, intercept and corr: F gives the final formula.
template <class F, std::floating_point T>
Status linear_reg_core(const Context& ctx, std::span<T> r, std::span<const T> input, std::size_t periods) {
    if (auto err = check_lengths(r, input)) return err;
    if (periods <= 1) {
        // No line through fewer than two points: all NaN, before (and without) the series split.
        std::fill(r.begin(), r.end(), NaN<T>);
        return {};
    }
    if (ctx.variant.min_periods != 0 && ctx.stream) {
        // A stream's bars: the one-series driver resumed per instrument and position.
        using State = TimeRegObservedState<F, T>;
        static_assert(std::is_trivially_copyable_v<State>);
        const Range bar{0, 0, ctx.variant.min_periods};
        stream_series<State>(ctx, r, periods, [] { return State{}; },
                             [&](State& state, std::span<T> rs, std::size_t at, std::span<const T> xs) {
                                 rs[at] = NaN<T>;  // the driver writes due values only
                                 time_reg_observed<F>(rs, xs, Range{at, at + 1, bar.min_count}, periods, &state);
                             }, input);
        return {};
    }
    if (ctx.variant.min_periods != 0) {  // the observed window, in the plain sums
        run_series(ctx, r, [&](std::span<T> rs, Range rg, std::span<const T> xs) {
            time_reg_observed<F>(rs, xs, rg, periods);
        }, input);
        return {};
    }
    if (ctx.variant.stable_sums) {
        time_reg_anchored<F>(ctx, r, input, periods);
        return {};
    }
    if (!ctx.skip_nan() && ctx.stream) {
        // A stream's bars: the one-series driver resumed per instrument and position.
        using State = TimeRegState<F, T>;
        static_assert(std::is_trivially_copyable_v<State>);
        stream_series<State>(ctx, r, periods, [] { return State{}; },
                             [&](State& state, std::span<T> rs, std::size_t at, std::span<const T> xs) {
                                 rs[at] = NaN<T>;  // the driver writes due values only
                                 time_reg_positional<F>(rs, xs, Range{at, at + 1, 0}, periods, &state);
                             }, input);
        return {};
    }
    if (!ctx.skip_nan()) {
        const SeriesSplit split = split_series(ctx, r.size());
        auto single = [&](std::size_t k) {
            on_series(ctx, split, k, r, [&](std::span<T> rs, Range rg, std::span<const T> xs) {
                time_reg_positional<F>(rs, xs, rg, periods);
            }, input);
        };
        const std::array<std::span<const T>, 1> inputs{input};
        run_positional<TimeRegression<F>::template Acc>(ctx, split, r, inputs, true, periods, single, periods);
        return {};
    }
    run_series(
        ctx, r,
        [&](std::span<T> rs, Range rg, std::span<const T> xs) {
            with_strict(ctx, [&]<bool strict>() { time_reg_valid<F, strict>(rs, xs, rg, periods); });
        },
        input);
    return {};
}

// Slope of the least-squares line against the time index.
template <std::floating_point T>
Status ta_slope(const Context& ctx, std::span<T> r, std::span<const T> input, std::size_t periods) {
    return linear_reg_core<SlopeFormula>(ctx, r, input, periods);
}

// The line's value at the oldest entry of the window.
template <std::floating_point T>
Status ta_intercept(const Context& ctx, std::span<T> r, std::span<const T> input, std::size_t periods) {
    return linear_reg_core<InterceptFormula>(ctx, r, input, periods);
}

// R² of the line through the window's values against their time index.
template <std::floating_point T>
Status ta_rsquare(const Context& ctx, std::span<T> r, std::span<const T> input, std::size_t periods) {
    return linear_reg_core<RsquareFormula>(ctx, r, input, periods);
}

// Pearson correlation of the values with their time index.
template <std::floating_point T>
Status ta_corr(const Context& ctx, std::span<T> r, std::span<const T> input, std::size_t periods) {
    return linear_reg_core<CorrFormula>(ctx, r, input, periods);
}

}  // namespace veva
