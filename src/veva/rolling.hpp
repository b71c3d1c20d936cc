#pragma once
// The rolling driver: moves a positional or a valid-value window over every series and asks a
// small accumulator for the result. An accumulator template Acc<V> provides
//     void enter(V v);          // a valid value joins the window
//     void leave(V v);          // a valid value leaves the window
//     V value(std::size_t n);   // the result for a window of n observations
// Values enter before the departed ones leave, in increasing position order, so the running
// sums follow one fixed order of floating-point operations.
//
// V is the element type, or (for accumulators declaring `static constexpr bool lanes = true`) a
// vector of lanes holding several equal series in lockstep. Such accumulators promise that a
// +0 entering or leaving changes nothing (true of running sums that start at +0, which can
// never become -0), so a NaN lane may enter and leave 0 instead of branching.
#include <algorithm>
#include <array>
#include <concepts>
#include <cstddef>
#include <span>
#include <utility>

#include "veva/frame.hpp"
#include "veva/lanes.hpp"
#include "veva/skip_nan_window.hpp"

namespace veva {

// Positional window: the `p` positions ending at i, reaching before s for warm-up; output only
// where input[i] is valid and the window holds no NaN.
template <bool strict, class T, class Acc>
void roll_positional(std::span<T> r, std::span<const T> x, Range rg, std::size_t p, Acc& acc) {
    std::size_t nans = 0;
    auto enter = [&](T v) {
        if (is_valid(v)) acc.enter(v);
        else ++nans;
    };
    auto leave = [&](T v) {
        if (is_valid(v)) acc.leave(v);
        else --nans;
    };
    for (std::size_t j = rg.s - std::min(rg.s, p); j < rg.s; ++j) enter(x[j]);

    // Positions below p have nothing leaving and a partial window of i + 1 positions.
    std::size_t i = rg.s;
    for (const std::size_t partial_end = std::min(rg.e, std::max(rg.s, p)); i < partial_end; ++i) {
        enter(x[i]);
        if (nans == 0 && is_valid(x[i]) && (!strict || i + 1 >= p)) r[i] = acc.value(strict ? p : i + 1);
    }
    for (; i < rg.e; ++i) {
        enter(x[i]);
        leave(x[i - p]);
        if (nans == 0 && is_valid(x[i])) r[i] = acc.value(p);
    }
}

// The positional window over a block of equal series in lockstep (tiles of Lanes<T, Bytes>::W
// series, `tiles` of them interleaved for more independent chains): the rules of
// roll_positional, with NaN lanes entering and leaving +0 and masked at output. Every evaluated
// position is written (the block is not pre-filled).
template <bool strict, class T, std::size_t Bytes, std::size_t tiles, template <class> class Acc, class... Args>
[[gnu::always_inline]] inline void roll_positional_block(T* r, const T* x, std::size_t stride, Range rg,
                                                         std::size_t p, const Args&... args) {
    using L = Lanes<T, Bytes>;
    using V = typename L::V;
    using M = typename L::M;
    constexpr std::size_t W = L::W;
    const V zero{};
    const V nan = zero + NaN<T>;
    static_assert(tiles == 2);
    Acc<V> acc[tiles] = {Acc<V>(args...), Acc<V>(args...)};
    M nans[tiles] = {};
    const std::size_t tile_stride = W * stride;

    auto enter = [&](std::size_t b, V v) {
        const M invalid = v != v;
        nans[b] -= invalid;
        acc[b].enter(L::blend(invalid, zero, v));
        return invalid;
    };
    auto leave = [&](std::size_t b, V y) {
        const M invalid = y != y;
        nans[b] += invalid;
        acc[b].leave(L::blend(invalid, zero, y));
    };
    auto output = [&](std::size_t b, M entered_invalid, std::size_t n) {
        return L::blend((nans[b] == 0) & ~entered_invalid, acc[b].value(n), nan);
    };

    for (std::size_t j = rg.s - std::min(rg.s, p); j < rg.s; ++j)
        for (std::size_t b = 0; b < tiles; ++b) enter(b, L::gather(x + b * tile_stride + j, stride));

    std::size_t i = rg.s;
    for (const std::size_t partial_end = std::min(rg.e, std::max(rg.s, p)); i < partial_end; ++i) {
        for (std::size_t b = 0; b < tiles; ++b) {
            const M invalid = enter(b, L::gather(x + b * tile_stride + i, stride));
            const bool due = !strict || i + 1 >= p;
            L::scatter(r + b * tile_stride + i, stride, due ? output(b, invalid, strict ? p : i + 1) : nan);
        }
    }
    // Steady state, W steps at a time: tiles are transposed in, stepped, transposed out.
    for (; i + W <= rg.e; i += W) {
        V v[tiles][W], y[tiles][W], out[tiles][W];
        for (std::size_t b = 0; b < tiles; ++b) {
            for (std::size_t k = 0; k < W; ++k) {
                v[b][k] = L::load(x + b * tile_stride + k * stride + i);
                y[b][k] = L::load(x + b * tile_stride + k * stride + i - p);
            }
            L::transpose(v[b]);
            L::transpose(y[b]);
        }
        for (std::size_t t = 0; t < W; ++t) {
            for (std::size_t b = 0; b < tiles; ++b) {
                const M invalid = enter(b, v[b][t]);
                leave(b, y[b][t]);
                out[b][t] = output(b, invalid, p);
            }
        }
        for (std::size_t b = 0; b < tiles; ++b) {
            L::transpose(out[b]);
            for (std::size_t k = 0; k < W; ++k) L::store(r + b * tile_stride + k * stride + i, out[b][k]);
        }
    }
    for (; i < rg.e; ++i) {
        for (std::size_t b = 0; b < tiles; ++b) {
            const M invalid = enter(b, L::gather(x + b * tile_stride + i, stride));
            leave(b, L::gather(x + b * tile_stride + i - p, stride));
            L::scatter(r + b * tile_stride + i, stride, output(b, invalid, p));
        }
    }
}

// Tiles interleaved per block: two give the processor two independent chains per lane group.
inline constexpr std::size_t block_tiles = 2;

template <class T, std::size_t Bytes>
inline constexpr std::size_t block_series = Lanes<T, Bytes>::W * block_tiles;

template <bool strict, class T, template <class> class Acc, class... Args>
void roll_block_baseline(T* r, const T* x, std::size_t stride, Range rg, std::size_t p, const Args&... args) {
    roll_positional_block<strict, T, 16, block_tiles, Acc>(r, x, stride, rg, p, args...);
}

#if defined(__x86_64__) && defined(__GNUC__)
template <bool strict, class T, template <class> class Acc, class... Args>
__attribute__((target("avx2"))) void roll_block_avx2(T* r, const T* x, std::size_t stride, Range rg, std::size_t p,
                                                     const Args&... args) {
    roll_positional_block<strict, T, 32, block_tiles, Acc>(r, x, stride, rg, p, args...);
}
#endif

// Valid-value window: the last `p` valid observations of s .. i.
template <bool strict, class T, class Acc>
void roll_valid(std::span<T> r, std::span<const T> x, Range rg, std::size_t p, Acc& acc) {
    SkipNanWindow window(p, rg.s);
    for (std::size_t i = rg.s; i < rg.e; ++i) {
        const auto departed = window.advance(x, i);
        const T v = x[i];
        if (is_valid(v)) acc.enter(v);
        for (std::size_t j = departed.from; j < departed.to; ++j)
            if (is_valid(x[j])) acc.leave(x[j]);
        if (is_valid(v) && (!strict || window.is_full(i))) r[i] = acc.value(strict ? p : window.valid_count());
    }
}

// One series with the window mode and strictness the flags select.
template <class T, class Acc>
void roll_series(const Context& ctx, std::span<T> r, std::span<const T> x, Range rg, std::size_t p, Acc acc) {
    switch (ctx.flags & (FLAG_SKIP_NAN | FLAG_STRICT)) {
        case 0: roll_positional<false>(r, x, rg, p, acc); break;
        case FLAG_STRICT: roll_positional<true>(r, x, rg, p, acc); break;
        case FLAG_SKIP_NAN: roll_valid<false>(r, x, rg, p, acc); break;
        default: roll_valid<true>(r, x, rg, p, acc); break;
    }
}

template <template <class> class Acc, class T>
concept lane_accumulator = requires { requires Acc<T>::lanes; };

// Runs `block(b)` for blocks of `per_block` full-length series (lockstep) and `single(k)` for
// every other series, spread over the pool.
template <class Block, class Single>
void for_each_block(const SeriesSplit& split, std::size_t per_block, Block&& block, Single&& single) {
    const std::size_t full = split.total / split.length;
    const std::size_t blocks = per_block ? full / per_block : 0;
    const std::size_t singles_from = blocks * per_block;
    const std::size_t units = blocks + (split.count - singles_from);
    auto run = [&](std::size_t u) {
        if (u < blocks) block(u * per_block);
        else single(singles_from + (u - blocks));
    };
    if (units == 1) return run(0);
    parallel_for(units, blocks ? 1 : series_grain(split), [&](std::size_t begin, std::size_t end) {
        for (std::size_t u = begin; u < end; ++u) run(u);
    });
}

// The whole frame for a rolling kernel whose accumulator Acc<...>(args...) starts afresh in
// every series. In the positional mode, blocks of equal series go in lockstep.
template <template <class> class Acc, class T, class... Args>
void run_rolling(const Context& ctx, std::span<T> r, std::span<const T> x, std::size_t p, const Args&... args) {
    const SeriesSplit split = split_series(ctx, r.size());
    auto single = [&](std::size_t k) {
        std::span<T> rs = r.subspan(split.offset(k), split.size(k));
        std::fill(rs.begin(), rs.end(), NaN<T>);
        roll_series(ctx, rs, x.subspan(split.offset(k), split.size(k)), eval_range(ctx, rs.size()), p, Acc<T>(args...));
    };
    if constexpr (lane_accumulator<Acc, T>) {
        // Doubles gain from lanes only with AVX2: two-lane SSE2 tiles are slower than one series.
        const bool avx2 = std::is_same_v<T, double> && cpu_has_avx2();
        if (!ctx.skip_nan() && (avx2 || std::is_same_v<T, float>)) {
            const std::size_t per_block = avx2 ? block_series<double, 32> : block_series<T, 16>;
            const Range rg = eval_range(ctx, split.length);
            auto block = [&](std::size_t first) {
                T* rb = r.data() + split.offset(first);
                const T* xb = x.data() + split.offset(first);
                for (std::size_t k = 0; k < per_block; ++k) {  // positions the block does not evaluate
                    T* rk = rb + k * split.length;
                    std::fill(rk, rk + std::min(rg.s, split.length), NaN<T>);
                    std::fill(rk + std::max(rg.s, rg.e), rk + split.length, NaN<T>);
                }
                const bool strict = ctx.strict();
#if defined(__x86_64__) && defined(__GNUC__)
                if constexpr (std::is_same_v<T, double>) if (avx2) {
                    if (strict) roll_block_avx2<true, T, Acc>(rb, xb, split.length, rg, p, args...);
                    else roll_block_avx2<false, T, Acc>(rb, xb, split.length, rg, p, args...);
                    return;
                }
#endif
                if (strict) roll_block_baseline<true, T, Acc>(rb, xb, split.length, rg, p, args...);
                else roll_block_baseline<false, T, Acc>(rb, xb, split.length, rg, p, args...);
            };
            return for_each_block(split, per_block, block, single);
        }
    }
    for_each_block(split, 0, [](std::size_t) {}, single);
}

}  // namespace veva
