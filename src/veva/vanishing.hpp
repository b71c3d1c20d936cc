#pragma once
// The threshold below which a variance or a denominator counts as zero, and the test against it.
#include <limits>

#include "veva/lane_math.hpp"

namespace veva {

// Below this a variance or a denominator counts as zero.
template <class T>
inline constexpr T vanishing = std::numeric_limits<T>::epsilon();

// |v| > eps (false for NaN), as a lane mask or a bool.
template <class V>
[[gnu::always_inline]] inline auto beyond(V v, element_t<V> eps) {
    if constexpr (is_lane_vector<V>) return (v > eps) | (v < -eps);
    else return v > eps || v < -eps;
}

}  // namespace veva
