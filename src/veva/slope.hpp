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

#include "veva/frame.hpp"
#include "veva/infinities.hpp"
#include "veva/lane_math.hpp"
#include "veva/lockstep.hpp"
#include "veva/rolling.hpp"
#include "veva/skip_nan_window.hpp"
#include "veva/stable_sums.hpp"
#include "veva/triangular.hpp"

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
template <class F, class T>
void time_reg_positional(std::span<T> r, std::span<const T> x, Range rg, std::size_t p) {
    constexpr bool sq = F::squares;
    TimeSums<T> sums;
    std::size_t nans = 0;
    Held<infinity_rule<F>> held;
    auto enter = [&](T y, T k) {
        if (is_valid(y)) sums.template enter<sq>(held.enter(y), k);
        else ++nans;
    };
    auto value = [&](const IndexSums<T>& ix) { return held.template result<T>([&] { return F::value(ix, sums); }); };
    std::size_t j = 0;
    for (std::size_t pos = warmup_start(rg, p); pos < rg.s; ++pos) enter(x[pos], static_cast<T>(++j));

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
template <class F, class T>
void time_reg_observed(std::span<T> r, std::span<const T> x, Range rg, std::size_t p) {
    constexpr bool sq = F::squares;
    TimeSums<T> sums;
    Held<infinity_rule<F>> held;
    double count = 0, sum = 0, squares = 0;
    std::size_t j = 0;  // positions in the window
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
}

// The same windows with the accurate sums (stable_sums.hpp): the anchored accumulator, which
// counts the positions itself, so one series at a time enters a NaN as a blank too, as the
// lockstep driver does; the valid-value window weighs entries by their rank, as above.
template <class F>
using AnchoredTimeRegression = Anchored<TimeRegression<F>::template Acc, 1>;

template <class F, class T>
void time_reg_positional_anchored(std::span<T> r, std::span<const T> x, Range rg, std::size_t p) {
    typename AnchoredTimeRegression<F>::template type<T> acc(p);
    std::size_t nans = 0;
    Held<infinity_rule<F>> held;
    auto enter = [&](T v) {
        if (!is_valid(v)) ++nans, v = T(0);
        acc.enter(held.enter(v));
    };
    auto leave = [&](T v) {
        if (!is_valid(v)) --nans, v = T(0);
        acc.leave(held.leave(v));
    };
    for (std::size_t j = rg.s - std::min(rg.s, p); j < rg.s; ++j) enter(x[j]);
    for (std::size_t i = rg.s; i < rg.e; ++i) {
        enter(x[i]);
        if (i >= p) leave(x[i - p]);
        if (nans == 0 && i + 1 >= p) r[i] = held.template result<T>([&] { return acc.value(p); });
    }
}

// Positions between moves of the anchors of the lockstep block below.
inline constexpr std::size_t time_reg_anchor_every = 32;

// The positional window over a block of full-length series in lockstep, with the accurate sums of
// its own: the block reads the input, so it needs no ring of entries (the accumulator of single
// series and valid-value windows keeps one). The sums run over deviations from a per-lane anchor,
// the lane's first valid value, which moves every time_reg_anchor_every positions to the window's
// newest value (its mean where that value is NaN or an outlier; a lane whose window holds NaN moves
// only where its anchor has fallen behind, by a re-sum): deviations stay within the window's spread
// plus that many steps of drift, so the formulas' cancellation stays mild, and a move shifts W by
// δ·p(p+1)/2, Sy by δ·p and Syy by its binomial expansion, which rounds like one more step. An
// entry far beyond the window's spread (a jump, a bad tick) would leave its rounding in the sums
// once it has left: the sums are summed afresh from the window at the move after such an entry
// came, at once when it leaves (its square beyond 256 times the spread of what stays), once the
// window has turned over, and at least every eight windows. A NaN lane enters
// and leaves a deviation of +0 (the window's ageing step still runs: W = (W + p·d) - Sy is the
// index shift of every older entry), and its positions are masked until the NaN has left.
template <class F, class T, std::size_t Bytes, std::size_t tiles = lockstep_tiles>
[[gnu::always_inline]] inline void time_reg_block_anchored(T* r, const T* x, std::size_t length, Range rg,
                                                           std::size_t p) {
    using L = Lanes<T, Bytes>;
    using V = typename L::V;
    using M = typename L::M;
    using I = element_t<M>;  // positions, per lane
    constexpr bool squares_summed = F::squares;
    const V zero{}, nan = splat<V>(NaN<T>);
    const T count = static_cast<T>(p);
    const T weights = static_cast<T>(triangular(p));  // the indices 1 .. p
    const IndexSums<T> ix(p);
    TimeSums<V> sums[tiles] = {};
    V anchor[tiles] = {};
    V reach[tiles] = {};    // the largest squared deviation that entered since the last re-sum
    V squares[tiles] = {};  // Σd² of the window's valid values: the spread a far value leaving is held against
    V settled[tiles] = {};  // the window's largest squared deviation at the last re-sum
    M nans[tiles] = {};
    LaneHeld<infinity_rule<F>, L> held[tiles];  // infinities read as 0 (infinities.hpp)
    M anchored[tiles] = {};  // lanes that have had a valid value
    // Every lane decides for itself when to re-sum: the position of its last re-sum, and whether
    // far entries called it.
    M resummed[tiles] = {};
    M dirty[tiles] = {};
    constexpr std::size_t most = std::numeric_limits<I>::max() / 16;
    const I window_length = static_cast<I>(std::min(p, most));
    const I resum_every = static_cast<I>(8 * std::max(std::min(p, most), time_reg_anchor_every));
    // d enters at index p + 1 and every index falls by one.
    auto enter = [&](TimeSums<V>& s, V d, V square) __attribute__((always_inline)) {
        s.w = (s.w + count * d) - s.sy;
        s.sy = s.sy + d;
        if constexpr (squares_summed) s.syy = s.syy + square;
    };
    // Summed afresh from the window ending at i, in tile b's lanes `due`, about a new anchor: the
    // window's valid value nearest its mean (a value of the window: equal values deviate by 0).
    auto resum_here = [&](std::size_t b, std::size_t i, M due) {
        const T* xb = x + b * L::W * length;
        V total = zero, valid = zero;
        for (std::size_t k = i + 1 - p; k <= i; ++k) {
            const V xv = held[b].read(L::gather(xb + k, length));
            total += L::blend(xv != xv, zero, xv);
            valid += L::blend(xv != xv, zero, splat<V>(T(1)));
        }
        const V mean = total / valid;
        V nearest = anchor[b], gap = splat<V>(std::numeric_limits<T>::infinity());
        for (std::size_t k = i + 1 - p; k <= i; ++k) {
            const V xv = held[b].read(L::gather(xb + k, length));
            const V distance = xv - mean;
            const V size = L::blend(distance < zero, -distance, distance);
            const M closer = (xv == xv) & (size < gap);
            nearest = L::blend(closer, xv, nearest);
            gap = L::blend(closer, size, gap);
        }
        anchor[b] = L::blend(due, nearest, anchor[b]);
        TimeSums<V> fresh{};
        V largest = zero, fresh_squares = zero;
        for (std::size_t k = i + 1 - p; k <= i; ++k) {
            const V xv = held[b].read(L::gather(xb + k, length));
            const V dk = L::blend(xv != xv, zero, xv - anchor[b]);
            const V square = dk * dk;
            enter(fresh, dk, square);
            largest = square > largest ? square : largest;
            fresh_squares += square;
        }
        blend_lanes(due, sums[b], fresh);
        settled[b] = L::blend(due, largest, settled[b]);
        reach[b] = L::blend(due, zero, reach[b]);
        squares[b] = L::blend(due, fresh_squares, squares[b]);
        resummed[b] = L::blend_int(due, M{} + static_cast<I>(i), resummed[b]);
        dirty[b] &= ~due;
    };
    // A value leaving leaves the rounding of its own powers in the sums: where it lay far beyond
    // the spread of what stays (n·d² > 256·(n·Σd² - (Σd)²) after it left), the lane is summed
    // afresh at once, before its value is read.
    constexpr T residue_bound = 256;
    // A lane without a valid value so far takes its first one as its anchor: its sums are still
    // zero (NaN entries add nothing, and W ages by Sy = 0), nothing to shift.
    auto stepper = [&]<bool leaving, bool adopting>() {
        return [&](std::size_t b, std::size_t i, V v, V y) __attribute__((always_inline)) {
            TimeSums<V>& s = sums[b];
            v = held[b].enter(v);
            const M entering_nan = v != v;
            if constexpr (adopting) {
                const M first = ~entering_nan & ~anchored[b];
                anchor[b] = L::blend(first, v, anchor[b]);
                anchored[b] |= first;
            }
            const V d = L::blend(entering_nan, zero, v - anchor[b]);
            const V square = d * d;
            reach[b] = square > reach[b] ? square : reach[b];  // one max instruction
            enter(s, d, square);
            squares[b] += square;
            nans[b] = nans[b] - entering_nan;
            if (leaving && i >= p) {
                y = held[b].leave(y);
                const M leaving_nan = y != y;
                const V dy = L::blend(leaving_nan, zero, y - anchor[b]);
                const V gone = dy * dy;
                s.sy = s.sy - dy;
                if constexpr (squares_summed) s.syy = s.syy - gone;
                nans[b] = nans[b] + leaving_nan;
                squares[b] -= gone;
                const V n = splat<V>(count) - __builtin_convertvector(nans[b], V);
                const M far_left = (n > T(1)) & (gone * n > residue_bound * (n * squares[b] - s.sy * s.sy));
                if (any_lane(far_left)) [[unlikely]]
                    resum_here(b, i, far_left);
            }
            if (i + 1 < p) return nan;
            V value = F::value(ix, s);
            if constexpr (requires { requires F::moves_with_level; }) value = anchor[b] + value;
            return L::blend(nans[b] == 0, held[b].result(value), nan);
        };
    };
    auto fill = stepper.template operator()<false, true>();
    auto step_adopting = stepper.template operator()<true, true>();
    auto step = stepper.template operator()<true, false>();
    auto waiting = [&] {  // whether a lane still waits for a valid value
        M any{};
        for (std::size_t b = 0; b < tiles; ++b) any |= ~anchored[b];
        return any_lane(any);
    };
    // Before position i >= p: the window is i - p .. i - 1.
    auto move_anchors = [&](std::size_t i) {
        for (std::size_t b = 0; b < tiles; ++b) {
            TimeSums<V>& s = sums[b];
            // To the newest value, or to the mean of the window's values where the newest value
            // is NaN or lies farther from it than the window's reach: an outlier must not become
            // the anchor. The sums of a window with NaN cannot shift (W would need the places of
            // its values): such a lane moves only when its anchor has fallen behind, by a re-sum.
            const V newest = held[b].read(L::gather(x + b * L::W * length + (i - 1), length));
            const V valid = splat<V>(count) - __builtin_convertvector(nans[b], V);
            const V mean = anchor[b] + s.sy / valid;
            const V off = newest - mean;
            const V target = L::blend((newest != newest) | (off * off > settled[b]), mean, newest);
            const V gap = target - anchor[b];
            const M clean = nans[b] == 0;
            const M behind = ~clean & (valid > T(0)) & (gap * gap > settled[b]);
            const V moved = L::blend(clean | behind, target, anchor[b]);
            const V delta = moved - anchor[b];
            anchor[b] = moved;
            if constexpr (squares_summed) s.syy = shifted_squares(s.syy, s.sy, splat<V>(count), delta);
            squares[b] = shifted_squares(squares[b], s.sy, splat<V>(count) - __builtin_convertvector(nans[b], V), delta);
            s.w = s.w - delta * weights;
            s.sy = s.sy - delta * count;
            // Re-sum where far entries (8 times the reach of the last re-sum), or a far move, came
            // since, or a lane with NaN moved; once every entry of the last re-sum has left, where
            // far entries called that one, where nothing near its reach is left, and at least
            // every eight windows.
            // The lanes due take the fresh sums, the others keep theirs.
            const V far = settled[b] * T(64);
            const M came = (reach[b] > far) | (delta * delta > far);
            const M since = (M{} + static_cast<I>(i)) - resummed[b];
            const M turned = since >= window_length;
            const M calmer = turned & (reach[b] * T(64) < settled[b]);
            const M due = (turned & (dirty[b] | (since >= resum_every))) | came | calmer | behind;
            if (!any_lane(due)) continue;
            dirty[b] = (dirty[b] & ~due) | (came & due);
            TimeSums<V> fresh{};
            V largest = zero, fresh_squares = zero;
            for (std::size_t k = i - p; k < i; ++k) {
                const V xv = held[b].read(L::gather(x + b * L::W * length + k, length));
                const V dk = L::blend(xv != xv, zero, xv - anchor[b]);
                const V square = dk * dk;
                enter(fresh, dk, square);
                largest = square > largest ? square : largest;
                fresh_squares += square;
            }
            blend_lanes(due, s, fresh);
            squares[b] = L::blend(due, fresh_squares, squares[b]);
            settled[b] = L::blend(due, largest, settled[b]);
            reach[b] = L::blend(due, zero, reach[b]);
            resummed[b] = L::blend_int(due, M{} + static_cast<I>(i), resummed[b]);
        }
    };
    lockstep_walk<T, Bytes, false, false, tiles>(r, x, length, warmup_start(rg, p), rg.s, 0, fill);  // warm-up
    // The walk stops at every multiple of time_reg_anchor_every, and at p, where the first full
    // window moves the anchors off 0.
    bool moved = false;
    for (std::size_t i = rg.s; i < rg.e;) {
        if (i >= p && (i % time_reg_anchor_every == 0 || !moved)) {
            move_anchors(i);
            moved = true;
        }
        std::size_t next = std::min(rg.e, (i / time_reg_anchor_every + 1) * time_reg_anchor_every);
        if (i < p) next = std::min(next, p);
        if (waiting()) lockstep_walk<T, Bytes, true, true, tiles>(r, x, length, i, next, p, step_adopting);
        else lockstep_walk<T, Bytes, true, true, tiles>(r, x, length, i, next, p, step);
        i = next;
    }
}

// The accurate mode: blocks in lockstep as above, every other series as a block of one lane (the
// same bits as in any lane of a block), the valid-value window on the anchored accumulator.
template <class F, std::floating_point T>
void time_reg_anchored(const Context& ctx, std::span<T> r, std::span<const T> input, std::size_t periods) {
    if (!ctx.skip_nan()) {
        const SeriesSplit split = split_series(ctx, r.size());
        auto single = [&](std::size_t k) {
            on_series(ctx, split, k, r, [&](std::span<T> rs, Range rg, std::span<const T> xs) {
                // The one-lane block would give the bits of the lanes, but GCC 12 miscompiles some
                // of its masks for one-lane vectors: a series outside the blocks runs the
                // accumulator (its bits may differ from the same series in a block).
                time_reg_positional_anchored<F>(rs, xs, rg, periods);
            }, input);
        };
        const Range rg = eval_range(ctx, split.length);
        auto block = [&]<std::size_t Bytes>(std::size_t first) __attribute__((always_inline)) {
            time_reg_block_anchored<F, T, Bytes>(r.data() + split.offset(first), input.data() + split.offset(first),
                                                 split.length, rg, periods);
        };
        run_lockstep<Prefill::Yes>(split, r, rg, block, single);
        return;
    }
    run_series(
        ctx, r,
        [&](std::span<T> rs, Range rg, std::span<const T> xs) {
            typename AnchoredTimeRegression<F>::template type<T> acc(periods);
            with_strict(ctx, [&]<bool strict>() { roll_valid<strict>(rs, xs, rg, periods, acc); });
        },
        input);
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
    if (!ctx.skip_nan()) {
        const SeriesSplit split = split_series(ctx, r.size());
        auto single = [&](std::size_t k) {
            on_series(ctx, split, k, r, [&](std::span<T> rs, Range rg, std::span<const T> xs) {
                time_reg_positional<F>(rs, xs, rg, periods);
            }, input);
        };
        const std::array<std::span<const T>, 1> inputs{input};
        run_positional<TimeRegression<F>::template Acc, true>(ctx, split, r, inputs, periods, single, periods);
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
