#pragma once
// The exponential smoother behind ema, sma and dma, and the linearly weighted moving average.
#include <algorithm>
#include <concepts>
#include <cstddef>
#include <span>

#include "veva/frame.hpp"
#include "veva/lane_math.hpp"
#include "veva/lockstep.hpp"
#include "veva/slope.hpp"
#include "veva/triangular.hpp"
#include "veva/walk.hpp"

namespace veva {

// prev = alpha·x + prev·(1 - alpha) from position s to the end of the series, seeded with the
// value at position 0. The smoother ignores `end` and keeps whatever r held before s. With
// the strict flag, positions before periods - 1 are blanked and restart it from their value;
// skipping NaNs passes over them without touching prev.
template <bool skip_nan, bool strict, class T>
void ema_series(std::span<T> r, std::span<const T> x, std::size_t s, T alpha, T keep, std::size_t periods) {
    const std::size_t n = x.size();
    T prev = x[0];
    std::size_t i = s;
    if constexpr (strict) {
        for (const std::size_t warm_end = std::min(n, periods > 0 ? periods - 1 : 0); i < warm_end; ++i) {
            r[i] = NaN<T>;
            if (!skip_nan || is_valid(x[i])) prev = x[i];
        }
    }
    for (; i < n; ++i) {
        const T v = x[i];
        if (skip_nan && !is_valid(v)) {
            r[i] = NaN<T>;
            continue;
        }
        prev = alpha * v + prev * keep;
        r[i] = prev;
    }
}

// The smoother over a block of full-length series in lockstep (same rules, lane by lane).
template <bool skip_nan, bool strict, class T, std::size_t Bytes>
[[gnu::always_inline]] inline void ema_block(T* r, const T* x, std::size_t length, std::size_t s, T alpha, T keep,
                                             std::size_t periods) {
    using L = Lanes<T, Bytes>;
    using V = typename L::V;
    const std::size_t warm_end = strict ? std::min(length, periods > 0 ? periods - 1 : 0) : 0;
    const V nan = splat<V>(NaN<T>);
    V prev[lockstep_tiles];
    for (std::size_t b = 0; b < lockstep_tiles; ++b) prev[b] = L::gather(x + b * L::W * length, length);
    auto step = [&](std::size_t b, std::size_t i, V v, V) __attribute__((always_inline)) {
        const auto valid = v == v;
        if (strict && i < warm_end) {
            prev[b] = skip_nan ? L::blend(valid, v, prev[b]) : v;
            return nan;
        }
        const V next = alpha * v + prev[b] * keep;
        if constexpr (!skip_nan) {
            prev[b] = next;
            return next;
        }
        prev[b] = L::blend(valid, next, prev[b]);
        return L::blend(valid, next, nan);
    };
    lockstep_walk<T, Bytes, true, false>(r, x, length, s, length, 0, step);
}

template <bool skip_nan, bool strict, class T>
void ema_run(const Context& ctx, std::span<T> r, std::span<const T> x, T alpha, T keep, std::size_t periods) {
    const SeriesSplit split = split_series(ctx, r.size());
    auto single = [&](std::size_t k) {
        const std::size_t offset = split.offset(k), n = split.size(k);
        ema_series<skip_nan, strict>(r.subspan(offset, n), x.subspan(offset, n), eval_range(ctx, n).s, alpha, keep,
                                     periods);
    };
    const std::size_t s = eval_range(ctx, split.length).s;
    auto block = [&]<std::size_t Bytes>(std::size_t first) __attribute__((always_inline)) {
        ema_block<skip_nan, strict, T, Bytes>(r.data() + split.offset(first), x.data() + split.offset(first),
                                              split.length, s, alpha, keep, periods);
    };
    run_lockstep<T>(split, block, single);
}

template <std::floating_point T>
Status ema_impl(const Context& ctx, std::span<T> r, std::span<const T> input, T alpha, std::size_t periods) {
    if (auto err = check_lengths(r, input)) return err;
    if (alpha < 0 || alpha > 1) return Error::invalid_parameter("alpha must be between 0 and 1");  // NaN passes
    const T keep = 1 - alpha;
    switch (ctx.flags & (FLAG_SKIP_NAN | FLAG_STRICT)) {
        case 0: ema_run<false, false>(ctx, r, input, alpha, keep, periods); break;
        case FLAG_STRICT: ema_run<false, true>(ctx, r, input, alpha, keep, periods); break;
        case FLAG_SKIP_NAN: ema_run<true, false>(ctx, r, input, alpha, keep, periods); break;
        default: ema_run<true, true>(ctx, r, input, alpha, keep, periods); break;
    }
    return {};
}

// Linearly weighted moving average: weight p on the newest value down to 1 on the oldest. The
// weighted sum S and plain sum T run: every step S = (S + p·x) - T lowers the weight of every
// older value by one, and the value that reaches weight 0 leaves T.
template <class T>
struct LinearWeights {
    T newest_weight;  // p
    T divisor;        // p(p+1)/2

