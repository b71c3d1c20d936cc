#pragma once
// Linearly weighted averages: lwma over the trailing window (equal series in lockstep lanes in
// the positional mode), and the weighted delay over the values before the current position.
#include <algorithm>
#include <concepts>
#include <cstddef>
#include <span>
#include <vector>

#include "veva/frame.hpp"
#include "veva/infinities.hpp"
#include "veva/lane_math.hpp"
#include "veva/lockstep.hpp"
#include "veva/recurrence.hpp"
#include "veva/slope.hpp"
#include "veva/stream_frame.hpp"
#include "veva/triangular.hpp"
#include "veva/walk.hpp"

namespace veva {

// Linearly weighted moving average: weight p on the newest value down to 1 on the oldest. The
// weighted sum S and plain sum T run: every step S = (S + p·x) - T lowers the weight of every
// older value by one, and the value that reaches weight 0 leaves T.
template <class T>
struct LinearWeights {
    T newest_weight;  // p
    T divisor;        // p(p+1)/2

    explicit LinearWeights(std::size_t p) : newest_weight(static_cast<T>(p)), divisor(static_cast<T>(triangular(p))) {}
};

// What the positional mode keeps between positions (a stream keeps one per instrument).
template <class T>
struct LwmaState {
    T weighted = 0, plain = 0;
    std::size_t nans = 0;
    Held<InfinityRule::Sum> held{};
};

// Positional mode, one series: weights by position, so a NaN position ages the window too.
// Complete windows only, whatever the strict flag says. `resumed`: the state after the
// positions before s (no warm-up), to which the state after e - 1 is given back.
template <class T>
void lwma_positional(std::span<T> rs, std::span<const T> xs, Range rg, std::size_t p, LinearWeights<T> w,
                     LwmaState<T>* resumed = nullptr) {
    LwmaState<T> state = resumed ? *resumed : LwmaState<T>{};
    T &weighted = state.weighted, &plain = state.plain;
    std::size_t& nans = state.nans;
    auto& held = state.held;
    walk_positional(
        rg, p,
        [&](std::size_t j) {
            if (is_valid(xs[j])) {
                const T v = held.enter(xs[j]);
                weighted = (weighted + w.newest_weight * v) - plain;
                plain = plain + v;
            } else {
                weighted = weighted - plain;
                ++nans;
            }
        },
        [&](std::size_t j) {
            if (is_valid(xs[j])) plain = plain - held.leave(xs[j]);
            else --nans;
        },
        [&](std::size_t i) {
            if (nans == 0 && i + 1 >= p) rs[i] = held.template result<T>([&] { return weighted / w.divisor; });
        },
        resumed != nullptr);
    if (resumed) *resumed = state;
}

// Positional mode over a block of full-length series in lockstep (the frame fills the positions
// outside the range). A NaN lane enters and leaves
// +0: S = (S + p·0) - T is the ageing step of a NaN position, and T ± 0 leaves T (the sums
// start at +0 and never turn to -0). NaN lanes are masked until the NaN has left.
template <class T, std::size_t Bytes>
[[gnu::always_inline]] inline void lwma_block(T* r, const T* x, std::size_t length, Range rg, std::size_t p,
                                              LinearWeights<T> w) {
    using L = Lanes<T, Bytes>;
    using V = typename L::V;
    using M = typename L::M;
    const V zero{}, nan = splat<V>(NaN<T>);
    V weighted[lockstep_tiles] = {}, plain[lockstep_tiles] = {};
    M nans[lockstep_tiles] = {};
    LaneHeld<InfinityRule::Sum, L> held[lockstep_tiles];  // infinities.hpp
    auto stepper = [&](auto counting) {
        return [&, counting](std::size_t b, std::size_t i, V v, V y) __attribute__((always_inline)) {
            if constexpr (counting) {
                v = held[b].enter(v);
                y = held[b].leave(y);
            }
            const M entering_nan = v != v, leaving_nan = y != y;
            v = L::blend(entering_nan, zero, v);
            weighted[b] = (weighted[b] + w.newest_weight * v) - plain[b];
            plain[b] = plain[b] + v;
            plain[b] = plain[b] - L::blend(leaving_nan, zero, y);
            nans[b] = nans[b] - entering_nan + leaving_nan;
            V value = weighted[b] / w.divisor;
            if constexpr (counting) value = held[b].result(value);
            return i + 1 >= p ? L::blend(nans[b] == 0, value, nan) : nan;
        };
    };
    auto step = stepper(std::false_type{});
    struct Guard {
        decltype(stepper(std::true_type{})) step;
        const LaneHeld<InfinityRule::Sum, L>* held;
        [[gnu::always_inline]] V operator()(std::size_t b, std::size_t i, V v, V y) { return step(b, i, v, y); }
        [[gnu::always_inline]] bool holding() const {
            M any{};
            for (std::size_t b = 0; b < lockstep_tiles; ++b) any |= held[b].any();
            return any_lane(any);
        }
    } guard{stepper(std::true_type{}), held};
    lockstep_walk<T, Bytes, false, false>(r, x, length, warmup_start(rg, p), rg.s, 0, step, &guard);  // warm-up
    lockstep_walk<T, Bytes, true, true>(r, x, length, rg.s, rg.e, p, step, &guard);
}

// Valid-value mode, one series: weights by rank among the valid observations; only a window
// holding p of them outputs.
template <class T>
void lwma_valid(const Context& ctx, std::span<T> rs, std::span<const T> xs, Range rg, std::size_t p,
                LinearWeights<T> w) {
    T weighted = 0, plain = 0;
    Held<InfinityRule::Sum> held;
    walk_valid(
        xs, rg, p,
        [&](std::size_t i) {
            const T v = held.enter(xs[i]);
            weighted = (weighted + w.newest_weight * v) - plain;
            plain = plain + v;
        },
        [&](std::size_t j) { plain = plain - held.leave(xs[j]); },
        [&](std::size_t i, const SkipNanWindow& window) {
            if (is_valid(xs[i]) && window.valid_count() == p && (!ctx.strict() || window.is_full(i)))
                rs[i] = held.template result<T>([&] { return weighted / w.divisor; });
        });
}

// The observed window (Range::min_count = k, the array face's min_periods) of the p positions
// ending `lag` positions before i (lwma: 0; weighted_delay: 1, the values before i): its m valid
// values ranked 1 .. m from the oldest, the gaps closed, as lwma over those values alone:
// Σ rank·v / (m(m+1)/2), once m >= k (where x[i] is NaN too). The ranked sum S = Σ rank·v and
// the plain sum P run: the oldest value leaving lowers every rank by one (S - P, its own to 0),
// a value entering takes rank m + 1.
template <class T>
void lwma_observed(std::span<T> rs, std::span<const T> xs, Range rg, std::size_t p, std::size_t lag) {
    auto valid_at = [&](std::size_t j) { return j >= lag && is_valid(xs[j - lag]); };
    SkipNanWindow window(p, rg);
    T ranked = 0, plain = 0;
    std::size_t m = 0;
    Held<InfinityRule::Sum> held;
    for (std::size_t i = rg.s; i < rg.e; ++i) {
        const auto departed = window.advance_where(valid_at, i);
        for (std::size_t j = departed.from; j < departed.to; ++j) {
            if (!valid_at(j)) continue;
            ranked = ranked - plain;
            plain = plain - held.leave(xs[j - lag]);
            --m;
        }
        if (valid_at(i)) {
            const T v = held.enter(xs[i - lag]);
            ++m;
            ranked = ranked + static_cast<T>(m) * v;
            plain = plain + v;
        }
        if (window.template due<false>(i, valid_at(i)))
            rs[i] = held.template result<T>([&] { return ranked / static_cast<T>(triangular(m)); });
    }
}

template <std::floating_point T>
Status ta_lwma(const Context& ctx, std::span<T> r, std::span<const T> input, std::size_t periods);

// The array face's nans="zero": a NaN of the positional window counts as 0 (with its weight), the
// result is NaN only where the window holds no valid value. The plain lwma of the input with NaN
// as 0, then NaN where the window of max(0, t - p + 1) .. t is all NaN.
template <std::floating_point T>
Status lwma_nan_as_zero(const Context& ctx, std::span<T> r, std::span<const T> input, std::size_t p) {
    std::vector<T> zeroed(input.size());
    for (std::size_t i = 0; i < input.size(); ++i) zeroed[i] = is_valid(input[i]) ? input[i] : T(0);
    Context plain = ctx;
    plain.variant.nans = Nans::propagate;
    plain.stream = nullptr;  // not streamed: the zeroed copy is the call's own
    if (auto err = ta_lwma(plain, r, std::span<const T>(zeroed), p)) return err;
    run_series<Prefill::No>(
        ctx, r,
        [p](std::span<T> rs, Range rg, std::span<const T> xs) {
            const std::size_t from = rg.s - std::min(rg.s, p - 1);  // the window of s
            std::size_t valid = 0;
            for (std::size_t j = from; j < rg.s; ++j) valid += is_valid(xs[j]);
            for (std::size_t i = rg.s; i < rg.e; ++i) {
                valid += is_valid(xs[i]);
                if (i >= from + p) valid -= is_valid(xs[i - p]);
                if (valid == 0) rs[i] = NaN<T>;
            }
        },
        input);
    return {};
}

template <std::floating_point T>
Status ta_lwma(const Context& ctx, std::span<T> r, std::span<const T> input, std::size_t periods) {
    if (auto err = check_lengths(r, input)) return err;
    if (ctx.variant.min_periods != 0) {
        if (ctx.variant.nans == Nans::zero)
            return Error::invalid_parameter("nans=\"zero\" counts a NaN as 0 with its weight and min_periods leaves it "
                                            "out: they cannot be combined");
        run_series(ctx, r, [&](std::span<T> rs, Range rg, std::span<const T> xs) {
            lwma_observed(rs, xs, rg, periods, 0);
        }, input);
        return {};
    }
    if (ctx.variant.nans == Nans::zero && !ctx.skip_nan() && periods > 0)
        return lwma_nan_as_zero(ctx, r, input, periods);
    if (periods == 1) {
        // A window of one is the input itself.
        if (ctx.stream) run_recurrence(ctx, r, NothingKept{}, [](NothingKept&, T v) { return v; }, input);
        else std::copy(input.begin(), input.end(), r.begin());
        return {};
    }
    const std::size_t p = periods;
    if (p > 0 && ctx.variant.stable_sums) {
        time_reg_anchored<LwmaFormula>(ctx, r, input, p);
        return {};
    }
    const LinearWeights<T> weights(p);
    if (ctx.stream && p > 0 && !ctx.skip_nan()) {
        // A stream's bars: the one-series driver resumed per instrument and position.
        stream_series<LwmaState<T>>(ctx, r, p, [] { return LwmaState<T>{}; },
                                    [&](LwmaState<T>& state, std::span<T> rs, std::size_t at, std::span<const T> xs) {
                                        rs[at] = NaN<T>;  // the driver writes due values only
                                        lwma_positional(rs, xs, Range{at, at + 1, 0}, p, weights, &state);
                                    }, input);
        return {};
    }
    if (p == 0 || ctx.skip_nan()) {
        run_series(ctx, r, [&](std::span<T> rs, Range rg, std::span<const T> xs) {
            if (p > 0) lwma_valid(ctx, rs, xs, rg, p, weights);
        }, input);
        return {};
    }
    const SeriesSplit split = split_series(ctx, r.size());
    auto single = [&](std::size_t k) {
        on_series(ctx, split, k, r, [&](std::span<T> rs, Range rg, std::span<const T> xs) {
            lwma_positional(rs, xs, rg, p, weights);
        }, input);
    };
    const Range rg = eval_range(ctx, split.length);
    auto block = [&]<std::size_t Bytes>(std::size_t first) __attribute__((always_inline)) {
        lwma_block<T, Bytes>(r.data() + split.offset(first), input.data() + split.offset(first), split.length, rg, p,
                             weights);
    };
    run_lockstep<Prefill::Yes>(split, r, rg, block, single);
    return {};
}

// weighted_delay at i >= periods: weight p on i - 1 down to weight 1 on i - p; NaN where one of
// them is.
template <class T>
T weighted_delay_at(std::span<const T> xs, std::size_t i, std::size_t periods, T divisor) {
    T sum = 0;
    std::size_t j = 1;
    for (; j <= periods && is_valid(xs[i - j]); ++j) sum = sum + xs[i - j] * static_cast<T>(periods - j + 1);
    return j > periods ? sum / divisor : NaN<T>;
}

template <std::floating_point T>
Status ta_weighted_delay(const Context& ctx, std::span<T> r, std::span<const T> input, std::size_t periods) {
    if (auto err = check_lengths(r, input)) return err;
    const T divisor = static_cast<T>(triangular(periods));
    if (ctx.stream && ctx.variant.min_periods == 0) {
        const std::size_t window = periods + (periods < static_cast<std::size_t>(-1));  // and the bar itself
        stream_series<NothingKept>(ctx, r, window, [] { return NothingKept{}; },
                                   [&](NothingKept&, std::span<T> rs, std::size_t at, std::span<const T> xs) {
                                       // A bar below the window's length sits at its own position.
                                       rs[at] = periods > 0 && at >= periods ? weighted_delay_at(xs, at, periods, divisor)
                                                                             : NaN<T>;
                                   }, input);
        return {};
    }
    if (periods == 0) {
        // Nothing before the current position can be weighted: NaN everywhere, before any split.
        std::fill(r.begin(), r.end(), NaN<T>);
        return {};
    }
    run_series(ctx, r, [&](std::span<T> rs, Range rg, std::span<const T> xs) {
        if (rg.min_count != 0) return lwma_observed(rs, xs, rg, periods, 1);  // the lwma of the values before
        for (std::size_t i = std::max(rg.s, periods); i < rg.e; ++i) rs[i] = weighted_delay_at(xs, i, periods, divisor);
    }, input);
    return {};
}

}  // namespace veva
