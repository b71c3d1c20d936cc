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
#include "veva/stream_frame.hpp"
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

// Groups of 2·W complete windows side by side in lanes, from out and x on: lane j's window ends at
// x[j] and each position before reaches `lag_stride` elements back (1: consecutive positions of
// one series; a stream's time-first rings: one instrument per lane, a row per position).
template <class T, bool count_equal, bool count_nans>
void rank_short_lanes(T* out, const T* x, std::size_t groups, std::size_t lag_stride, std::size_t p, Ties ties,
                      Norm norm) {
    using L = Lanes<T, 16>;
    using V = typename L::V;
    using M = typename L::M;
    // rank_of_counts in lanes: the same small exact integers and halves, the same divisions.
    const T tie_weight = ties == Ties::average ? T(0.5) : ties == Ties::max || ties == Ties::first ? T(1) : T(0);
    const V one = splat<V>(T(1)), width = splat<V>(static_cast<T>(p)), weight = splat<V>(tie_weight);
    const V missing = norm == Norm::none ? width : splat<V>(NaN<T>);
    auto finish = [&](T* at, V v, M below, M equal, M nans) __attribute__((always_inline)) {
        V rank = count_in_lanes<V>(below) + one;
        if constexpr (count_equal) rank = rank + count_in_lanes<V>(equal) * weight;
        V result;
        if constexpr (count_nans) {
            const V n = count_in_lanes<V>(nans);
            result = norm == Norm::none  ? n + rank
                     : norm == Norm::pct ? rank / (width - n)
                                         : (rank - one) / ((width - n) - one);
        } else {
            result = norm == Norm::none ? rank : norm == Norm::pct ? rank / width : (rank - one) / (width - one);
        }
        L::store(at, L::blend(v != v, missing, result));
    };
    for (std::size_t g = 0; g < groups; ++g) {  // two vectors: two independent chains
        const T* at = x + g * 2 * L::W;
        const V v0 = L::load(at), v1 = L::load(at + L::W);
        M below0{}, equal0{}, nans0{}, below1{}, equal1{}, nans1{};
        for (std::size_t lag = 1; lag < p; ++lag) {
            const T* back = at - lag * lag_stride;
            const V w0 = L::load(back), w1 = L::load(back + L::W);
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
        finish(out + g * 2 * L::W, v0, below0, equal0, nans0);
        finish(out + g * 2 * L::W + L::W, v1, below1, equal1, nans1);
    }
}

// The groups of rank_short_lanes with the counts the options read.
template <class T>
void rank_lane_groups(T* out, const T* x, std::size_t groups, std::size_t lag_stride, std::size_t p, bool has_nan,
                      Ties ties, Norm norm) {
    const bool equal = ties != Ties::standard && ties != Ties::min;
    if (equal && has_nan) rank_short_lanes<T, true, true>(out, x, groups, lag_stride, p, ties, norm);
    else if (equal) rank_short_lanes<T, true, false>(out, x, groups, lag_stride, p, ties, norm);
    else if (has_nan) rank_short_lanes<T, false, true>(out, x, groups, lag_stride, p, ties, norm);
    else rank_short_lanes<T, false, false>(out, x, groups, lag_stride, p, ties, norm);
}

// The rank at one position from its window's values (`window(j)`, j < positions, the current
// value last), as the short windows compute it one at a time.
template <class T, class Window>
[[gnu::always_inline]] inline T rank_of_window(const Window& window, std::size_t positions, std::size_t p, bool strict,
                                               Ties ties, Norm norm) {
    const T v = window(positions - 1);
    if (strict && positions < p) return NaN<T>;
    if (!is_valid(v)) return norm == Norm::none ? static_cast<T>(positions) : NaN<T>;
    T below = 0, equal = 0, nans = 0;
    for (std::size_t j = 0; j + 1 < positions; ++j) {
        const T w = window(j);
        below += w < v ? T(1) : T(0);
        equal += w == v ? T(1) : T(0);
        nans += w != w ? T(1) : T(0);
    }
    return rank_of_counts(below, equal, nans, positions, ties, norm);
}

template <class T>
void rank_short(std::span<T> rs, std::span<const T> xs, Range rg, std::size_t p, bool strict, Ties ties, Norm norm) {
    const std::size_t n = rs.size();
    std::fill_n(rs.data(), std::min(rg.s, n), NaN<T>);
    if (rg.e < n) std::fill(rs.begin() + static_cast<std::ptrdiff_t>(std::max(rg.s, rg.e)), rs.end(), NaN<T>);
    auto scalar = [&](std::size_t i, std::size_t first) {
        rs[i] = rank_of_window<T>([&](std::size_t j) { return xs[first + j]; }, i - first + 1, p, strict, ties, norm);
    };
    // The first p - 1 positions from s: windows clipped at s.
    const std::size_t head_end = std::min(rg.e, rg.s + p - 1);
    for (std::size_t i = rg.s; i < head_end; ++i) scalar(i, rg.s);
    bool has_nan = false;
    for (std::size_t i = rg.s; i < rg.e; ++i) has_nan |= !is_valid(xs[i]);
    const std::size_t i = head_end, e = rg.e, group = 2 * Lanes<T, 16>::W;
    const std::size_t groups = e > i ? (e - i) / group : 0;
    rank_lane_groups(rs.data() + i, xs.data() + i, groups, 1, p, has_nan, ties, norm);
    for (std::size_t j = i + groups * group; j < e; ++j) scalar(j, j + 1 - p);
}

// A stream's bars (stream_frame.hpp) in time-first rings: each bar's complete windows 2·W
// instruments at a time, one row per position; partial windows (the series' first p - 1
// positions) and the instruments left over one at a time.
template <class T>
void rank_stream(const Context& ctx, std::span<T> r, std::span<const T> x, std::size_t p, bool strict, Ties ties,
                 Norm norm) {
    StreamFrame& frame = *ctx.stream;
    const SeriesSplit split = split_series(ctx, r.size());
    const std::size_t window = p - 1;  // the positions before a bar that its rank reads
    if (!stream_admits(frame, split, sizeof(NothingKept), window, true)) return;
    const std::size_t ring = split.length / 2, count = split.count, group = 2 * Lanes<T, 16>::W;
    for (std::size_t b = 0; b < frame.bars; ++b) {
        const std::size_t at = frame.place(b, window, ring), positions = std::min(frame.position + b + 1, p);
        const T* row = x.data() + at * count;
        T* out = r.data() + at * count;
        std::size_t k = 0;
        if (positions == p) {
            const std::size_t groups = count / group;
            rank_lane_groups(out, row, groups, count, p, true, ties, norm);
            k = groups * group;
        }
        for (; k < count; ++k) {
            const T* last = row + k;
            out[k] = rank_of_window<T>([&](std::size_t j) { return *(last - (positions - 1 - j) * count); }, positions, p,
                                       strict, ties, norm);
        }
    }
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
        if (ctx.stream) return rank_stream(ctx, r, input, periods, strict, ties, norm), Status{};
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
