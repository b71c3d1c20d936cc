#pragma once
// Arithmetic helpers that read the same for one element and for a vector of lanes, so that an
// accumulator's output rule is written once: data-dependent choices become lane selects, and
// the square root is the correctly rounded one in either form.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "veva/lanes.hpp"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace veva {

template <class V>
inline constexpr bool is_lane_vector = !std::is_floating_point_v<V>;

// The element `e` in every lane.
template <class V>
[[gnu::always_inline]] inline V splat(element_t<V> e) {
    if constexpr (is_lane_vector<V>) {
        V v;
        for (std::size_t k = 0; k < sizeof(V) / sizeof(e); ++k) v[k] = e;
        return v;
    } else {
        return e;
    }
}

// c ? a : b per lane; `c` is the result of a comparison of V values.
template <class V, class C>
[[gnu::always_inline]] inline V select(C c, V a, V b) {
    if constexpr (is_lane_vector<V>) {
        using M = decltype(a < b);
        return reinterpret_cast<V>((reinterpret_cast<M>(a) & c) | (reinterpret_cast<M>(b) & ~c));
    } else {
        return c ? a : b;
    }
}

// |v| < eps (false for NaN), as a lane mask or a bool.
template <class V>
[[gnu::always_inline]] inline auto near_zero(V v, element_t<V> eps) {
    if constexpr (is_lane_vector<V>) return (v < eps) & (v > -eps);
    else return v < eps && v > -eps;
}

template <class V>
[[gnu::always_inline]] inline V lane_sqrt(V v) {
    if constexpr (is_lane_vector<V>) {
        V out;
        for (std::size_t k = 0; k < sizeof(V) / sizeof(v[0]); ++k) out[k] = std::sqrt(v[k]);
        return out;
    } else {
        return std::sqrt(v);
    }
}

// A count held in integer lanes (a sum of comparison masks, 0 .. 2^52) in the element type,
// exactly. 64-bit lanes go through the bits of 2^52 + c: x86-64 has no packed conversion of
// 64-bit integers before AVX-512, so the plain conversion would leave the vector registers.
template <class V, class M>
[[gnu::always_inline]] inline V count_in_lanes(M c) {
    if constexpr (sizeof(element_t<V>) == 8) {
        constexpr std::int64_t two_52_bits = 0x4330000000000000;  // the bits of 2^52
        return reinterpret_cast<V>(c | two_52_bits) - splat<V>(0x1p52);
    } else {
        return __builtin_convertvector(c, V);
    }
}

// A window's count as an accumulator's formula reads it: one count for the whole window (an
// integer, as the element type E), or one per lane (a vector of lanes, the observed window's
// counts of valid entries, taken as it is).
template <class E, class N>
[[gnu::always_inline]] inline auto as_count(N n) {
    if constexpr (std::is_integral_v<N>) return static_cast<E>(n);
    else return n;
}

// The lanes (or, for one count, whether) below `least`: an accumulator's "too few" rule.
template <class E, class N>
[[gnu::always_inline]] inline auto below(N n, std::size_t least) {
    if constexpr (std::is_integral_v<N>) return static_cast<std::size_t>(n) < least;
    else return n < static_cast<E>(least);
}

// Whether any lane of a mask (or a bool) is set. A 32-byte mask exists only in
// code built for AVX2 (lane_blocks.hpp), where one vptest reads it; the intrinsic would not inline
// into these target-less templates, hence the asm. A 16-byte mask's byte mask is read in one
// SSE2 instruction (every x86-64 has it).
template <class M>
[[gnu::always_inline]] inline bool any_lane(M m) {
    if constexpr (std::is_same_v<M, bool>) {
        return m;
    } else if constexpr (sizeof(M) == 32) {
#if defined(__x86_64__) && defined(__GNUC__)
        bool none;
        asm("vptest %1, %1" : "=@ccz"(none) : "x"(m));
        return !none;
#else
        return any_lane(__builtin_shufflevector(m, m, 0, 1) | __builtin_shufflevector(m, m, 2, 3));
#endif
    } else {
#if defined(__SSE2__)
        if constexpr (sizeof(M) == 16) return _mm_movemask_epi8(reinterpret_cast<__m128i>(m)) != 0;
#endif
        bool any = false;
        for (std::size_t k = 0; k < sizeof(M) / sizeof(m[0]); ++k) any |= m[k] != 0;
        return any;
    }
}

}  // namespace veva
