#pragma once
// The rolling driver: moves a positional or a valid-value window over every series and asks a
// small accumulator for the result. An accumulator template Acc<V> provides
//     void enter(V v);          // a valid value joins the window
//     void leave(V v);          // a valid value leaves the window
//     V value(std::size_t n);   // the result for a window of n observations
// Values enter before the departed ones leave, in increasing position order, so the running
// sums follow one fixed order of floating-point operations. The one-series drivers take the
// accumulator by value: a local of theirs stays in registers, where one the result writes
// might alias would be kept in memory.
//
// V is the element type, or (for accumulators declaring `static constexpr bool lanes = true`) a
// vector of lanes holding several equal series in lockstep. Such accumulators promise that a
// +0 entering or leaving changes nothing (true of running sums that start at +0, which can
// never become -0), so a NaN lane may enter and leave 0 instead of branching.
//
// An input is a span of an array, or a view whose elements are computed from several arrays
// (indexing, shifting by an offset, and the lane loads load_row and load_column of lanes.hpp);
// views have the positional window only.
#include <algorithm>
#include <array>
#include <concepts>
#include <cstddef>
#include <limits>
#include <span>
#include <type_traits>
#include <utility>

#include "veva/frame.hpp"
#include "veva/infinities.hpp"
#include "veva/lane_blocks.hpp"
#include "veva/lane_math.hpp"
#include "veva/lanes.hpp"
#include "veva/skip_nan_window.hpp"
#include "veva/stream_frame.hpp"

