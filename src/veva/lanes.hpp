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
#include <vector>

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
// One lane: a series run alone by the code of the blocks, so that it rounds and decides exactly as
// it would in any lane of a block.
template <>
struct vector_types<double, 8> {
    typedef double vector __attribute__((vector_size(8)));
    typedef std::int64_t mask __attribute__((vector_size(8)));
};
template <>
struct vector_types<float, 4> {
    typedef float vector __attribute__((vector_size(4)));
    typedef std::int32_t mask __attribute__((vector_size(4)));
};
template <>
struct vector_types<float, 16> {
    typedef float vector __attribute__((vector_size(16)));
    typedef std::int32_t mask __attribute__((vector_size(16)));
};

// The distances in an array between neighbouring series and between a series' neighbouring
// positions: series back to back (a position's step 1), or a stream's time-first rings, which
// hold a position's instruments side by side.
struct Strides {
    std::size_t series;
    std::size_t position = 1;
    Strides(std::size_t series_stride) : series(series_stride) {}  // series back to back
    Strides(std::size_t series_stride, std::size_t position_stride)
        : series(series_stride), position(position_stride) {}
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

    // A tile of W steps from `at` of the W series starting there, transposed back into rows and
    // stored (see load_tile for the way in).
    [[gnu::always_inline]] static void store_tile(T* at, std::size_t stride, V (&t)[W]) {
        transpose(t);
        for (std::size_t k = 0; k < W; ++k) store(at + k * stride, t[k]);
    }

    // ok ? a : b per lane, as bit operations (a select invites per-lane branches).
    [[gnu::always_inline]] static V blend(M ok, V a, V b) {
        return reinterpret_cast<V>((reinterpret_cast<M>(a) & ok) | (reinterpret_cast<M>(b) & ~ok));
    }

    [[gnu::always_inline]] static M blend_int(M ok, M a, M b) { return (a & ok) | (b & ~ok); }

    // In-register W x W transpose (rows <-> steps).
    [[gnu::always_inline]] static void transpose(V (&t)[W]) {
        if constexpr (W == 1) {
            return;
        } else if constexpr (W == 2) {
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

// The lanes of `from` where `due` is set, those of `into` elsewhere, for a state made of lane
// vectors (an accumulator's sums): chunk by chunk of the vector's size. Members that are not lane
// vectors are equal in both (constants of the construction), so any mix of their bytes is them.
template <class M, class S>
[[gnu::always_inline]] inline void blend_lanes(M due, S& into, const S& from) {
    static_assert(std::is_trivially_copyable_v<S> && sizeof(S) % sizeof(M) == 0);
    for (std::size_t k = 0; k < sizeof(S) / sizeof(M); ++k) {
        M a, b;
        std::memcpy(&a, reinterpret_cast<const unsigned char*>(&into) + k * sizeof(M), sizeof(M));
        std::memcpy(&b, reinterpret_cast<const unsigned char*>(&from) + k * sizeof(M), sizeof(M));
        a = (b & due) | (a & ~due);
        std::memcpy(reinterpret_cast<unsigned char*>(&into) + k * sizeof(M), &a, sizeof(M));
    }
}

// W consecutive elements of one series, and one element of each of W series `stride` apart, from
// an array. Views of computed elements (see rolling.hpp) provide the same two loads.
template <class L, class T>
[[gnu::always_inline]] inline typename L::V load_row(const T* p) {
    return L::load(p);
}
template <class L, class T>
[[gnu::always_inline]] inline typename L::V load_column(const T* p, std::size_t stride) {
    return L::gather(p, stride);
}

// A tile: W steps from `at` of the W series starting there (an array or a view), loaded as rows
// and transposed into step vectors.
template <class L, class P>
[[gnu::always_inline]] inline void load_tile(P at, std::size_t stride, typename L::V (&t)[L::W]) {
    for (std::size_t k = 0; k < L::W; ++k) t[k] = load_row<L>(at + k * stride);
    L::transpose(t);
}

// A heap array of lane vectors (or of scalars). The heap aligns to 16 bytes only, and code built
// for wider vectors assumes their full alignment, so vectors are copied in and out; scalars are
// stored as such (bytes copied through would alias every other object for the compiler).
template <class E>
class LaneArray {
    static constexpr bool vector = !std::is_arithmetic_v<E>;
    using Stored = std::conditional_t<vector, unsigned char, E>;

public:
    explicit LaneArray(std::size_t n) : data_(vector ? n * sizeof(E) : n) {}
    [[gnu::always_inline]] E operator[](std::size_t j) const {
        if constexpr (vector) {
            E e;
            std::memcpy(&e, data_.data() + j * sizeof(E), sizeof(E));
            return e;
        } else {
            return data_[j];
        }
    }
    [[gnu::always_inline]] void set(std::size_t j, E e) {
        if constexpr (vector) std::memcpy(data_.data() + j * sizeof(E), &e, sizeof(E));
        else data_[j] = e;
    }

private:
    std::vector<Stored> data_;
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

}  // namespace veva
