#pragma once
// Windows over two series taken at the same positions. At position j the inputs form the pair
// (a[j], b[j]); a pair is valid when neither element is NaN, and a pair with one NaN is invalid
// as a whole: it enters no sum, and in a positional window it counts as one NaN. An infinite
// element of a valid pair enters as 0, and a window holding one has no value (infinities.hpp).
//
// A pair accumulator provides
//     void enter(T a, T b);                          // a valid pair joins the window
//     void leave(T a, T b);                          // a valid pair leaves the window
//     T value(std::size_t n, T a_i, T b_i) const;    // result for n pairs, given the current pair
// Pairs enter before the departed ones leave, in increasing position order, so the running sums
// follow one fixed order of floating-point operations (the same rule as the single-value
// driver in rolling.hpp). The drivers take the accumulator by value: a local of theirs stays in
// registers, where one the result writes might alias would be kept in memory.
//
// An accumulator template whose Acc<V> declares `lanes` also works on vectors of lanes: in the
// positional window, blocks of equal series then run in lockstep on the rolling driver's block
// loop (rolling.hpp), where an invalid pair enters and leaves as (+0, +0).
#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <span>
#include <type_traits>

#include "veva/frame.hpp"
#include "veva/infinities.hpp"
#include "veva/rolling.hpp"
#include "veva/skip_nan_window.hpp"
#include "veva/stream_frame.hpp"

namespace veva {

template <class T>
struct Pairs {
    std::span<const T> a;
    std::span<const T> b;

