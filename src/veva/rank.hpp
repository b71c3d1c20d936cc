#pragma once
// Rolling rank: the 1-based rank of the current value among the values of the last `periods`
// positions from s on (NaNs of the window rank below every number; equal values share the
// lowest rank). In the observed window (Range::min_count) NaNs are left out instead. The array
// face's options: equal values share their average or highest rank (the current value is the
// window's newest, so taking equal values in order of appearance gives it the highest); a scaled
// rank (norm pct or unit) is among the window's valid values.
#include <algorithm>
#include <concepts>
#include <cstddef>
#include <span>

#include "veva/frame.hpp"
#include "veva/lane_math.hpp"
#include "veva/lanes.hpp"
#include "veva/order_window.hpp"
#include "veva/value_order.hpp"

namespace veva {

// The window's valid values as a set of slots that counts its members below a slot.
template <class T>
struct RankWindow {
    CountingSlots members;

    void begin_block(const BlockOrder<T>&) {}
    void load_block(const BlockOrder<T>& order) {
        members.reset(order.slots());
        order.for_previous_block([&](std::size_t k) { members.load(k); });
        members.rebuild();
    }
    void enter(std::size_t k) { members.insert(k); }
    void leave(std::size_t k) { members.erase(k); }
};

// The rank of x[i] from its window's counts: `below` valid values below it, `equal` valid values
// equal to it (itself not counted), `nans` NaNs, of a window of `positions` positions.
template <class T>
[[gnu::always_inline]] inline T rank_of_counts(T below, T equal, T nans, std::size_t positions, Ties ties, Norm norm) {
    const T lowest = below + T(1), highest = below + equal + T(1);
    const T rank = ties == Ties::average ? (lowest + highest) * T(0.5)
                   : ties == Ties::max || ties == Ties::first ? highest
                                                              : lowest;
    if (norm == Norm::none) return nans + rank;
    return scaled_rank(rank, positions - static_cast<std::size_t>(nans), norm, Norm::none);
}

// Windows of at most short_rank_window positions: no order structure, each position's window is
// compared with its value directly. Positions whose window is complete go 2·W at a time, the
// consecutive positions side by side in vector lanes, lag by lag (each lag a contiguous read),
// the counts kept as integer lanes (a true comparison is -1). A count the result does not read
// is not kept: the equal values where ties take the lowest rank, the NaNs of a series without
// one. Writes every position of the series (NaN outside the range and for strict warm-up).
inline constexpr std::size_t short_rank_window = 32;

template <class T, bool count_equal, bool count_nans>
void rank_short_lanes(std::span<T> rs, std::span<const T> xs, std::size_t i, std::size_t e, std::size_t p, Ties ties,
                      Norm norm) {
    using L = Lanes<T, 16>;
    using V = typename L::V;
    using M = typename L::M;
    // rank_of_counts in lanes: the same small exact integers and halves, the same divisions.
    const T tie_weight = ties == Ties::average ? T(0.5) : ties == Ties::max || ties == Ties::first ? T(1) : T(0);
    const V one = splat<V>(T(1)), width = splat<V>(static_cast<T>(p)), weight = splat<V>(tie_weight);
    const V missing = norm == Norm::none ? width : splat<V>(NaN<T>);
    auto finish = [&](std::size_t at, V v, M below, M equal, M nans) __attribute__((always_inline)) {
        V rank = count_in_lanes<V>(below) + one;
        if constexpr (count_equal) rank = rank + count_in_lanes<V>(equal) * weight;
        V out;
        if constexpr (count_nans) {
            const V n = count_in_lanes<V>(nans);
            out = norm == Norm::none  ? n + rank
                  : norm == Norm::pct ? rank / (width - n)
                                      : (rank - one) / ((width - n) - one);
        } else {
            out = norm == Norm::none ? rank : norm == Norm::pct ? rank / width : (rank - one) / (width - one);
        }
        L::store(rs.data() + at, L::blend(v != v, missing, out));
    };
    for (; i + 2 * L::W <= e; i += 2 * L::W) {  // two vectors: two independent chains
        const V v0 = L::load(xs.data() + i), v1 = L::load(xs.data() + i + L::W);
        M below0{}, equal0{}, nans0{}, below1{}, equal1{}, nans1{};
        for (std::size_t lag = 1; lag < p; ++lag) {
            const V w0 = L::load(xs.data() + i - lag), w1 = L::load(xs.data() + i + L::W - lag);
            below0 -= w0 < v0;
            below1 -= w1 < v1;
            if constexpr (count_equal) {
                equal0 -= w0 == v0;
                equal1 -= w1 == v1;
            }
            if constexpr (count_nans) {
                nans0 -= w0 != w0;
                nans1 -= w1 != w1;
            }
        }
        finish(i, v0, below0, equal0, nans0);
        finish(i + L::W, v1, below1, equal1, nans1);
    }
}

template <class T>
void rank_short(std::span<T> rs, std::span<const T> xs, Range rg, std::size_t p, bool strict, Ties ties, Norm norm) {
    const std::size_t n = rs.size();
    std::fill_n(rs.data(), std::min(rg.s, n), NaN<T>);
    if (rg.e < n) std::fill(rs.begin() + static_cast<std::ptrdiff_t>(std::max(rg.s, rg.e)), rs.end(), NaN<T>);
    auto write = [&](std::size_t i, T below, T equal, T nans, std::size_t positions) {
        if (strict && positions < p) rs[i] = NaN<T>;
        else if (!is_valid(xs[i])) rs[i] = norm == Norm::none ? static_cast<T>(positions) : NaN<T>;
        else rs[i] = rank_of_counts(below, equal, nans, positions, ties, norm);
    };
    auto scalar = [&](std::size_t i, std::size_t first) {
        T below = 0, equal = 0, nans = 0;
        for (std::size_t j = first; j < i; ++j) {
            below += xs[j] < xs[i] ? T(1) : T(0);
            equal += xs[j] == xs[i] ? T(1) : T(0);
            nans += xs[j] != xs[j] ? T(1) : T(0);
        }
        write(i, below, equal, nans, i - first + 1);
    };
    // The first p - 1 positions from s: windows clipped at s.
    const std::size_t head_end = std::min(rg.e, rg.s + p - 1);
    for (std::size_t i = rg.s; i < head_end; ++i) scalar(i, rg.s);
    bool has_nan = false;
    for (std::size_t i = rg.s; i < rg.e; ++i) has_nan |= !is_valid(xs[i]);
    const bool equal = ties != Ties::standard && ties != Ties::min;
    const std::size_t i = head_end, e = rg.e;
    const std::size_t lanes_end = i + (e > i ? (e - i) / (2 * Lanes<T, 16>::W) * (2 * Lanes<T, 16>::W) : 0);
    if (equal && has_nan) rank_short_lanes<T, true, true>(rs, xs, i, e, p, ties, norm);
    else if (equal) rank_short_lanes<T, true, false>(rs, xs, i, e, p, ties, norm);
    else if (has_nan) rank_short_lanes<T, false, true>(rs, xs, i, e, p, ties, norm);
    else rank_short_lanes<T, false, false>(rs, xs, i, e, p, ties, norm);
    for (std::size_t j = lanes_end; j < e; ++j) scalar(j, j + 1 - p);
}

template <std::floating_point T>
Status ta_rank(const Context& ctx, std::span<T> r, std::span<const T> input, std::size_t periods) {
    if (auto err = check_lengths(r, input)) return err;
    if (periods == 1) {
        // Every value ranks first in a window of one, whatever the context.
        std::fill(r.begin(), r.end(), scaled_rank(T(1), 1, ctx.variant.norm, Norm::none));
        return {};
    }
    const bool strict = ctx.strict();
    const Ties ties = ctx.variant.ties;
    const Norm norm = ctx.variant.norm == Norm::standard ? Norm::none : ctx.variant.norm;
    if (periods >= 2 && periods <= short_rank_window && ctx.variant.min_periods == 0) {
        run_series<Prefill::No>(
            ctx, r, [&](std::span<T> rs, Range rg, std::span<const T> xs) { rank_short(rs, xs, rg, periods, strict, ties, norm); },
            input);
        return {};
    }
    run_series(
        ctx, r,
        [&](std::span<T> rs, Range rg, std::span<const T> xs) {
            if (periods == 0) {
                // No window: a value ranks first among nothing, a NaN counts no positions.
                for (std::size_t i = rg.s; i < rg.e; ++i) rs[i] = is_valid(xs[i]) ? T(1) : T(0);
                return;
            }
            RankWindow<T> window;
            slide_order(xs, rg.s, rg.e, periods, true, window, [&](std::size_t i, const BlockOrder<T>& order, std::size_t nans) {
                const std::size_t positions = std::min(i - rg.s + 1, periods);
                if (rg.min_count != 0) {  // the observed window: NaNs are not ranked
                    if (observed_due(rg.min_count, positions - nans, is_valid(xs[i]), true)) {
                        const std::size_t slot = order.slot(i);
                        const std::size_t below = window.members.count_below(order.tie_lead(slot));
                        const std::size_t equal = window.members.count_below(slot) - below;
                        rs[i] = rank_of_counts(static_cast<T>(below), static_cast<T>(equal), T(0), positions - nans,
                                               ties, norm);
                    }
                    return;
                }
                if (strict && positions < periods) return;
                if (!is_valid(xs[i])) {
                    rs[i] = norm == Norm::none ? static_cast<T>(positions) : NaN<T>;
                    return;
                }
                const std::size_t slot = order.slot(i);
                const std::size_t below = window.members.count_below(order.tie_lead(slot));
                if (norm == Norm::none && (ties == Ties::standard || ties == Ties::min)) {
                    rs[i] = static_cast<T>(nans + below + 1);
                    return;
                }
                // Equal values of the window hold the slots from the tie's lead up to this one.
                const std::size_t equal = window.members.count_below(slot) - below;
                rs[i] = rank_of_counts(static_cast<T>(below), static_cast<T>(equal), static_cast<T>(nans), positions,
                                       ties, norm);
            });
        },
        input);
    return {};
}

}  // namespace veva
