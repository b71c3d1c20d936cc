#pragma once
// Blocks of equal series in lockstep lanes, for both lane drivers (the rolling block loop of
// rolling.hpp and the lockstep walks of lockstep.hpp): the one policy that chooses the lane
// width, the code built for that width, and the spread of blocks and single series over the pool.
#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <span>
#include <type_traits>

#include "veva/frame.hpp"
#include "veva/lanes.hpp"

namespace veva {

#if defined(__x86_64__) && defined(__GNUC__)
inline bool cpu_has_avx2() {
    static const bool has = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx2") != 0;
    }();
    return has;
}
#else
inline bool cpu_has_avx2() { return false; }
#endif

// How wide the lanes of the blocks may be: the processor's widest, 16-byte vectors (what a
// processor without AVX2 runs), or none (every series alone, the one-series code). The
// environment variable VEVA_LANES (auto, sse or scalar) sets it for the process, read at the
// first block; anything else means auto. Every setting gives the same bits: tests compare them.
enum class LaneLimit { Widest, Narrow, None };

inline LaneLimit lane_limit() {
    static const LaneLimit limit = [] {
        const char* text = std::getenv("VEVA_LANES");
        if (text && std::strcmp(text, "scalar") == 0) return LaneLimit::None;
        if (text && std::strcmp(text, "sse") == 0) return LaneLimit::Narrow;
        return LaneLimit::Widest;
    }();
    return limit;
}

// What the lanes of a driver carry: a recurrence (a smoother, a weighted sum that ages at every
// position), whose chain of dependent steps per series the lanes overlap, or the running sums of
// an accumulator, which also pay for the transposes of the rolling block loop.
enum class LaneWork { Recurrence, RunningSums };

// The lane width policy. Doubles take 32-byte lanes (four series) where the processor has AVX2.
// Without AVX2 every x86-64 processor still has 16-byte vectors: four float lanes, which always
// pay, and two double lanes, which pay for a recurrence but not for running sums (the tiles'
// transposes cost more than two lanes gain; those series run one at a time). Floats keep
// 16-byte lanes with AVX2 too: the tile transposes of lanes.hpp exist for two and four lanes.
//
// Calls f.template operator()<Bytes>() with the width chosen; returns false, calling nothing,
// where lanes do not pay or the lane limit allows none.
template <class T, LaneWork work, class F>
bool with_lane_width(F&& f) {
    const LaneLimit limit = lane_limit();
    if (limit == LaneLimit::None) return false;
#if defined(__x86_64__) && defined(__GNUC__)
    if constexpr (std::is_same_v<T, double>) {
        if (limit == LaneLimit::Widest && cpu_has_avx2()) {
            f.template operator()<32>();
            return true;
        }
    }
#endif
    if constexpr (std::is_same_v<T, float> || work == LaneWork::Recurrence) {
        f.template operator()<16>();
        return true;
    }
    return false;
}

// block.template operator()<Bytes>(first) in code built for Bytes-wide vectors. All its work must
// be compiled into the function built for the width: a 32-byte vector passed to or returned from
// a function built without AVX changes the calling convention, and the two sides disagree. The
// block is always_inline, and `flatten` inlines everything it calls (accumulators included),
// whatever the optimisation level; what cannot be inlined must take and return no vectors.
#if defined(__x86_64__) && defined(__GNUC__)
template <class Block>
__attribute__((target("avx2"), flatten)) void run_block_avx2(Block& block, std::size_t first) {
    block.template operator()<32>(first);
}
#endif

template <std::size_t Bytes, class Block>
void run_block(Block& block, std::size_t first) {
#if defined(__x86_64__) && defined(__GNUC__)
    if constexpr (Bytes == 32) {
        run_block_avx2(block, first);
        return;
    }
#endif
    static_assert(Bytes == 16 || Bytes == 32);
    if constexpr (Bytes == 16) block.template operator()<16>(first);
}

// Runs the block (see run_block) on blocks of `per_block` full-length series starting at
// series `first`, and single(k) for every other series, spread over the pool. With
// Prefill::Yes the positions of a block's series outside the range `rg` get NaN first: the
// blocks write only the evaluated positions (single fills its series itself).
template <std::size_t Bytes, Prefill prefill, class T, class Block, class Single>
void for_each_block(const SeriesSplit& split, std::size_t per_block, std::span<T> r, Range rg, Block& block,
                    Single& single) {
    const std::size_t full = split.total / split.length;
    const std::size_t blocks = full / per_block;
    const std::size_t singles_from = blocks * per_block;
    const std::size_t units = blocks + (split.count - singles_from);
    auto run_unit = [&](std::size_t u) {
        if (u >= blocks) return single(singles_from + (u - blocks));
        const std::size_t first = u * per_block;
        if constexpr (prefill == Prefill::Yes) {
            for (std::size_t k = first; k < first + per_block; ++k) {
                T* rk = r.data() + split.offset(k);
                std::fill(rk, rk + std::min(rg.s, split.length), NaN<T>);
                std::fill(rk + std::max(rg.s, rg.e), rk + split.length, NaN<T>);
            }
        }
        run_block<Bytes>(block, first);
    };
    if (units == 1) return run_unit(0);
    parallel_for(units, blocks ? 1 : series_grain(split), [&](std::size_t begin, std::size_t end) {
        for (std::size_t u = begin; u < end; ++u) run_unit(u);
    });
}

}  // namespace veva
