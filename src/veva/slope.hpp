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
#include <span>

#include "veva/frame.hpp"
#include "veva/skip_nan_window.hpp"

namespace veva {

// Sums of the time index 0 .. n-1 and the regression denominator, in the element type.
template <class T>
struct IndexSums {
    T n, sx, sxx, d;

    explicit IndexSums(std::size_t count) : n(static_cast<T>(count)) {
        const T k = (n - T(1)) * n;
        sx = k * T(0.5);
        sxx = k * (T(2) * n - T(1)) / T(6);
        d = sxx * n - sx * sx;  // n·Σx² - (Σx)², zero only for n <= 1
    }
};

template <class T>
struct TimeSums {
    T sy{}, w{}, syy{};

    // y enters with the 1-based index k.
    template <bool squares>
    void enter(T y, T k) {
        sy += y;
        w += y * k;
        if constexpr (squares) syy += y * y;
    }
    template <bool squares>
    void drop(T y) {
        sy -= y;
        if constexpr (squares) syy -= y * y;
    }
    T sxy() const { return w - sy; }  // the 0-based cross sum Σx·y
};

struct SlopeFormula {
    static constexpr bool squares = false;
    template <class T>
    static T value(const IndexSums<T>& ix, const TimeSums<T>& s) {
        return ix.d != 0 ? (s.sxy() * ix.n - ix.sx * s.sy) / ix.d : NaN<T>;
    }
};

struct InterceptFormula {
    static constexpr bool squares = false;
    template <class T>
    static T value(const IndexSums<T>& ix, const TimeSums<T>& s) {
        return ix.d != 0 ? (ix.sxx * s.sy - ix.sx * s.sxy()) / ix.d : NaN<T>;
    }
};

struct CorrFormula {
    static constexpr bool squares = true;
    template <class T>
    static T value(const IndexSums<T>& ix, const TimeSums<T>& s) {
        const T l = (s.syy * ix.n - s.sy * s.sy) * ix.d;
        return l > T(0) ? (ix.n * s.sxy() - ix.sx * s.sy) / std::sqrt(l) : NaN<T>;  // a constant window: NaN
    }
};

// Positional window of p positions; partial windows near the start of the series never yield
// output. j counts the positions the window spans (capped at p), NaNs included: a NaN keeps
// its index, it only adds nothing.
//
// K series of equal length move in lockstep. Each keeps its own sums in its own order of
// operations; running K of them side by side only lets their dependency chains overlap (the
// sums of one series are latency-bound and leave the core mostly waiting).
template <class F, std::size_t K, class T>
void time_reg_positional(const std::array<std::span<T>, K>& r, const std::array<std::span<const T>, K>& x, Range rg,
                         std::size_t p) {
    constexpr bool sq = F::squares;
    std::array<TimeSums<T>, K> sums{};
    std::array<std::size_t, K> nans{};
    auto enter = [&](std::size_t l, T y, T k) {
        if (is_valid(y)) sums[l].template enter<sq>(y, k);
        else ++nans[l];
    };
    std::size_t j = 0;
    for (std::size_t pos = rg.s - std::min(rg.s, p); pos < rg.s; ++pos) {
        ++j;
        for (std::size_t l = 0; l < K; ++l) enter(l, x[l][pos], static_cast<T>(j));
    }

    const IndexSums<T> ix(p);
    std::size_t i = rg.s;
    for (; i < rg.e && j < p; ++i) {  // filling: the new entry takes the next index
        ++j;
        for (std::size_t l = 0; l < K; ++l) {
            enter(l, x[l][i], static_cast<T>(j));
            if (j == p && nans[l] == 0) r[l][i] = F::value(ix, sums[l]);
        }
    }
    const T beyond = static_cast<T>(p + 1);
    for (; i < rg.e; ++i) {  // full: enter at p + 1, every index falls by one, index 0 leaves
        for (std::size_t l = 0; l < K; ++l) {
            enter(l, x[l][i], beyond);
            sums[l].w -= sums[l].sy;
            const T old = x[l][i - p];
            if (is_valid(old)) sums[l].template drop<sq>(old);
            else --nans[l];
            if (nans[l] == 0) r[l][i] = F::value(ix, sums[l]);
        }
    }
}

// The series frame, handing neighbouring series of equal length to `two` two at a time and a
// series left over to `one`; both get pre-filled result series and their evaluation range.
template <class T, class Two, class One>
void run_series_two_by_two(const Context& ctx, std::span<T> r, std::span<const T> x, Two&& two, One&& one) {
    const SeriesSplit split = split_series(ctx, r.size());
    const std::size_t length = split.length;
    const SeriesSplit units{split.total, 2 * length, (split.total + 2 * length - 1) / (2 * length)};
    for_each_series(units, [&](std::size_t, std::size_t offset, std::size_t size) {
        std::fill_n(r.begin() + offset, size, NaN<T>);
        if (size == 2 * length) {
            two(std::array{r.subspan(offset, length), r.subspan(offset + length, length)},
                std::array{x.subspan(offset, length), x.subspan(offset + length, length)}, eval_range(ctx, length));
            return;
        }
        for (std::size_t first = offset; first < offset + size; first += length) {
            const std::size_t n = std::min(length, offset + size - first);
            one(std::array{r.subspan(first, n)}, std::array{x.subspan(first, n)}, eval_range(ctx, n));
        }
    });
}

// Valid-value window: the last p valid values of s .. i, indexed 0 .. n-1 in position order
// (NaN positions take no index, gaps close up). The departed values leave first, each one
// shifting the indices down; then the current value enters behind the remaining ones.
template <class F, bool strict, class T>
void time_reg_valid(std::span<T> r, std::span<const T> x, Range rg, std::size_t p) {
    constexpr bool sq = F::squares;
    TimeSums<T> sums;
    SkipNanWindow window(p, rg.s);
    const IndexSums<T> full(p);
    for (std::size_t i = rg.s; i < rg.e; ++i) {
        const auto departed = window.advance(x, i);
        for (std::size_t j = departed.from; j < departed.to; ++j) {
            if (!is_valid(x[j])) continue;
            sums.w -= sums.sy;
            sums.template drop<sq>(x[j]);
        }
        const T y = x[i];
        if (!is_valid(y)) continue;
        const std::size_t n = window.valid_count();  // the values in the sums, and this one
        sums.template enter<sq>(y, static_cast<T>(n));
        if constexpr (strict) {
            if (window.is_full(i)) r[i] = F::value(full, sums);
        } else {
            if (n >= 2) r[i] = F::value(IndexSums<T>(n), sums);
        }
    }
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
    if (!ctx.skip_nan()) {
        run_series_two_by_two(
            ctx, r, input, [&](const auto& rs, const auto& xs, Range rg) { time_reg_positional<F>(rs, xs, rg, periods); },
            [&](const auto& rs, const auto& xs, Range rg) { time_reg_positional<F>(rs, xs, rg, periods); });
        return {};
    }
    run_series(
        ctx, r,
        [&](std::span<T> rs, Range rg, std::span<const T> xs) {
            if (ctx.strict()) time_reg_valid<F, true>(rs, xs, rg, periods);
            else time_reg_valid<F, false>(rs, xs, rg, periods);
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

// Pearson correlation of the values with their time index.
template <std::floating_point T>
Status ta_corr(const Context& ctx, std::span<T> r, std::span<const T> input, std::size_t periods) {
    return linear_reg_core<CorrFormula>(ctx, r, input, periods);
}

}  // namespace veva
