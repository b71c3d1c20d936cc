#pragma once
// The array face's `ddof` of the dispersion kernels (var, stddev, cov, zscore): they compute with
// the divisor n - 1 of the sample statistics; another divisor n - ddof is a factor on the result,
// (n - 1) / (n - ddof) on a variance or covariance, its square root on a standard deviation and
// its inverse square root on a z-score, where n is the number of observations (values, or pairs
// of valid values) of the position's window. NaN where n <= ddof; results that are NaN stay NaN.
#include <algorithm>
#include <cmath>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <span>

#include "veva/frame.hpp"
#include "veva/stream_frame.hpp"

namespace veva {

enum class Dispersion { variance, deviation, standardised };

template <Dispersion kind, std::floating_point T, class... In>
void rescale_ddof(const Context& ctx, std::span<T> r, std::size_t periods, std::span<const In>... inputs) {
    const std::size_t ddof = ctx.variant.ddof;
    if (ddof == 1 || periods == 0) return;
    auto rescale = [&](T& value, std::size_t m) {
        if (!is_valid(value)) return;
        if (m <= ddof) {
            value = NaN<T>;
            return;
        }
        const T factor = static_cast<T>(m - 1) / static_cast<T>(m - ddof);
        if constexpr (kind == Dispersion::variance) value = value * factor;
        else if constexpr (kind == Dispersion::deviation) value = value * std::sqrt(factor);
        else value = value / std::sqrt(factor);
    };
    if (ctx.stream) {
        // A stream's bars (stream_frame.hpp), in the positional window: the places of a bar's
        // window lie back to back in the rings.
        const StreamFrame& frame = *ctx.stream;
        if (frame.size_only || frame.refused) return;
        const SeriesSplit split = split_series(ctx, r.size());
        const std::size_t ring = split.length / 2;
        for (std::size_t k = 0; k < split.count; ++k)
            for (std::size_t b = 0; b < frame.bars; ++b) {
                const std::size_t at = frame.place(b, periods, ring);
                auto element = [&](std::size_t j) {
                    return frame.time_first ? j * split.count + k : split.offset(k) + j;
                };
                std::size_t m = 0;
                for (std::size_t j = at + 1 - std::min(at + 1, periods); j <= at; ++j)
                    m += (is_valid(inputs[element(j)]) && ...);
                rescale(r[element(at)], m);
            }
        return;
    }
    // The observed window (min_periods) counts the valid observations of the positional window.
    const bool valid_values = ctx.skip_nan() && ctx.variant.min_periods == 0;
    run_series<Prefill::No>(
        ctx, r,
        [&](std::span<T> rs, Range rg, auto... xs) {
            auto observed = [&](std::size_t j) -> std::size_t { return (is_valid(xs[j]) && ...); };
            // Positional window: the observations of max(0, t - p + 1) .. t; valid-value window:
            // the last p of those from s on.
            const std::size_t from = valid_values ? rg.s : rg.s - std::min(rg.s, periods - 1);
            std::size_t n = 0;
            for (std::size_t j = from; j < rg.s; ++j) n += observed(j);
            for (std::size_t i = rg.s; i < rg.e; ++i) {
                n += observed(i);
                if (!valid_values && i >= from + periods) n -= observed(i - periods);
                rescale(rs[i], valid_values ? std::min(n, periods) : n);
            }
        },
        inputs...);
}

}  // namespace veva
