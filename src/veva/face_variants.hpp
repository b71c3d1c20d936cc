#pragma once
// The named smoothers (ema, sma, dma turn their parameters into one smoothing factor) and the
// two definitions the array face selects through `Context::variant`: smoothers that start each
// series at its first valid value, and a rolling rank that is NaN where the observation is.
#include <algorithm>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>

#include "veva/ema.hpp"
#include "veva/frame.hpp"
#include "veva/rank.hpp"

namespace veva {

namespace detail {

template <class T>
std::size_t first_valid(std::span<const T> x) {
    std::size_t f = 0;
    while (f < x.size() && !is_valid(x[f])) ++f;
    return f;
}

// The smoother seeded at each series' first valid value: the positions before it (and before
// the evaluation start) are NaN, and the series from there on runs as a series of its own whose
// evaluation starts where the full series' does (or at once, when that lies before it).
template <class T>
Status smooth_from_first_valid(const Context& ctx, std::span<T> r, std::span<const T> x, T alpha,
                               std::size_t periods) {
    if (auto err = smoother_check(r, x, alpha)) return err;
    if (ctx.stream) {
        const T keep = 1 - alpha;
        with_window_mode(ctx, [&]<bool skip_nan, bool strict>() {
            ema_stream<skip_nan, strict>(ctx, r, x, alpha, keep, periods);
        });
        return {};
    }
    const SeriesSplit split = split_series(ctx, r.size());
    std::size_t late = 0;  // series that do not start valid
    for (std::size_t k = 0; k < split.count; ++k) late += !is_valid(x[split.offset(k)]);
    // While most series start valid, the plain smoother runs over all of them, with its lanes;
    // the series it seeded with NaN then run again, alone, and every position of theirs is rewritten.
    const bool lanes = 2 * late <= split.count;
    if (lanes) {
        if (auto err = ema_impl(ctx, r, x, alpha, periods)) return err;
    }
    run_series<Prefill::No>(
        ctx, r,
        [&](std::span<T> rs, Range rg, std::span<const T> xs) {
            if (lanes && is_valid(xs[0])) {
                std::fill_n(rs.data(), rg.s, NaN<T>);
                return;
            }
            const std::size_t n = rs.size(), f = first_valid(xs), s = std::max(rg.s, f);
            std::fill_n(rs.data(), std::min(s, n), NaN<T>);
            if (f == n) return;
            Context own = ctx;
            own.groups = 1;
            own.start = static_cast<std::int32_t>(std::min<std::size_t>(s - f, std::numeric_limits<std::int32_t>::max()));
            own.end = 0;  // the smoother runs to the series' end whatever `end` says
            (void)ema_impl(own, rs.subspan(f), xs.subspan(f), alpha, periods);  // checked above
        },
        x);
    return {};
}

template <class T>
Status smooth(const Context& ctx, std::span<T> r, std::span<const T> x, T alpha, std::size_t periods) {
    if (ctx.variant.seed_at_first_valid) return smooth_from_first_valid(ctx, r, x, alpha, periods);
    return ema_impl(ctx, r, x, alpha, periods);
}

}  // namespace detail

// alpha = 2 / (periods + 1), with periods + 1 formed in 64-bit unsigned.
template <std::floating_point T>
Status ta_ema(const Context& ctx, std::span<T> r, std::span<const T> input, std::uint64_t periods) {
    const T alpha = T(2) / static_cast<T>(periods + 1);
    return detail::smooth(ctx, r, input, alpha, periods);
}

// alpha = m / n; no warm-up count.
template <std::floating_point T>
Status ta_sma(const Context& ctx, std::span<T> r, std::span<const T> input, std::uint64_t n, std::uint64_t m) {
    return detail::smooth(ctx, r, input, static_cast<T>(m) / static_cast<T>(n), 0);
}

// alpha = weight; no warm-up count.
template <std::floating_point T>
Status ta_dma(const Context& ctx, std::span<T> r, std::span<const T> input, T weight) {
    return detail::smooth(ctx, r, input, weight, 0);
}

// The rolling rank, NaN where the current observation is NaN when the context asks for it.
template <std::floating_point T>
Status ta_observed_rank(const Context& ctx, std::span<T> r, std::span<const T> input, std::uint64_t periods) {
    if (auto err = ta_rank(ctx, r, input, periods)) return err;
    if (!ctx.variant.nan_rank) return {};
    auto nan_where_nan = [&](std::size_t from, std::size_t to) {
        for (std::size_t i = from; i < to; ++i)
            if (!is_valid(input[i])) r[i] = NaN<T>;
    };
    if (ctx.stream) {
        // A stream's bars: their rows of the time-first rings only.
        const StreamFrame& frame = *ctx.stream;
        if (frame.size_only || frame.refused) return {};
        const SeriesSplit split = split_series(ctx, r.size());
        for (std::size_t b = 0; b < frame.bars; ++b) {
            const std::size_t row = frame.place(b, frame.window, split.length / 2) * split.count;
            nan_where_nan(row, row + split.count);
        }
        return {};
    }
    nan_where_nan(0, r.size());
    return {};
}

}  // namespace veva
