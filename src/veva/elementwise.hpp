#pragma once
// Branch-free element-wise helpers. Under the default floating-point model (comparisons may
// trap) the compiler turns `ok ? a : b` with a NaN or zero test into a branch: on data with
// scattered NaNs that branch is mispredicted, and it keeps element-wise loops from vectorising.
// A bit mask chooses without a branch and returns the chosen value bit for bit.
#include <bit>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "veva/lanes.hpp"

namespace veva {

// `a` where ok, else `b`.
template <std::floating_point T>
inline T choose(bool ok, T a, T b) {
    using U = std::conditional_t<sizeof(T) == 8, std::uint64_t, std::uint32_t>;
    const U mask = U(0) - U(ok);
    return std::bit_cast<T>((std::bit_cast<U>(a) & mask) | (std::bit_cast<U>(b) & ~mask));
}

// 16-byte lane vectors (2 doubles or 4 floats) for element-wise loops.
template <std::floating_point T>
using ElementLanes = Lanes<T, 16>;

// out[k] = fn(in[k]...) for every k in [0, n), one lane vector at a time. The last, partial
// vector is computed once more on inputs padded with zeros, and only its real lanes are stored,
// so a single formula serves every element.
template <std::floating_point T, class Fn, class... In>
void map_lanes(T* out, std::size_t n, Fn&& fn, const In*... in) {
    using L = ElementLanes<T>;
    std::size_t k = 0;
    for (; k + L::W <= n; k += L::W) L::store(out + k, fn(L::load(in + k)...));
    if (k == n) return;
    const std::size_t rest = n - k;
    auto padded = [&](const T* p) {
        typename L::V v{};
        std::memcpy(&v, p + k, rest * sizeof(T));
        return v;
    };
    const typename L::V v = fn(padded(in)...);
    std::memcpy(out + k, &v, rest * sizeof(T));
}

}  // namespace veva
