#pragma once
// Lanes: several series advanced in lockstep, one SIMD lane per series. The chain of dependent
// additions of a running sum, and a division per output, bound a rolling kernel on one series;
// lanes give the processor independent chains and divide for several series at once. Lane
// operations are IEEE element-wise, so every lane rounds exactly as the one-series code does.
//
// Series lie `stride` elements apart. A tile is W consecutive steps of W series: it is loaded
// as W row vectors and transposed into W step vectors (lane k = series k), and back for stores.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>
#include <utility>

namespace veva {

// Native vector types: 16 bytes everywhere on x86-64, 32 bytes for AVX2 code.
template <class T, std::size_t Bytes>
struct vector_types;
template <>
struct vector_types<double, 16> {
    typedef double vector __attribute__((vector_size(16)));
    typedef std::int64_t mask __attribute__((vector_size(16)));
};
template <>
struct vector_types<double, 32> {
    typedef double vector __attribute__((vector_size(32)));
    typedef std::int64_t mask __attribute__((vector_size(32)));
};
template <>
struct vector_types<float, 16> {
    typedef float vector __attribute__((vector_size(16)));
    typedef std::int32_t mask __attribute__((vector_size(16)));
};

template <class T, std::size_t Bytes>
struct Lanes {
    using V = typename vector_types<T, Bytes>::vector;
    using M = typename vector_types<T, Bytes>::mask;  // comparison results: -1 true, 0 false
    static constexpr std::size_t W = Bytes / sizeof(T);

    [[gnu::always_inline]] static V load(const T* p) {
        V v;
        std::memcpy(&v, p, sizeof(V));
        return v;
    }
    [[gnu::always_inline]] static void store(T* p, V v) { std::memcpy(p, &v, sizeof(V)); }

    // One step of every series: element i of the W series starting at `base`.
    template <std::size_t... k>
    [[gnu::always_inline]] static V gather(const T* base, std::size_t stride, std::index_sequence<k...>) {
        return V{base[k * stride]...};
    }
    [[gnu::always_inline]] static V gather(const T* base, std::size_t stride) {
        return gather(base, stride, std::make_index_sequence<W>{});
    }
    [[gnu::always_inline]] static void scatter(T* base, std::size_t stride, V v) {
        for (std::size_t k = 0; k < W; ++k) base[k * stride] = v[k];
    }

    // A tile: W steps from `at` of the W series starting there, loaded as rows and transposed
    // into step vectors; and back.
    [[gnu::always_inline]] static void load_tile(const T* at, std::size_t stride, V (&t)[W]) {
        for (std::size_t k = 0; k < W; ++k) t[k] = load(at + k * stride);
        transpose(t);
    }
    [[gnu::always_inline]] static void store_tile(T* at, std::size_t stride, V (&t)[W]) {
        transpose(t);
        for (std::size_t k = 0; k < W; ++k) store(at + k * stride, t[k]);
    }

    // ok ? a : b per lane, as bit operations (a select invites per-lane branches).
    [[gnu::always_inline]] static V blend(M ok, V a, V b) {
        return reinterpret_cast<V>((reinterpret_cast<M>(a) & ok) | (reinterpret_cast<M>(b) & ~ok));
    }

    // In-register W x W transpose (rows <-> steps).
    [[gnu::always_inline]] static void transpose(V (&t)[W]) {
        if constexpr (W == 2) {
            using I = M;
            const V a = t[0], b = t[1];
            t[0] = __builtin_shuffle(a, b, I{0, 2});
            t[1] = __builtin_shuffle(a, b, I{1, 3});
        } else {
            static_assert(W == 4);
            using I = M;
            // Interleave pairs, then pairs of pairs. 32-byte vectors interleave within their
            // 16-byte halves, so their first stage picks elements 0/2 and 1/3.
            constexpr bool halves = sizeof(V) == 32;
            constexpr I lo = halves ? I{0, 4, 2, 6} : I{0, 4, 1, 5};
            constexpr I hi = halves ? I{1, 5, 3, 7} : I{2, 6, 3, 7};
            const V u0 = __builtin_shuffle(t[0], t[1], lo);
            const V u1 = __builtin_shuffle(t[0], t[1], hi);
            const V u2 = __builtin_shuffle(t[2], t[3], lo);
            const V u3 = __builtin_shuffle(t[2], t[3], hi);
            if constexpr (halves) {  // u0 = (a0 b0 a2 b2), u1 = (a1 b1 a3 b3)
                t[0] = __builtin_shuffle(u0, u2, I{0, 1, 4, 5});
                t[1] = __builtin_shuffle(u1, u3, I{0, 1, 4, 5});
                t[2] = __builtin_shuffle(u0, u2, I{2, 3, 6, 7});
                t[3] = __builtin_shuffle(u1, u3, I{2, 3, 6, 7});
            } else {  // u0 = (a0 b0 a1 b1), u1 = (a2 b2 a3 b3)
                t[0] = __builtin_shuffle(u0, u2, I{0, 1, 4, 5});
                t[1] = __builtin_shuffle(u0, u2, I{2, 3, 6, 7});
                t[2] = __builtin_shuffle(u1, u3, I{0, 1, 4, 5});
                t[3] = __builtin_shuffle(u1, u3, I{2, 3, 6, 7});
            }
        }
    }
};

// The element type of a lane vector, or T itself for a scalar.
template <class V>
struct element_of {
    using type = V;
};
template <class V>
    requires requires(V v) { v[0]; }
struct element_of<V> {
    using type = std::remove_cvref_t<decltype(std::declval<V>()[0])>;
};
template <class V>
using element_t = typename element_of<V>::type;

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

}  // namespace veva
