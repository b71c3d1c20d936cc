#pragma once
// Cross-sectional z-score of each value among the valid values of its time step, a block of
// steps at a time in vector lanes. The standard deviation divides by n - 1 (the array face's ddof:
// n - ddof, NaN where n <= ddof).
//
// The accurate arithmetic (the context's stable_sums variant) sums the deviations of a step's
// values from its first valid value (the anchor) instead of the values: a cross-section near 1e6
// with cents of spread then cancels nothing in Σd² - (Σd)²/n. Where the mean turns out more than
// four standard deviations from the anchor (the first value is an outlier), the step's values
// are summed again about that mean. Equal values have deviations of exactly 0, so a step of
// equal values has a zero variance and any other a positive one however small: only the former
// gives the vanishing-spread result.
#include <algorithm>
#include <cmath>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>

#include "veva/cross_section.hpp"
#include "veva/lane_math.hpp"
#include "veva/lanes.hpp"
#include "veva/power_sums.hpp"
#include "veva/vanishing.hpp"

namespace veva {

namespace detail {

// Unsigned lane counters beside a vector of T of `Bytes` bytes.
template <class T, std::size_t Bytes>
struct LaneCounts;
template <std::size_t Bytes>
struct LaneCounts<double, Bytes> {
    typedef std::uint64_t vector __attribute__((vector_size(Bytes)));
};
template <std::size_t Bytes>
struct LaneCounts<float, Bytes> {
    typedef std::uint32_t vector __attribute__((vector_size(Bytes)));
};

// Blocks of 16 steps per series, as a few vectors of lanes (one lane per step): every step keeps
// its own running sums, in series order, so lanes round exactly like one step summed alone. A
// block shorter than the vectors (the panel's last) reads NaN past its end and writes only its
// own steps. Panels of fewer steps than a block (a stream's bar) take blocks of one step, in
// one lane (Bytes = sizeof(T)): the same sums, without fifteen steps of NaN beside each.
template <std::floating_point T, bool accurate, std::size_t Bytes = 16>
struct ZscoreBlocks {
    using Ln = Lanes<T, Bytes>;
    using V = typename Ln::V;
    using M = typename Ln::M;
    using C = typename LaneCounts<T, Bytes>::vector;
    static constexpr std::size_t vectors = Bytes == sizeof(T) ? 1 : 16 / Ln::W;
    static constexpr std::size_t width = vectors * Ln::W;  // steps per block

    struct Values {
        V v[vectors];

        void load(const T* xs, std::size_t w) {
            if (w == width) {
                for (std::size_t i = 0; i < vectors; ++i) v[i] = Ln::load(xs + i * Ln::W);
                return;
            }
            T part[width];
            std::fill(part, part + width, NaN<T>);
            std::copy(xs, xs + w, part);
            for (std::size_t i = 0; i < vectors; ++i) v[i] = Ln::load(part + i * Ln::W);
        }
        void store(T* rs, std::size_t w) const {
            if (w == width) {
                for (std::size_t i = 0; i < vectors; ++i) Ln::store(rs + i * Ln::W, v[i]);
                return;
            }
            T part[width];
            for (std::size_t i = 0; i < vectors; ++i) Ln::store(part + i * Ln::W, v[i]);
            std::copy(part, part + w, rs);
        }
    };

    // Σd, Σd² and the count of the valid values of every step, d = x - anchor. A NaN enters as
    // +0.0, which leaves a sum unchanged (sums that start at +0.0 are never -0.0). The plain
    // arithmetic keeps the anchor +0 (x - +0 is x, bit for bit); the accurate one takes a step's
    // first valid value, or the centre a second pass gives it.
    struct Sums {
        V s1[vectors], s2[vectors], anchor[vectors];
        M anchored[vectors];
        C count[vectors];

        void reset() {
            for (std::size_t i = 0; i < vectors; ++i) s1[i] = s2[i] = anchor[i] = V{}, anchored[i] = M{}, count[i] = C{};
        }
        // Sums about fixed anchors, for a second pass.
        void reset_about(const V* centre) {
            reset();
            for (std::size_t i = 0; i < vectors; ++i) anchor[i] = centre[i], anchored[i] = ~M{};
        }
        void add(const Values& x) {
            for (std::size_t i = 0; i < vectors; ++i) {
                const M valid = x.v[i] == x.v[i];
                V u;
                if constexpr (accurate) {
                    const M first = valid & ~anchored[i];
                    anchor[i] = Ln::blend(first, x.v[i], anchor[i]);
                    anchored[i] |= first;
                    u = Ln::blend(valid, x.v[i] - anchor[i], V{});
                } else {
                    u = Ln::blend(valid, x.v[i], V{});
                }
                s1[i] += u;
                s2[i] += u * u;
                count[i] -= reinterpret_cast<C>(valid);  // a true comparison is all ones: -1
            }
        }
    };

    // What every step's sums make of its values: ((x - anchor) - offset) / sd, offset the mean's
    // distance from the anchor, or `fill` (0 for a vanishing variance, NaN for fewer than two
    // values) where `scaled` is false; NaN stays NaN.
    struct Scales {
        V anchor[vectors], offset[vectors], sd[vectors], fill[vectors];
        M scaled[vectors];

