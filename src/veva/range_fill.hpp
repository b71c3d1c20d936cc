#pragma once
// For kernels that write every position of a part of the evaluation range themselves: instead
// of the whole-series pre-fill, which would write those positions twice (costly on kernels
// that only move memory), they fill just the positions outside the part they write.
#include <algorithm>
#include <cstddef>
#include <span>

namespace veva {

// Sets rs[i] = value for every i outside [from, to); all of rs when the part is empty.
template <class T>
void fill_outside(std::span<T> rs, std::size_t from, std::size_t to, T value) {
    to = std::min(to, rs.size());
    if (from >= to) {
        std::fill(rs.begin(), rs.end(), value);
        return;
    }
    std::fill(rs.begin(), rs.begin() + from, value);
    std::fill(rs.begin() + to, rs.end(), value);
}

}  // namespace veva
