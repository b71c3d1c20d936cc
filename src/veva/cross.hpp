#pragma once
// Crossing signals: a boolean series, true where series `a` reaches series `b` from below
// (cross, longcross) or from above (rcross, rlongcross). The downward kernels are the upward
// ones with `a` and `b` exchanged: a > b is b < a and a <= b is b >= a, NaNs included.
#include <algorithm>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <span>

#include "veva/frame.hpp"
#include "veva/range_fill.hpp"

namespace veva {

namespace detail {

template <class T>
bool valid_pair(T a, T b) {
    return is_valid(a) && is_valid(b);
}

// The frame of the signal kernels: the result is false, not NaN, wherever no signal is written.
// The bodies write every position of the evaluation range themselves (false or true), so only
// the positions outside it are filled.
template <std::floating_point T, class Body>
void run_signal_series(const Context& ctx, std::span<boolean> r, std::span<const T> a, std::span<const T> b,
                       Body&& body) {
    run_series<Prefill::No>(
        ctx, r,
        [&](std::span<boolean> rs, Range rg, std::span<const T> as, std::span<const T> bs) {
            fill_outside(rs, rg.s, rg.e, boolean{0});
            body(rs, rg, as, bs);
        },
        a, b);
}

// Signal where a[i] >= b[i] after a < b at the previous position, or at the previous valid
// pair of the range when NaNs are skipped.
template <std::floating_point T>
void cross_up(const Context& ctx, std::span<boolean> r, std::span<const T> a, std::span<const T> b) {
    if (ctx.skip_nan()) {
        run_signal_series(ctx, r, a, b, [](std::span<boolean> rs, Range rg, std::span<const T> as, std::span<const T> bs) {
            enum class Previous { None, Below, NotBelow } previous = Previous::None;
            for (std::size_t i = rg.s; i < rg.e; ++i) {
                if (!valid_pair(as[i], bs[i])) {  // skipped: no signal, the state stays
                    rs[i] = 0;
                    continue;
                }
                const bool below = as[i] < bs[i];
                rs[i] = previous == Previous::Below && !below;
                previous = below ? Previous::Below : Previous::NotBelow;
            }
        });
    } else {
        // Comparisons with NaN are false, so a NaN at i or i - 1 suppresses the signal.
        run_signal_series(ctx, r, a, b, [](std::span<boolean> rs, Range rg, std::span<const T> as, std::span<const T> bs) {
            if (rg.s == 0 && rg.e > 0) rs[0] = 0;  // position 0 has nothing to cross from
            for (std::size_t i = std::max<std::size_t>(rg.s, 1); i < rg.e; ++i)
                rs[i] = (as[i] >= bs[i]) & (bs[i - 1] > as[i - 1]);
        });
    }
}

// Signal where a[i] >= b[i] ends a run of at least n pairs with a < b.
template <std::floating_point T>
void long_cross_up(const Context& ctx, std::span<boolean> r, std::span<const T> a, std::span<const T> b,
                   std::uint64_t n) {
    const bool skip_nan = ctx.skip_nan();
    run_signal_series(ctx, r, a, b, [=](std::span<boolean> rs, Range rg, std::span<const T> as, std::span<const T> bs) {
        std::uint64_t run = 0;
        // Moves the run over position i; true where a >= b ends a long enough run. A pair with
        // a NaN breaks the run, or is passed over when NaNs are skipped.
        auto step = [&](std::size_t i) {
            if (!valid_pair(as[i], bs[i])) {
                if (!skip_nan) run = 0;
                return false;
            }
            if (as[i] < bs[i]) {
                ++run;
                return false;
            }
            const bool signal = run >= n;
            run = 0;
            return signal;
        };
        // Up to n positions before the range tell how long the run already is (positional mode).
        if (!skip_nan && n > 0)
            for (std::size_t i = rg.s - std::min<std::uint64_t>(rg.s, n); i < rg.s; ++i) step(i);
        for (std::size_t i = rg.s; i < rg.e; ++i) rs[i] = step(i);
    });
}

}  // namespace detail

template <std::floating_point T>
Status ta_cross(const Context& ctx, std::span<boolean> r, std::span<const T> a, std::span<const T> b) {
    if (auto err = check_lengths(r, a, b)) return err;
    detail::cross_up(ctx, r, a, b);
    return {};
}

template <std::floating_point T>
Status ta_rcross(const Context& ctx, std::span<boolean> r, std::span<const T> a, std::span<const T> b) {
    if (auto err = check_lengths(r, a, b)) return err;
    detail::cross_up(ctx, r, b, a);
    return {};
}

template <std::floating_point T>
Status ta_longcross(const Context& ctx, std::span<boolean> r, std::span<const T> a, std::span<const T> b,
                    std::uint64_t n) {
    if (auto err = check_lengths(r, a, b)) return err;
    detail::long_cross_up(ctx, r, a, b, n);
    return {};
}

template <std::floating_point T>
Status ta_rlongcross(const Context& ctx, std::span<boolean> r, std::span<const T> a, std::span<const T> b,
                     std::uint64_t n) {
    if (auto err = check_lengths(r, a, b)) return err;
    detail::long_cross_up(ctx, r, b, a, n);
    return {};
}

}  // namespace veva
