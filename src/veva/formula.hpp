#pragma once
// The operators of formulaic factors that the array face adds to the indicators: differences
// over time (delta).
#include <concepts>
#include <cstddef>
#include <span>

#include "veva/elementwise.hpp"
#include "veva/frame.hpp"
#include "veva/shift.hpp"

namespace veva {

// x minus the shifted x of `ref` (the same window rules: positions, or valid values with skip_nan).
template <std::floating_point T>
Status ta_delta(const Context& ctx, std::span<T> r, std::span<const T> input, std::size_t periods) {
    if (auto err = ta_ref(ctx, r, input, periods)) return err;
    const SeriesSplit split = split_series(ctx, r.size());
    for_each_series(split, [&](std::size_t k) {
        const std::size_t offset = split.offset(k);
        map_lanes(r.data() + offset, split.size(k), [](auto x, auto shifted) { return x - shifted; },
                  input.data() + offset, static_cast<const T*>(r.data() + offset));
    });
    return {};
}

}  // namespace veva