    explicit LinearWeights(std::size_t p) : newest_weight(static_cast<T>(p)), divisor(static_cast<T>(triangular(p))) {}
};

// Positional mode, one series: weights by position, so a NaN position ages the window too.
// Complete windows only, whatever the strict flag says.
template <class T>
void lwma_positional(std::span<T> rs, std::span<const T> xs, Range rg, std::size_t p, LinearWeights<T> w) {
    T weighted = 0, plain = 0;
    std::size_t nans = 0;
    walk_positional(
        rg, p,
        [&](std::size_t j) {
            if (is_valid(xs[j])) {
                weighted = (weighted + w.newest_weight * xs[j]) - plain;
                plain = plain + xs[j];
            } else {
                weighted = weighted - plain;
                ++nans;
            }
        },
        [&](std::size_t j) {
            if (is_valid(xs[j])) plain = plain - xs[j];
            else --nans;
        },
        [&](std::size_t i) {
            if (nans == 0 && i + 1 >= p) rs[i] = weighted / w.divisor;
        });
}

// Positional mode over a block of full-length series in lockstep. A NaN lane enters and leaves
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
    auto step = [&](std::size_t b, std::size_t i, V v, V y) __attribute__((always_inline)) {
        const M entering_nan = v != v, leaving_nan = y != y;
        v = L::blend(entering_nan, zero, v);
        weighted[b] = (weighted[b] + w.newest_weight * v) - plain[b];
        plain[b] = plain[b] + v;
        plain[b] = plain[b] - L::blend(leaving_nan, zero, y);
        nans[b] = nans[b] - entering_nan + leaving_nan;
        return i + 1 >= p ? L::blend(nans[b] == 0, weighted[b] / w.divisor, nan) : nan;
    };
    for (std::size_t k = 0; k < lockstep_series<T, Bytes>; ++k) {  // positions the walk does not write
        T* rk = r + k * length;
        std::fill(rk, rk + std::min(rg.s, length), NaN<T>);
        std::fill(rk + std::max(rg.s, rg.e), rk + length, NaN<T>);
    }
    lockstep_walk<T, Bytes, false, false>(r, x, length, rg.s - std::min(rg.s, p), rg.s, 0, step);  // warm-up
    lockstep_walk<T, Bytes, true, true>(r, x, length, rg.s, rg.e, p, step);
}

// Valid-value mode, one series: weights by rank among the valid observations; only a window
// holding p of them outputs.
template <class T>
void lwma_valid(const Context& ctx, std::span<T> rs, std::span<const T> xs, Range rg, std::size_t p,
                LinearWeights<T> w) {
    T weighted = 0, plain = 0;
    walk_valid(
        xs, rg, p,
        [&](std::size_t i) {
            weighted = (weighted + w.newest_weight * xs[i]) - plain;
            plain = plain + xs[i];
        },
        [&](std::size_t j) { plain = plain - xs[j]; },
        [&](std::size_t i, const SkipNanWindow& window) {
            if (is_valid(xs[i]) && window.valid_count() == p && (!ctx.strict() || window.is_full(i)))
                rs[i] = weighted / w.divisor;
        });
}

template <std::floating_point T>
Status ta_lwma(const Context& ctx, std::span<T> r, std::span<const T> input, std::size_t periods) {
    if (auto err = check_lengths(r, input)) return err;
    if (periods == 1) {
        std::copy(input.begin(), input.end(), r.begin());  // a window of one is the input itself
        return {};
    }
    const std::size_t p = periods;
    if (p > 0 && ctx.variant.stable_sums) {
        time_reg_anchored<LwmaFormula>(ctx, r, input, p);  // the time regression's weighted sum
        return {};
    }
    const LinearWeights<T> weights(p);
    if (p == 0 || ctx.skip_nan()) {
        run_series(ctx, r, [&](std::span<T> rs, Range rg, std::span<const T> xs) {
            if (p > 0) lwma_valid(ctx, rs, xs, rg, p, weights);
        }, input);
        return {};
    }
    const SeriesSplit split = split_series(ctx, r.size());
    auto single = [&](std::size_t k) {
        std::span<T> rs = r.subspan(split.offset(k), split.size(k));
        std::fill(rs.begin(), rs.end(), NaN<T>);
        lwma_positional(rs, input.subspan(split.offset(k), rs.size()), eval_range(ctx, rs.size()), p, weights);
    };
    const Range rg = eval_range(ctx, split.length);
    auto block = [&]<std::size_t Bytes>(std::size_t first) __attribute__((always_inline)) {
        lwma_block<T, Bytes>(r.data() + split.offset(first), input.data() + split.offset(first), split.length, rg, p,
                             weights);
    };
    run_lockstep<T>(split, block, single);
    return {};
}

}  // namespace veva