    // One unordered comparison tells whether either element is NaN.
    bool valid(std::size_t j) const { return !std::isunordered(a[j], b[j]); }
};

// out[k] = snapshot[k].value(n, a[k], b[k]) for a block of positions; an accumulator whose
// formula is worth vectorizing provides its own static values() doing the same.
template <class Acc, class T>
void block_values(const Acc* snapshot, std::size_t m, std::size_t n, const T* a, const T* b, T* out) {
    if constexpr (requires { Acc::values(snapshot, m, n, a, b, out); }) {
        Acc::values(snapshot, m, n, a, b, out);
    } else {
        for (std::size_t k = 0; k < m; ++k) out[k] = snapshot[k].value(n, a[k], b[k]);
    }
}

// What the positional window of pairs keeps between positions: the accumulator, the window's
// invalid pairs and its infinities (a window with an infinite element has no pair statistic).
// A stream keeps one per instrument (stream_frame.hpp).
template <class Acc>
struct PairsState {
    Acc acc;
    std::size_t invalid = 0;
    Held<InfinityRule::Nan> held{};
};

// Positional window: the p positions ending at i, reaching before s for warm-up. Output only
// where the window holds no invalid pair (so pair i is valid). Not strict: partial windows near
// the start of the series give n = i + 1; strict: only from i = p - 1 on, with n = p.
// `resumed`: the state after the positions before s (no warm-up), to which the state after
// e - 1 is given back.
template <bool strict, class T, class Acc>
void roll_pairs_positional(std::span<T> r, Pairs<T> in, Range rg, std::size_t p, Acc start,
                           PairsState<Acc>* resumed = nullptr) {
    PairsState<Acc> state = resumed ? *resumed : PairsState<Acc>{start};
    Acc& acc = state.acc;
    std::size_t& invalid = state.invalid;
    auto& held = state.held;
    auto enter = [&](std::size_t j) {
        if (in.valid(j)) acc.enter(held.enter(in.a[j]), held.enter(in.b[j]));
        else ++invalid;
    };
    auto leave = [&](std::size_t j) {
        if (in.valid(j)) acc.leave(held.leave(in.a[j]), held.leave(in.b[j]));
        else --invalid;
    };
    for (std::size_t j = resumed ? rg.s : warmup_start(rg, p); j < rg.s; ++j) enter(j);

    // Positions below p have nothing leaving and a partial window of i + 1 positions.
    std::size_t i = rg.s;
    for (const std::size_t partial_end = std::min(rg.e, std::max(rg.s, p)); i < partial_end; ++i) {
        enter(i);
        if (invalid == 0 && !held.any() && (!strict || i + 1 >= p))
            r[i] = acc.value(strict ? p : i + 1, in.a[i], in.b[i]);
    }
    // Full windows. The sums move serially, but the results of neighbouring positions do not
    // depend on each other: they are evaluated a block at a time from snapshots of the sums, so
    // that their divisions and square roots overlap and vectorize. Positions without output get
    // NaN, which they already hold.
    constexpr std::size_t block = 64;
    Acc snapshot[block];
    bool complete[block];
    while (i < rg.e) {
        const std::size_t m = std::min(block, rg.e - i);
        for (std::size_t k = 0; k < m; ++k) {
            enter(i + k);
            leave(i + k - p);
            snapshot[k] = acc;
            complete[k] = invalid == 0 && !held.any();
        }
        T values[block];
        block_values(snapshot, m, p, &in.a[i], &in.b[i], values);
        for (std::size_t k = 0; k < m; ++k) r[i + k] = complete[k] ? values[k] : NaN<T>;
        i += m;
    }
    if (resumed) *resumed = state;
}

// Valid-pair window: the last p valid pairs of s .. i (the valid-value window whose valid
// observations are the valid pairs), or the observed window of pairs when the range asks for it. Output only where pair i is valid; strict: only where the
// last p positions up to i all hold valid pairs inside [s, i], with n = p. The walk over
// positions s .. e - 1 from the state given (which it leaves after e - 1); roll_pairs_valid
// starts it afresh.
template <bool strict, class T, class Acc>
[[gnu::always_inline]] inline void pairs_valid_walk(std::span<T> r, Pairs<T> in, Range rg, Acc& acc,
                                                    SkipNanWindow& window, Held<InfinityRule::Nan>& held) {
    const auto valid_at = [in](std::size_t j) { return in.valid(j); };
    for (std::size_t i = rg.s; i < rg.e; ++i) {
        const auto departed = window.advance_where(valid_at, i);
        const bool valid = in.valid(i);
        if (valid) acc.enter(held.enter(in.a[i]), held.enter(in.b[i]));
        for (std::size_t j = departed.from; j < departed.to; ++j)
            if (in.valid(j)) acc.leave(held.leave(in.a[j]), held.leave(in.b[j]));
        if (!held.any() && window.template due<strict>(i, valid, of_current<Acc>))
            r[i] = acc.value(window.template count<strict>(), in.a[i], in.b[i]);
    }
}

template <bool strict, class T, class Acc>
void roll_pairs_valid(std::span<T> r, Pairs<T> in, Range rg, std::size_t p, Acc acc) {
    SkipNanWindow window(p, rg);
    Held<InfinityRule::Nan> held;
    pairs_valid_walk<strict>(r, in, rg, acc, window, held);
}

// What the observed window of pairs keeps between a stream's positions; `behind`: its head's
// distance from the next position.
template <class Acc>
struct PairsValidState {
    Acc acc;
    SkipNanWindow window;
    Held<InfinityRule::Nan> held{};
    std::size_t behind = 0;
};

// A stream's bars in the observed window of pairs (min_periods), which reaches back over the last
// p positions only: the one-series driver resumed per instrument and position.
template <template <class> class Acc, class T>
void stream_pairs_observed(const Context& ctx, std::span<T> r, std::span<const T> a, std::span<const T> b,
                           std::size_t p) {
    using State = PairsValidState<Acc<T>>;
    static_assert(std::is_trivially_copyable_v<State>);
    const std::size_t min_count = ctx.variant.min_periods;
    stream_series<State>(
        ctx, r, p, [&] { return State{Acc<T>{}, SkipNanWindow(p, Range{0, 0, min_count})}; },
        [&](State& state, std::span<T> rs, std::size_t at, std::span<const T> as, std::span<const T> bs) {
            state.window.renumber(at, state.behind);
            rs[at] = NaN<T>;  // the driver writes due values only
            pairs_valid_walk<false>(rs, Pairs<T>{as, bs}, Range{at, at + 1, min_count}, state.acc, state.window,
                                    state.held);
            state.behind = state.window.behind(at + 1);
        },
        a, b);
}

// The positional window over every series of a pair of inputs. Accumulators with lanes
// (Acc<V> for a vector of lanes too, see rolling.hpp) run blocks of equal series in lockstep;
// the other series, or all of them, run one at a time.
template <template <class> class Acc, bool strict, class T>
void run_pairs_positional(const Context& ctx, std::span<T> r, std::span<const T> a, std::span<const T> b,
                          std::size_t p) {
    if (ctx.stream) {
        // A stream's bars: the one-series driver resumed per instrument and position.
        using State = PairsState<Acc<T>>;
        static_assert(std::is_trivially_copyable_v<State>);
        stream_series<State>(ctx, r, p, [] { return State{Acc<T>{}}; },
                             [&](State& state, std::span<T> rs, std::size_t at, std::span<const T> as,
                                 std::span<const T> bs) {
                                 rs[at] = NaN<T>;  // the driver writes due values only
                                 roll_pairs_positional<strict>(rs, Pairs<T>{as, bs}, Range{at, at + 1, 0}, p,
                                                               state.acc, &state);
                             }, a, b);
        return;
    }
    const SeriesSplit split = split_series(ctx, r.size());
    auto single = [&](std::size_t k) {
        on_series(ctx, split, k, r, [&](std::span<T> rs, Range rg, std::span<const T> as, std::span<const T> bs) {
            roll_pairs_positional<strict>(rs, Pairs<T>{as, bs}, rg, p, Acc<T>{});
        }, a, b);
    };
    run_positional<Acc>(ctx, split, r, std::array<std::span<const T>, 2>{a, b}, strict, p, single);
}

}  // namespace veva
