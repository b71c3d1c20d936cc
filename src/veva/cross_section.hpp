#pragma once
// The cross-sectional frame: the arrays hold G equal-length series of L time steps back to back,
// and time step t is the cross-section of the G values at t, t + L, ..., t + (G - 1)·L. Work is
// split by time step instead of by series; no evaluation range, no pre-fill, no flags.
//
// The members of a cross-section are visited in the panel's series order (the series' own order
// unless the context gives another), so every step function sees them, and sums them, in that
// order. A step's values are a strided read (one value per series). So the steps are handled in
// blocks of consecutive steps: a block is gathered from every series with contiguous reads, so
// that each cache line loaded serves several steps, into rows of G values per step; a kernel's
// step function works on those contiguous rows; its result rows are scattered back the same way.
// Each pool task owns one block buffer and one workspace, reused for all of its steps.
#include <algorithm>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <utility>
#include <vector>

#include "veva/context.hpp"
#include "veva/error.hpp"
#include "veva/frame.hpp"
#include "veva/pool.hpp"

namespace veva {

struct Panel {
    std::size_t groups;  // G: series, the members of every cross-section
    std::size_t steps;   // L: time steps, the length of every series
    std::span<const std::uint32_t> order{};  // the context's series_order

    // The series of the k-th member of every cross-section.
    std::size_t series(std::size_t k) const { return order.empty() ? k : order[k]; }
};

inline std::size_t group_count(const Context& ctx) { return ctx.groups == 0 ? 1 : ctx.groups; }

inline Panel panel_of(const Context& ctx, std::size_t len) {
    const std::size_t groups = group_count(ctx);
    if (!ctx.series_order.empty() && ctx.series_order.size() != groups)
        throw Fault("the cross-sections' series order does not list every series");
    return {groups, len / groups, ctx.series_order};
}

// The cross-sectional path has no remainder series: the length mismatch (len, G·L) otherwise.
inline Status check_whole_series(const Panel& panel, std::size_t len) {
    if (panel.groups * panel.steps != len) return Error::length_mismatch(len, panel.groups * panel.steps);
    return {};
}

namespace detail {

// Steps per block: as many as keep one block row set of an array within a share of the core's
// cache, at least one, at most enough to amortise the per-block work.
template <class T>
std::size_t steps_per_block(const Panel& panel) {
    constexpr std::size_t bytes_per_array = 128 * 1024;
    constexpr std::size_t max_steps = 256;
    const std::size_t fit = bytes_per_array / (panel.groups * sizeof(T));
    return std::clamp<std::size_t>(fit, 1, max_steps);
}

// Blocks handed to one pool chunk: enough elements to outweigh the scheduling cost and the
// chunk's buffers, and still many chunks per thread so that the threads finish together even
// when one of them is held up.
inline std::size_t block_grain(std::size_t blocks, std::size_t elements_per_block) {
    constexpr std::size_t min_elements_per_chunk = 65536;
    const std::size_t by_size = (min_elements_per_chunk + elements_per_block - 1) / elements_per_block;
    const std::size_t by_balance = std::max<std::size_t>(1, blocks / (8 * pool_concurrency()));
    return std::max<std::size_t>(1, std::min(by_size, by_balance));
}

// A block reads `width` values from each of G series: G separate streams, too many for the
// hardware to predict. So while one block is read, the part of each series that the next block
// reads is requested ahead (`ahead` is false for the last block).
template <bool for_writing, class T>
inline void prefetch_next_block(const T* block_start, std::size_t width, bool ahead) {
    if (!ahead) return;
    __builtin_prefetch(block_start + width, for_writing);
    __builtin_prefetch(block_start + 2 * width - 1, for_writing);
}

// rows[j·G + k] = x[k·L + t0 + j] for the `width` steps from t0.
template <class T>
void gather_block(std::span<const T> x, const Panel& panel, std::size_t t0, std::size_t width, T* rows) {
    const bool ahead = t0 + 2 * width <= panel.steps;
    for (std::size_t k = 0; k < panel.groups; ++k) {
        const T* series = x.data() + panel.series(k) * panel.steps + t0;
        prefetch_next_block<false>(series, width, ahead);
        for (std::size_t j = 0; j < width; ++j) rows[j * panel.groups + k] = series[j];
    }
}

template <class T>
void scatter_block(const T* rows, const Panel& panel, std::size_t t0, std::size_t width, std::span<T> r) {
    const bool ahead = t0 + 2 * width <= panel.steps;
    for (std::size_t k = 0; k < panel.groups; ++k) {
        T* series = r.data() + panel.series(k) * panel.steps + t0;
        prefetch_next_block<true>(series, width, ahead);
        for (std::size_t j = 0; j < width; ++j) series[j] = rows[j * panel.groups + k];
    }
}

}  // namespace detail

// Runs body(workspace, t0, width, next_width) for consecutive blocks of steps [t0, t0 + width)
// covering all L steps, on the pool: blocks of `block_width` steps (the last may be shorter).
// Each task runs a range of consecutive blocks in order with one workspace, built by
// make_workspace(width) or left by an earlier task of the call (tasks are many, their threads
// few: workspaces are built once per thread, not allocated again and again); `next_width` is the
// width of the task's following block, 0 after its last.
template <class T, class MakeWorkspace, class Body>
void for_each_step_block(const Panel& panel, std::size_t block_width, MakeWorkspace&& make_workspace, Body&& body) {
    if (panel.steps == 0) return;
    const std::size_t width = std::min(block_width, panel.steps);
    const std::size_t blocks = (panel.steps + width - 1) / width;
    const std::size_t grain = detail::block_grain(blocks, width * panel.groups);
    auto width_of = [&](std::size_t b) { return std::min(width, panel.steps - b * width); };
    using Workspace = decltype(make_workspace(width));
    std::mutex lock;
    std::vector<std::unique_ptr<Workspace>> idle;
    parallel_for(blocks, grain, [&](std::size_t first, std::size_t last) {
        std::unique_ptr<Workspace> workspace;
        {
            const std::lock_guard<std::mutex> hold(lock);
            if (!idle.empty()) {
                workspace = std::move(idle.back());
                idle.pop_back();
            }
        }
        if (!workspace) workspace = std::make_unique<Workspace>(make_workspace(width));
        for (std::size_t b = first; b < last; ++b)
            body(*workspace, b * width, width_of(b), b + 1 < last ? width_of(b + 1) : 0);
        const std::lock_guard<std::mutex> hold(lock);
        idle.push_back(std::move(workspace));
    });
}

// Runs step(workspace, out, in...) once per time step, on the pool. `in` are the G values of the
// step in series order, one span per input; `out` receives the step's G results in series order,
// and the step must write all of them. `make_workspace()` builds a task's workspace.
template <class T, class MakeWorkspace, class Step, std::same_as<std::span<const T>>... Inputs>
void run_cross_sections(const Panel& panel, std::span<T> r, MakeWorkspace&& make_workspace, Step&& step,
                        Inputs... inputs) {
    constexpr std::size_t arrays = 1 + sizeof...(Inputs);
    const std::size_t G = panel.groups;
    struct Workspace {
        decltype(make_workspace()) step_workspace;
        std::size_t width;
        std::vector<T> rows;  // per array (0 is `r`, then the inputs), one row of G values per step
        T* row(std::size_t array, std::size_t j, std::size_t groups) {
            return rows.data() + (array * width + j) * groups;
        }
    };
    auto make = [&](std::size_t width) {
        return Workspace{make_workspace(), width, std::vector<T>(arrays * width * G)};
    };
    for_each_step_block<T>(panel, detail::steps_per_block<T>(panel), make, [&](Workspace& ws, std::size_t t0, std::size_t width, std::size_t) {
        [&]<std::size_t... a>(std::index_sequence<a...>) {
            (detail::gather_block(inputs, panel, t0, width, ws.row(1 + a, 0, G)), ...);
            for (std::size_t j = 0; j < width; ++j)
                step(ws.step_workspace, std::span<T>(ws.row(0, j, G), G),
                     std::span<const T>(ws.row(1 + a, j, G), G)...);
        }(std::index_sequence_for<Inputs...>{});
        detail::scatter_block(ws.row(0, 0, G), panel, t0, width, r);
    });
}

}  // namespace veva