namespace veva {

// An accumulator whose result is about the current observation (`of_current = true`: a z-score)
// has none where that observation is NaN, in every window.
template <class Acc>
inline constexpr bool of_current = [] {
    if constexpr (requires { Acc::of_current; }) return bool{Acc::of_current};
    else return false;
}();

// What the one-series positional window keeps between positions: the accumulator, the window's
// NaNs and its infinities (a stream keeps one per instrument: stream_frame.hpp).
template <class Acc>
struct PositionalState {
    Acc acc;
    std::size_t nans = 0;
    Held<infinity_rule<Acc>> held{};
};

// Positional window: the `p` positions ending at i, reaching before s for warm-up; output only
// where input[i] is valid and the window holds no NaN. `resumed`: the state after the
// positions before s (no warm-up), to which the state after e - 1 is given back.
// `r`: a span, or (a stream's time-first ring) a strided view.
template <bool strict, class T, class R, class X, class Acc>
void roll_positional_into(R r, const X& x, Range rg, std::size_t p, Acc start, PositionalState<Acc>* resumed = nullptr) {
    PositionalState<Acc> state = resumed ? *resumed : PositionalState<Acc>{start};
    Acc& acc = state.acc;
    std::size_t& nans = state.nans;
    auto& held = state.held;
    auto enter = [&](T v) {
        if (is_valid(v)) acc.enter(held.enter(v));
        else ++nans;
    };
    auto leave = [&](T v) {
        if (is_valid(v)) acc.leave(held.leave(v));
        else --nans;
    };
    auto value = [&](std::size_t n) { return held.template result<T>([&] { return acc.value(n); }); };
    for (std::size_t j = resumed ? rg.s : warmup_start(rg, p); j < rg.s; ++j) enter(x[j]);

    // Positions below p have nothing leaving and a partial window of i + 1 positions.
    std::size_t i = rg.s;
    for (const std::size_t partial_end = std::min(rg.e, std::max(rg.s, p)); i < partial_end; ++i) {
        enter(x[i]);
        if (nans == 0 && is_valid(x[i]) && (!strict || i + 1 >= p)) r[i] = value(strict ? p : i + 1);
    }
    for (; i < rg.e; ++i) {
        enter(x[i]);
        leave(x[i - p]);
        if (nans == 0 && is_valid(x[i])) r[i] = value(p);
    }
    if (resumed) *resumed = state;
}

template <bool strict, class T, class X, class Acc>
void roll_positional(std::span<T> r, const X& x, Range rg, std::size_t p, Acc start,
                     PositionalState<Acc>* resumed = nullptr) {
    roll_positional_into<strict, T>(r, x, rg, p, start, resumed);
}

// The positional window over a block of equal series in lockstep (tiles of Lanes<T, Bytes>::W
// series, `tiles` of them interleaved for more independent chains): the rules of
// roll_positional, with NaN lanes entering and leaving +0 and masked at output. Every evaluated
// position is written (the block is not pre-filled).
//
// The accumulator reads N inputs at each position: enter(v...) and leave(v...) take one lane
// vector per input, and value takes the count and, if it asks for them, the current inputs
// (value(n, v...)). A position is invalid in a lane when any of its inputs is NaN there (for
// two inputs: the pair is invalid as a whole). `strict` is an argument, not a template parameter:
// it matters in the partial windows only, and the blocks are much of the extension's code.
//
// `observed`: the observed window (Range::min_count = k, the array face's min_periods) instead.
// It is the positional window with its NaNs left out, which is what a NaN lane entering and
// leaving +0 already sums: only the output rule differs. Each lane's count of valid entries
// (the window's positions less its NaNs) goes to value(n) as a vector, and a lane yields where
// that count reaches k (and, for a result about the current value, where that is valid).
template <class A, class... Args, std::size_t... b>
[[gnu::always_inline]] inline std::array<A, sizeof...(b)> make_accumulators(std::index_sequence<b...>,
                                                                             const Args&... args) {
    return {((void)b, A(args...))...};
}

template <class T, std::size_t Bytes, std::size_t tiles, template <class> class Acc, std::size_t N,
          bool observed = false, class P, class... Args>
[[gnu::always_inline]] inline void roll_positional_block(T* r, const std::array<P, N> x, std::size_t stride,
                                                         Range rg, bool strict, std::size_t p, const Args&... args) {
    using L = Lanes<T, Bytes>;
    using V = typename L::V;
    using M = typename L::M;
    constexpr std::size_t W = L::W;
    const V zero{};
    const V nan = zero + NaN<T>;
    auto acc = make_accumulators<Acc<V>>(std::make_index_sequence<tiles>{}, args...);
    M nans[tiles] = {};
    // Infinities (infinities.hpp) are counted where they may be about: at positions one at a time,
    // and in the tiles that hold one or that a window holding one overlaps. The other tiles run the
    // plain steps, which see NaN only.
    LaneHeld<infinity_rule<Acc<V>>, L> held[tiles];
    bool holding = false;  // whether some lane's window holds an infinity
    const std::size_t tile_stride = W * stride;
    constexpr auto inputs = std::make_index_sequence<N>{};
    constexpr std::true_type counting{};
    constexpr std::false_type plain{};

    // The entries at a position as they enter or leave the sums (an infinity as the neutral entry,
    // every input 0 where the position is invalid); returns the lanes where it is invalid.
    auto read = [&](std::size_t b, const V (&v)[N], V (&e)[N], bool entering, auto count) __attribute__((always_inline)) {
        M invalid = v[0] != v[0];
        for (std::size_t q = 1; q < N; ++q) invalid |= v[q] != v[q];
        for (std::size_t q = 0; q < N; ++q) {
            V entry = v[q];
            if constexpr (count) entry = entering ? held[b].enter(entry) : held[b].leave(entry);
            e[q] = L::blend(invalid, zero, entry);
        }
        return invalid;
    };
    auto enter = [&]<std::size_t... q>(std::size_t b, const V (&v)[N], auto count, std::index_sequence<q...>) __attribute__((always_inline)) {
        V e[N];
        const M invalid = read(b, v, e, true, count);
        nans[b] -= invalid;
        acc[b].enter(e[q]...);
        return invalid;
    };
    auto leave = [&]<std::size_t... q>(std::size_t b, const V (&y)[N], auto count, std::index_sequence<q...>) __attribute__((always_inline)) {
        V e[N];
        nans[b] += read(b, y, e, false, count);
        acc[b].leave(e[q]...);
    };
    auto output = [&]<std::size_t... q>(std::size_t b, const V (&v)[N], M entered_invalid, std::size_t n, auto count,
                                        std::index_sequence<q...>) __attribute__((always_inline)) {
        V value;
        if constexpr (observed) {
            const V valid = splat<V>(static_cast<T>(n)) - count_in_lanes<V>(nans[b]);
            value = acc[b].value(valid);
            if constexpr (count) value = held[b].result(value);
            M due = valid >= static_cast<T>(rg.min_count);
            if constexpr (of_current<Acc<V>>) due &= ~entered_invalid;
            return L::blend(due, value, nan);
        }
        if constexpr (requires { acc[b].value(n, v[q]...); }) value = acc[b].value(n, v[q]...);
        else value = acc[b].value(n);
        if constexpr (count) value = held[b].result(value);
        return L::blend((nans[b] == 0) & ~entered_invalid, value, nan);
    };
    auto gather = [&](V (&v)[N], std::size_t b, std::size_t at) __attribute__((always_inline)) {
        for (std::size_t q = 0; q < N; ++q) v[q] = load_column<L>(x[q] + b * tile_stride + at, stride);
    };
    auto still_holding = [&] {
        M any{};
        for (std::size_t b = 0; b < tiles; ++b) any |= held[b].any();
        return any_lane(any);
    };

    for (std::size_t j = warmup_start(rg, p); j < rg.s; ++j)
        for (std::size_t b = 0; b < tiles; ++b) {
            V v[N];
            gather(v, b, j);
            enter(b, v, counting, inputs);
        }

    std::size_t i = rg.s;
    for (const std::size_t partial_end = std::min(rg.e, std::max(rg.s, p)); i < partial_end; ++i) {
        for (std::size_t b = 0; b < tiles; ++b) {
            V v[N];
            gather(v, b, i);
            const M invalid = enter(b, v, counting, inputs);
            const bool due = !strict || i + 1 >= p;
            L::scatter(r + b * tile_stride + i, stride,
                       due ? output(b, v, invalid, strict ? p : i + 1, counting, inputs) : nan);
        }
    }
    holding = still_holding();
    // Steady state, W steps at a time: tiles are transposed in, stepped, transposed out. The
    // entering steps of short windows are kept, transposed, in a ring, where they are found again
    // when they leave; longer windows load and transpose the leaving tile as well.
    constexpr std::size_t ring_steps = 64;
    const bool ringed = p + W <= ring_steps && i + W <= rg.e;
    V ring[ring_steps][tiles][N];
    if (ringed)
        for (std::size_t j = i - p; j < i; ++j)
            for (std::size_t b = 0; b < tiles; ++b) gather(ring[j % ring_steps][b], b, j);
    for (; i + W <= rg.e; i += W) {
        V v[tiles][W][N], y[tiles][W][N], out[tiles][W];
        LargestMagnitude<V> entering;
        for (std::size_t b = 0; b < tiles; ++b) {
            for (std::size_t q = 0; q < N; ++q) {
                V vt[W], yt[W];
                load_tile<L>(x[q] + b * tile_stride + i, stride, vt);
                if (ringed) {
                    for (std::size_t t = 0; t < W; ++t) ring[(i + t) % ring_steps][b][q] = vt[t];
                    for (std::size_t t = 0; t < W; ++t) yt[t] = ring[(i + t - p) % ring_steps][b][q];
                } else {
                    load_tile<L>(x[q] + b * tile_stride + i - p, stride, yt);
                }
                for (std::size_t t = 0; t < W; ++t) {
                    v[b][t][q] = vt[t];
                    y[b][t][q] = yt[t];
                    entering.see(vt[t]);
                }
            }
        }
        auto steps = [&](auto count) __attribute__((always_inline)) {
            for (std::size_t t = 0; t < W; ++t) {
                for (std::size_t b = 0; b < tiles; ++b) {
                    const M invalid = enter(b, v[b][t], count, inputs);
                    leave(b, y[b][t], count, inputs);
                    out[b][t] = output(b, v[b][t], invalid, p, count, inputs);
                }
            }
        };
        if (holding || entering.infinite()) [[unlikely]] {
            steps(counting);
            holding = still_holding();
        } else {
            steps(plain);
        }
        for (std::size_t b = 0; b < tiles; ++b) L::store_tile(r + b * tile_stride + i, stride, out[b]);
    }
    for (; i < rg.e; ++i) {
        for (std::size_t b = 0; b < tiles; ++b) {
            V v[N], y[N];
            gather(v, b, i);
            gather(y, b, i - p);
            const M invalid = enter(b, v, counting, inputs);
            leave(b, y, counting, inputs);
            L::scatter(r + b * tile_stride + i, stride, output(b, v, invalid, p, counting, inputs));
        }
    }
}

// Tiles interleaved per block: two give the processor two independent chains per lane group.
// An accumulator whose several sums keep it busy with one tile declares `lane_tiles = 1`: half
// the vectors live at once, so they stay in registers.
template <template <class> class Acc, class T>
inline constexpr std::size_t block_tiles = [] {
    if constexpr (requires { Acc<T>::lane_tiles; }) return std::size_t{Acc<T>::lane_tiles};
    else return std::size_t{2};
}();

template <template <class> class Acc, class T, std::size_t Bytes>
inline constexpr std::size_t block_series = Lanes<T, Bytes>::W * block_tiles<Acc, T>;

// Valid-value window: the last `p` valid observations of s .. i; or the observed window, when
// the range asks for it (skip_nan_window.hpp). The walk over positions s .. e - 1 from the state
// given (which it leaves after e - 1); roll_valid starts it afresh.
template <bool strict, class T, class Acc>
[[gnu::always_inline]] inline void valid_walk(std::span<T> r, std::span<const T> x, Range rg, Acc& acc,
                                              SkipNanWindow& window, Held<infinity_rule<Acc>>& held) {
    for (std::size_t i = rg.s; i < rg.e; ++i) {
        const auto departed = window.advance(x, i);
        const T v = x[i];
        if (is_valid(v)) acc.enter(held.enter(v));
        for (std::size_t j = departed.from; j < departed.to; ++j)
            if (is_valid(x[j])) acc.leave(held.leave(x[j]));
        if (window.template due<strict>(i, is_valid(v), of_current<Acc>)) {
            const std::size_t n = window.template count<strict>();
            r[i] = held.template result<T>([&] { return acc.value(n); });
        }
    }
}

template <bool strict, class T, class Acc>
void roll_valid(std::span<T> r, std::span<const T> x, Range rg, std::size_t p, Acc acc) {
    SkipNanWindow window(p, rg);
    Held<infinity_rule<Acc>> held;
    valid_walk<strict>(r, x, rg, acc, window, held);
}

// One series in the window the rules select; a view has the positional window only.
template <bool skip_nan, bool strict, class T, class X, class Acc>
void roll_series(std::span<T> r, const X& x, Range rg, std::size_t p, Acc acc) {
    if constexpr (skip_nan && std::is_same_v<X, std::span<const T>>) roll_valid<strict>(r, x, rg, p, acc);
    else roll_positional<strict>(r, x, rg, p, acc);
}

// The first element of an input at `offset`: in an array, or the view moved there.
template <class T>
const T* block_input(std::span<const T> x, std::size_t offset) {
    return x.data() + offset;
}
template <class X>
X block_input(X x, std::size_t offset) {
    return x + offset;
}

template <template <class> class Acc, class T>
concept lane_accumulator = requires { requires Acc<T>::lanes; };

// An accumulator whose value takes one count per lane (the observed window's).
template <template <class> class Acc, class T>
concept counts_per_lane = lane_accumulator<Acc, T> && requires(const Acc<typename Lanes<T, 16>::V>& acc,
                                                               typename Lanes<T, 16>::V n) { acc.value(n); };

// The blocks of run_positional below. They are built once per accumulator, element type and
// input, whatever the window rules and the single series' code: `single` reaches them through a
// function reference.
template <template <class> class Acc, bool observed, class T, class In, std::size_t N, class... Args>
void run_positional_blocks(const Context& ctx, const SeriesSplit& split, std::span<T> r, const std::array<In, N>& x,
                           bool strict, std::size_t p, function_ref<void(std::size_t)> single, const Args&... args) {
    auto range = [&](std::size_t n) { return observed ? observed_range(ctx, n) : eval_range(ctx, n); };
    const Range rg = range(split.length);
    auto block = [&]<std::size_t Bytes>(std::size_t first) __attribute__((always_inline)) {
        std::array<decltype(block_input(x[0], 0)), N> xb;
        for (std::size_t q = 0; q < N; ++q) xb[q] = block_input(x[q], split.offset(first));
        roll_positional_block<T, Bytes, block_tiles<Acc, T>, Acc, N, observed>(r.data() + split.offset(first), xb,
                                                                               split.length, rg, strict, p, args...);
    };
    const bool lanes = with_lane_width<T, LaneWork::RunningSums>([&]<std::size_t Bytes>() {
        for_each_block<Bytes, Prefill::Yes>(split, block_series<Acc, T, Bytes>, r, rg, block, single);
    });
    if (!lanes) for_each_series(split, single);
    if constexpr (observed) undo_before_start(ctx, split, r);
}

// The positional window over every series of N inputs read at the same positions: blocks of
// equal series in lockstep where the accumulator has lanes and the lane width policy
// (lane_blocks.hpp) says they pay, `single(k)` (which fills its series itself) for the others.
// `observed`: the observed window of the context's min_periods, in the same blocks.
template <template <class> class Acc, bool observed = false, class T, class In, std::size_t N, class Single,
          class... Args>
void run_positional(const Context& ctx, const SeriesSplit& split, std::span<T> r, const std::array<In, N>& x,
                    bool strict, std::size_t p, Single& single, const Args&... args) {
    if constexpr (lane_accumulator<Acc, T>)
        run_positional_blocks<Acc, observed>(ctx, split, r, x, strict, p, function_ref<void(std::size_t)>(single),
                                             args...);
    else
        for_each_series(split, single);
}

// The frame of a rolling kernel in the window mode given, whose accumulator Acc<...>(args...)
// starts afresh in every series. In the positional mode, blocks of equal series go in lockstep.
template <template <class> class Acc, bool skip_nan, bool strict, class T, class X, class... Args>
void roll_frame(const Context& ctx, std::span<T> r, X x, std::size_t p, const Args&... args) {
    const SeriesSplit split = split_series(ctx, r.size());
    auto single = [&](std::size_t k) {
        on_series(ctx, split, k, r, [&](std::span<T> rs, Range rg, const X& xs) {
            roll_series<skip_nan, strict>(rs, xs, rg, p, Acc<T>(args...));
        }, x);
    };
    if constexpr (skip_nan) {
        // The observed window (min_periods) is the positional one with its NaNs left out: the
        // same blocks, where the accumulator reads a count per lane.
        if constexpr (!strict && counts_per_lane<Acc, T> && std::is_same_v<X, std::span<const T>>)
            if (ctx.variant.min_periods != 0)
                return run_positional<Acc, true>(ctx, split, r, std::array<X, 1>{x}, false, p, single, args...);
        for_each_series(split, single);
    } else {
        run_positional<Acc>(ctx, split, r, std::array<X, 1>{x}, strict, p, single, args...);
    }
}

// The whole frame for a rolling kernel, in the window mode the flags select.
// A stream's bars (stream_frame.hpp) in the positional window of one input (an array, or a view
// reading its arrays at the same position): the one-series driver resumed per instrument and
// position. The valid-value window has no stream driver.
template <template <class> class Acc, class T, class X, class... Args>
void stream_positional(const Context& ctx, std::span<T> r, const X& x, std::size_t p, const Args&... args) {
    using State = PositionalState<Acc<T>>;
    static_assert(std::is_trivially_copyable_v<State>);
    const SeriesSplit split = split_series(ctx, r.size());
    const bool strict = ctx.strict();
    auto fresh = [&] { return State{Acc<T>(args...)}; };
    if constexpr (std::is_same_v<X, std::span<const T>>) {
        // An array's rings are time-first: an instrument's positions a row apart.
        StreamFrame& frame = *ctx.stream;
        if (!stream_admits(frame, split, sizeof(State), p, true)) return;
        const std::size_t ring = split.length / 2, count = split.count;
        stream_kept<State>(frame, split, fresh, [&](State& state, std::size_t k) {
            const Strided<T> rs{r.data() + k, count};
            const Strided<const T> xs{x.data() + k, count};
            for (std::size_t b = 0; b < frame.bars; ++b) {
                const std::size_t at = frame.place(b, p, ring);
                const Range rg{at, at + 1, 0};
                rs[at] = NaN<T>;  // the driver writes due values only
                if (strict) roll_positional_into<true, T>(rs, xs, rg, p, state.acc, &state);
                else roll_positional_into<false, T>(rs, xs, rg, p, state.acc, &state);
            }
        });
    } else {
        run_stream<State>(*ctx.stream, split, p, fresh, [&](State& state, std::size_t k, std::size_t at) {
            const std::span<T> rs = r.subspan(split.offset(k), split.length);
            const X xs = series_slice(x, split.offset(k), split.length);
            const Range rg{at, at + 1, 0};
            rs[at] = NaN<T>;  // the driver writes due values only
            if (strict) roll_positional<true>(rs, xs, rg, p, state.acc, &state);
            else roll_positional<false>(rs, xs, rg, p, state.acc, &state);
        });
    }
}

// A stream's bars in the observed window (min_periods), which reaches back over the last p
// positions only: the one-series driver resumed per instrument and position, its window's head
// kept as its distance from the next position.
template <template <class> class Acc, class T, class... Args>
void stream_observed(const Context& ctx, std::span<T> r, std::span<const T> x, std::size_t p, const Args&... args) {
    struct State {
        Acc<T> acc;
        SkipNanWindow window;
        Held<infinity_rule<Acc<T>>> held;
        std::size_t behind;
    };
    static_assert(std::is_trivially_copyable_v<State>);
    const std::size_t min_count = ctx.variant.min_periods;
    stream_series<State>(
        ctx, r, p, [&] { return State{Acc<T>(args...), SkipNanWindow(p, Range{0, 0, min_count}), {}, 0}; },
        [&](State& state, std::span<T> rs, std::size_t at, std::span<const T> xs) {
            state.window.renumber(at, state.behind);
            rs[at] = NaN<T>;  // the driver writes due values only
            valid_walk<false>(rs, xs, Range{at, at + 1, min_count}, state.acc, state.window, state.held);
            state.behind = state.window.behind(at + 1);
        },
        x);
}

template <template <class> class Acc, class T, class X, class... Args>
void run_rolling(const Context& ctx, std::span<T> r, X x, std::size_t p, const Args&... args) {
    if (ctx.stream && !ctx.skip_nan()) return stream_positional<Acc>(ctx, r, x, p, args...);
    if constexpr (std::is_same_v<X, std::span<const T>>)
        if (ctx.stream && ctx.variant.min_periods != 0) return stream_observed<Acc>(ctx, r, x, p, args...);
    with_window_mode(ctx, [&]<bool skip_nan, bool strict>() {
        roll_frame<Acc, skip_nan, strict>(ctx, r, x, p, args...);
    });
}

}  // namespace veva