        // Whether some step's mean lies too far from its anchor: `centre` then holds every
        // step's mean, to sum about in a second pass (accurate arithmetic only).
        bool set(const Sums& sums, V* centre, std::size_t ddof) {
            bool far = false;
            for (std::size_t i = 0; i < vectors; ++i) {
                anchor[i] = sums.anchor[i];
                centre[i] = sums.anchor[i];
                for (std::size_t l = 0; l < Ln::W; ++l) {
                    PowerSums<T, 2> step(2);
                    step.s1 = sums.s1[i][l];
                    step.s2 = sums.s2[i][l];
                    const std::size_t c = sums.count[i][l];
                    offset[i][l] = T(0), sd[i][l] = T(1), fill[i][l] = NaN<T>, scaled[i][l] = 0;
                    if (step.too_few(c) || c <= ddof) continue;
                    const T n = static_cast<T>(c);
                    const T var = step.variance(n, static_cast<T>(ddof));
                    if constexpr (accurate) {
                        if (mean_off_centre(step.s1, step.s2, n, T(4))) {
                            far = true;
                            centre[i][l] = sums.anchor[i][l] + step.s1 / n;
                        }
                        // The deviations of equal values are exact zeros: only they give no spread.
                        if (var <= T(0)) {
                            fill[i][l] = T(0);
                            continue;
                        }
                    } else {
                        // Zero variance (or a negative one, left by rounding): every valid value is the mean.
                        if (var < T(0) || near_zero(var, vanishing<T>)) {
                            fill[i][l] = T(0);
                            continue;
                        }
                    }
                    offset[i][l] = step.s1 / n;
                    sd[i][l] = std::sqrt(var);
                    scaled[i][l] = -1;
                }
            }
            return far;
        }
        void apply(Values& x) const {
            const V nan = V{} + NaN<T>;
            for (std::size_t i = 0; i < vectors; ++i) {
                const V z = ((x.v[i] - anchor[i]) - offset[i]) / sd[i];
                x.v[i] = Ln::blend(x.v[i] == x.v[i], Ln::blend(scaled[i], z, fill[i]), nan);
            }
        }
    };

    // A task's state: the sums of its current block, and of its next block, which are gathered
    // while the current block is written, so that each pass over the G series serves both.
    Sums current, next;
    Scales scales;
    bool current_ready = false;
    std::size_t ddof = 1;  // the standard deviation's divisor is n - ddof

    void run(const Panel& panel, std::span<T> r, std::span<const T> x, std::size_t t0, std::size_t w,
             std::size_t next_w) {
        const std::size_t L = panel.steps;
        Values values;
        if (!current_ready) {
            current.reset();
            const bool ahead = t0 + 2 * w <= L;
            for (std::size_t k = 0; k < panel.groups; ++k) {
                prefetch_next_block<false>(x.data() + panel.series(k) * L + t0, w, ahead);
                values.load(x.data() + panel.series(k) * L + t0, w);
                current.add(values);
            }
        }
        V centre[vectors];
        if (scales.set(current, centre, ddof)) {
            // Some step's first value lies far from its mean: sum its values again about the mean
            // (the other steps' centres are their anchors, and their sums come out the same).
            current.reset_about(centre);
            for (std::size_t k = 0; k < panel.groups; ++k) {
                values.load(x.data() + panel.series(k) * L + t0, w);
                current.add(values);
            }
            scales.set(current, centre, ddof);
        }
        next.reset();
        const bool ahead = next_w > 0 && t0 + w + 2 * next_w <= L;
        for (std::size_t k = 0; k < panel.groups; ++k) {
            const T* xs = x.data() + panel.series(k) * L + t0;
            T* rs = r.data() + panel.series(k) * L + t0;
            prefetch_next_block<false>(xs + w, next_w, ahead);
            prefetch_next_block<true>(rs, w, ahead);
            values.load(xs, w);
            scales.apply(values);
            values.store(rs, w);
            if (next_w) {
                values.load(xs + w, next_w);
                next.add(values);
            }
        }
        std::swap(current, next);
        current_ready = next_w > 0;
    }
};

}  // namespace detail

template <std::floating_point T>
Status ta_cc_zscore(const Context& ctx, std::span<T> r, std::span<const T> input) {
    if (auto err = check_lengths(r, input)) return err;
    if (group_count(ctx) == 1) {
        // One series: no cross-section has two values, so the result is the frame's NaN pre-fill.
        run_series(ctx, r, [](std::span<T>, Range, std::span<const T>) {}, input);
        return {};
    }
    const Panel panel = panel_of(ctx, r.size());
    if (auto err = check_whole_series(panel, r.size())) return err;
    auto run_blocks = [&]<class Blocks>() {
        for_each_step_block<T>(
            panel, Blocks::width,
            [&](std::size_t) {
                Blocks blocks;
                blocks.ddof = ctx.variant.ddof;
                return blocks;
            },
            [&](Blocks& blocks, std::size_t t0, std::size_t width, std::size_t next_width) {
                blocks.run(panel, r, input, t0, width, next_width);
            });
    };
    auto run = [&]<bool accurate>() {
        using Wide = detail::ZscoreBlocks<T, accurate>;
        if (panel.steps < Wide::width) run_blocks.template operator()<detail::ZscoreBlocks<T, accurate, sizeof(T)>>();
        else run_blocks.template operator()<Wide>();
    };
    if (ctx.variant.stable_sums) run.template operator()<true>();
    else run.template operator()<false>();
    return {};
}

}  // namespace veva
