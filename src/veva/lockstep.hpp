#pragma once
// Lockstep walks for kernels that carry a recurrence along each series (a smoother, a weighted
// sum that ages on every position): equal-length series advanced together, one lane each, so
// that the chain of dependent operations of one series overlaps with those of the others.
// Lane arithmetic is IEEE element-wise: every lane rounds as the one-series code does.
#include <algorithm>
#include <cstddef>
#include <limits>
#include <span>
#include <type_traits>

#include "veva/frame.hpp"
#include "veva/infinities.hpp"
#include "veva/lane_blocks.hpp"
#include "veva/lane_math.hpp"
#include "veva/lanes.hpp"

namespace veva {

inline constexpr std::size_t lockstep_tiles = 2;  // two independent chains per lane group

template <class T, std::size_t Bytes>
inline constexpr std::size_t lockstep_series = Lanes<T, Bytes>::W * lockstep_tiles;

// Walks positions [from, to) of lockstep_series<T, Bytes> series lying `stride` apart. At each
// position (`tiles` of W series), step(b, i, v, y) gets tile b's column at i (lane k = series b·W + k) and, when
// `lagged`, its column at i - lag (zeros before lag, and always when not lagged); with
// `store`, the column step returns is written to r at i. Runs of W positions are loaded as
// tiles of rows and transposed, which costs far less than gathering every column.
//
// With a guard (a step of the same form that counts infinities, and `holding()`, whether some
// lane's window holds one: infinities.hpp), positions one at a time, tiles where an infinity
// enters and tiles while a window holds one take the guard's step; the others the plain one.
struct Unguarded {};

template <class T, std::size_t Bytes, bool store, bool lagged, std::size_t tiles = lockstep_tiles, class Step,
          class Guard = Unguarded>
[[gnu::always_inline]] inline void lockstep_walk(T* r, const T* x, std::size_t stride, std::size_t from,
                                                 std::size_t to, std::size_t lag, Step& step,
                                                 Guard* guard = nullptr) {
    using L = Lanes<T, Bytes>;
    using V = typename L::V;
    constexpr std::size_t W = L::W;
    constexpr bool guarded = !std::is_same_v<Guard, Unguarded>;
    const std::size_t tile_stride = W * stride;

    std::size_t i = from;
    auto one_position = [&](std::size_t at) __attribute__((always_inline)) {
        for (std::size_t b = 0; b < tiles; ++b) {
            const T* xb = x + b * tile_stride;
            const V y = lagged && at >= lag ? L::gather(xb + at - lag, stride) : V{};
            V out;
            if constexpr (guarded) out = (*guard)(b, at, L::gather(xb + at, stride), y);
            else out = step(b, at, L::gather(xb + at, stride), y);
            if constexpr (store) L::scatter(r + b * tile_stride + at, stride, out);
        }
    };
    for (const std::size_t steady = lagged ? std::min(to, std::max(from, lag)) : from; i < steady; ++i)
        one_position(i);
    for (; i + W <= to; i += W) {
        V v[tiles][W], y[tiles][W] = {}, out[tiles][W];
        for (std::size_t b = 0; b < tiles; ++b) {
            load_tile<L>(x + b * tile_stride + i, stride, v[b]);
            if constexpr (lagged) load_tile<L>(x + b * tile_stride + i - lag, stride, y[b]);
        }
        auto steps = [&](auto& stepping) __attribute__((always_inline)) {
            // Unrolled, so that the steps' state can stay in registers.
#pragma GCC unroll 4
            for (std::size_t t = 0; t < W; ++t)
#pragma GCC unroll 2
                for (std::size_t b = 0; b < tiles; ++b) out[b][t] = stepping(b, i + t, v[b][t], y[b][t]);
        };
        if constexpr (guarded) {
            LargestMagnitude<V> entering;
            for (std::size_t b = 0; b < tiles; ++b)
                for (std::size_t t = 0; t < W; ++t) entering.see(v[b][t]);
            if (guard->holding() || entering.infinite()) [[unlikely]] steps(*guard);
            else steps(step);
        } else {
            steps(step);
        }
        if constexpr (store)
            for (std::size_t b = 0; b < tiles; ++b) L::store_tile(r + b * tile_stride + i, stride, out[b]);
    }
    for (; i < to; ++i) one_position(i);
}

// Runs block.template operator()<Bytes>(first) (always_inline) over blocks of full-length
// series, with the lanes of the width policy for recurrences (lane_blocks.hpp), and single(k)
// for every other series (for all of them where the lane limit allows no lanes), spread over
// the pool. With Prefill::Yes the positions of a block's series outside `rg` get NaN first.
template <Prefill prefill, class T, class Block, class Single>
void run_lockstep(const SeriesSplit& split, std::span<T> r, Range rg, Block& block, Single& single) {
    const bool lanes = with_lane_width<T, LaneWork::Recurrence>([&]<std::size_t Bytes>() {
        for_each_block<Bytes, prefill>(split, lockstep_series<T, Bytes>, r, rg, block, single);
    });
    if (!lanes) for_each_series(split, single);
}

}  // namespace veva
