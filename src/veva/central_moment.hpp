#pragma once
// The rolling k-th central moment: only the mean is running, the deviations are recomputed
// from the window at every output.
#include <algorithm>
#include <cmath>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <span>

#include "veva/frame.hpp"
#include "veva/infinities.hpp"
#include "veva/stream_frame.hpp"
#include "veva/walk.hpp"

namespace veva {

// Beyond this many multiplications a power that has not yet settled (its base is within about
// 1% of ±1) is finished by squaring, so that a huge k costs bounded time.
inline constexpr std::uint64_t repeated_power_limit = std::uint64_t{1} << 16;

template <class T>
T power_by_squaring(T base, std::uint64_t k) {
    T result = 1;
    while (k > 0) {
        if (k & 1) result = result * base;
        base = base * base;
        k >>= 1;
    }
    return result;
}

// d^k as repeated multiplication: d, d·d, d·(d·d), ... (k - 1 multiplications; d itself for k
// of 0 or 1). Once a product keeps the magnitude of the previous one (0, infinity, NaN, |d| = 1,
// or a rounding fixed point) every later product keeps it too, and only the sign still turns.
template <class T>
T repeated_power(T d, std::uint64_t k) {
    T term = d;
    if (k <= 64) {  // short enough to just multiply
        for (std::uint64_t m = 1; m < k; ++m) term = d * term;
        return term;
    }
    for (std::uint64_t left = k - 1, done = 0; left > 0; --left, ++done) {
        const T next = d * term;
        if (!is_valid(next)) return next;
        if (std::fabs(next) == std::fabs(term)) {
            const bool flips_again = std::signbit(d) && (left - 1) % 2 == 1;
            return flips_again ? -next : next;
        }
        if (done == repeated_power_limit) return next * power_by_squaring(d, left - 1);
        term = next;
    }
    return term;
}

// Population k-th central moment of the valid values at positions from..i, whose sum is `sum`.
template <class T>
T central_moment(std::span<const T> xs, std::size_t from, std::size_t i, T sum, std::size_t n, std::uint64_t k) {
    if (k == 0) return 1;  // the zeroth moment: every deviation to the power 0
    const T count = static_cast<T>(n);
    const T mean = sum / count;
    T total = 0;
    for (std::size_t j = from; j <= i; ++j)
        if (is_valid(xs[j])) total += repeated_power(xs[j] - mean, k);
    return total / count;
}

// The same about an accurate mean (the accurate sums): deviations from the current value c
// (exact where the values lie within a factor two of it) give the mean's offset from c, and the
// deviations from the mean are taken from those, so they keep the digits the level would cost.
// (The observed window gives results at a NaN too: there the newest valid value is the anchor.)
template <class T>
T central_moment_anchored(std::span<const T> xs, std::size_t from, std::size_t i, std::size_t n, std::uint64_t k) {
    if (k == 0) return 1;
    const T count = static_cast<T>(n);
    std::size_t newest = i;
    while (newest > from && !is_valid(xs[newest])) --newest;
    const T anchor = xs[newest];
    T offset = 0;
    for (std::size_t j = from; j <= i; ++j)
        if (is_valid(xs[j])) offset += xs[j] - anchor;
    offset /= count;
    T total = 0;
    for (std::size_t j = from; j <= i; ++j)
        if (is_valid(xs[j])) total += repeated_power((xs[j] - anchor) - offset, k);
    return total / count;
}

// The same over a window without NaN (a positional window where a result is due). The order of
// the terms is free in the accurate mode: both passes run four interleaved partial sums, whose
// chains of additions overlap.
template <class T>
T central_moment_anchored_nan_free(std::span<const T> xs, std::size_t from, std::size_t i, std::uint64_t k) {
    constexpr std::size_t ways = 4;
    const std::size_t n = i + 1 - from;
    if (k == 0 || k > 64) return central_moment_anchored(xs, from, i, n, k);  // long powers: repeated_power's care
    const T count = static_cast<T>(n);
    const T anchor = xs[i];
    const std::size_t body = from + n / ways * ways;  // from .. body - 1 in steps of four
    auto total = [](const T (&part)[ways]) { return (part[0] + part[1]) + (part[2] + part[3]); };
    T part[ways] = {};
    for (std::size_t j = from; j < body; j += ways)
        for (std::size_t q = 0; q < ways; ++q) part[q] += xs[j + q] - anchor;
    for (std::size_t j = body; j <= i; ++j) part[0] += xs[j] - anchor;
    const T offset = total(part) / count;
    T powers[ways] = {};
    for (std::size_t j = from; j < body; j += ways) {
        T d[ways], term[ways];
        for (std::size_t q = 0; q < ways; ++q) term[q] = d[q] = (xs[j + q] - anchor) - offset;
        for (std::uint64_t m = 1; m < k; ++m)  // d^k as repeated_power forms it, four at a time
            for (std::size_t q = 0; q < ways; ++q) term[q] = d[q] * term[q];
        for (std::size_t q = 0; q < ways; ++q) powers[q] += term[q];
    }
    for (std::size_t j = body; j <= i; ++j) powers[0] += repeated_power((xs[j] - anchor) - offset, k);
    return total(powers) / count;
}

// What the positional window keeps between positions: the running sum, the window's NaNs and
// its infinities (a window holding an infinity has no moment). A stream keeps one per
// instrument (stream_frame.hpp).
template <class T>
struct MomentState {
    T sum = 0;  // only the mean is running; the deviations are recomputed at every output
    std::size_t nans = 0;
    Held<InfinityRule::Nan> held{};
};

// The positional window, complete windows only (whatever the strict flag says). `resumed`: the
// state after the positions before s (no warm-up), to which the state after e - 1 is given back.
template <class T>
void moment_positional(const Context& ctx, std::span<T> rs, std::span<const T> xs, Range rg, std::size_t periods,
                       std::uint64_t k, MomentState<T>* resumed = nullptr) {
    MomentState<T> state = resumed ? *resumed : MomentState<T>{};
    T& sum = state.sum;
    std::size_t& nans = state.nans;
    auto& held = state.held;
    walk_positional(
        rg, periods, [&](std::size_t j) { is_valid(xs[j]) ? void(sum += held.enter(xs[j])) : void(++nans); },
        [&](std::size_t j) { is_valid(xs[j]) ? void(sum -= held.leave(xs[j])) : void(--nans); },
        [&](std::size_t i) {
            if (nans == 0 && !held.any() && i + 1 >= periods)
                rs[i] = ctx.variant.stable_sums ? central_moment_anchored_nan_free(xs, i + 1 - periods, i, k)
                                                : central_moment(xs, i + 1 - periods, i, sum, periods, k);
        },
        resumed != nullptr);
    if (resumed) *resumed = state;
}

template <std::floating_point T>
Status ta_moment(const Context& ctx, std::span<T> r, std::span<const T> input, std::size_t periods,
                 std::uint64_t k) {
    constexpr std::size_t min_n = 2;
    if (auto err = check_lengths(r, input)) return err;
    if (ctx.stream && !ctx.skip_nan() && periods >= min_n) {
        // A stream's bars: the positional walk resumed per instrument and position.
        stream_series<MomentState<T>>(ctx, r, periods, [] { return MomentState<T>{}; },
                                      [&](MomentState<T>& state, std::span<T> rs, std::size_t at, std::span<const T> xs) {
                                          rs[at] = NaN<T>;  // the walk writes due values only
                                          moment_positional(ctx, rs, xs, Range{at, at + 1, 0}, periods, k, &state);
                                      }, input);
        return {};
    }
    const bool strict = ctx.strict();
    auto moment_at = [&](std::span<const T> xs, std::size_t from, std::size_t i, T sum, std::size_t n) {
        return ctx.variant.stable_sums ? central_moment_anchored(xs, from, i, n, k) : central_moment(xs, from, i, sum, n, k);
    };
    run_series(ctx, r, [&](std::span<T> rs, Range rg, std::span<const T> xs) {
        T sum = 0;  // only the mean is running; the deviations are recomputed at every output
        Held<InfinityRule::Nan> held;  // a window holding an infinity has no moment
        auto enter_valid = [&](std::size_t j) { sum += held.enter(xs[j]); };
        auto leave_valid = [&](std::size_t j) { sum -= held.leave(xs[j]); };
        if (ctx.skip_nan()) {
            walk_valid(xs, rg, periods, enter_valid, leave_valid, [&](std::size_t i, const SkipNanWindow& w) {
                if (held.any()) return;
                const std::size_t n = strict ? periods : w.valid_count();
                if (n >= min_n && w.due<false>(i, is_valid(xs[i])) && (!strict || w.is_full(i))) rs[i] = moment_at(xs, w.head(), i, sum, n);
            });
            return;
        }
        if (periods >= min_n) moment_positional(ctx, rs, xs, rg, periods, k);
    }, input);
    return {};
}

}  // namespace veva
