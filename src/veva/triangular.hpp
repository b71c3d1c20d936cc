#pragma once
#include <cstdint>

namespace veva {

// p(p+1)/2, the sum of the linear weights 1..p, exact in 64 bits whenever it fits (the halving
// comes first; beyond that it wraps, for windows far longer than any series).
inline std::uint64_t triangular(std::uint64_t p) { return p % 2 == 0 ? (p / 2) * (p + 1) : p * ((p + 1) / 2); }

}  // namespace veva
