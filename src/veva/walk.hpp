#pragma once
// Window walks for kernels whose work does not fit the enter/leave/value accumulator of the
// rolling driver (weights that age on NaN positions, or a result that rereads the window):
// the same two windows, with the kernel told the positions.
#include <algorithm>
#include <cstddef>
#include <span>

#include "veva/frame.hpp"
#include "veva/skip_nan_window.hpp"

namespace veva {

// Positional window of `p` positions: enter(j) for every position that joins (the warm-up
// before s included, NaN or not; none where the walk resumes one that has seen the positions
// before s), leave(j) for the position p steps back, then at(i) for every evaluated position.
template <class Enter, class Leave, class At>
void walk_positional(Range rg, std::size_t p, Enter&& enter, Leave&& leave, At&& at, bool resumed = false) {
    for (std::size_t j = resumed ? rg.s : warmup_start(rg, p); j < rg.s; ++j) enter(j);
    for (std::size_t i = rg.s; i < rg.e; ++i) {
        enter(i);
        if (i >= p) leave(i - p);
        at(i);
    }
}

// Valid-value window (or the observed window the range asks for): enter(i) for a valid
// observation at i, then leave(j) for every valid observation that departed (in increasing
// position order), then at(i, window).
template <class T, class Enter, class Leave, class At>
void walk_valid(std::span<const T> x, Range rg, std::size_t p, Enter&& enter, Leave&& leave, At&& at) {
    SkipNanWindow window(p, rg);
    for (std::size_t i = rg.s; i < rg.e; ++i) {
        const auto departed = window.advance(x, i);
        if (is_valid(x[i])) enter(i);
        for (std::size_t j = departed.from; j < departed.to; ++j)
            if (is_valid(x[j])) leave(j);
        at(i, window);
    }
}

}  // namespace veva
