#pragma once
// The series frame every rolling kernel shares: length and period checks, split of the flat
// arrays into back-to-back series, the evaluation range of a series and its warm-up, the window
// rules the flags select, NaN pre-fill and one task per series on the worker pool.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <new>
#include <span>
#include <string>

#include "veva/context.hpp"
#include "veva/error.hpp"
#include "veva/pool.hpp"

namespace veva {

// Element of a boolean array: one byte, any non-zero byte is true (NumPy views of other
// integer data can hold bytes other than 0 and 1, so a C++ bool would not be safe to read).
using boolean = std::uint8_t;

template <class T>
inline constexpr T NaN = std::numeric_limits<T>::quiet_NaN();

// A valid observation is anything but NaN; infinities are valid.
template <class T>
inline bool is_valid(T x) {
    return x == x;
}

// Half-open range [s, e) of the evaluated positions of one series, and the rule of its
// valid-value windows: min_count > 0 makes them the observed window (see Variant::min_periods).
struct Range {
    std::size_t s = 0;
    std::size_t e = 0;
    std::size_t min_count = 0;
};

// The observed window's rule for a result at a position whose window holds n valid
// observations: at least min_count of them, and a valid current observation when the result is
// about it (`of_current`: a z-score, a rank).
inline bool observed_due(std::size_t min_count, std::size_t n, bool current_valid, bool of_current) {
    return n >= min_count && (current_valid || !of_current);
}

// Resolves the context's start/end for a series of length n. Negative values count from the
// end; the sums are formed in 64 bits so that series of 2^31 elements and more resolve too.
inline Range eval_range(const Context& ctx, std::size_t n) {
    if (n == 0) return {};
    const auto len = static_cast<std::int64_t>(n);
    std::int64_t s = ctx.start >= 0 ? std::min<std::int64_t>(ctx.start, len - 1)
                                    : std::max<std::int64_t>(0, ctx.start + len);
    std::int64_t e = ctx.end == 0  ? len
                     : ctx.end > 0 ? std::min<std::int64_t>(ctx.end, len)
                                   : std::max<std::int64_t>(0, ctx.end + len);
    return {static_cast<std::size_t>(s), static_cast<std::size_t>(e)};
}

// The range of the observed window (Variant::min_periods) over a series of length n: it is
// walked from the series' first position, as the positional window's warm-up would reach, so
// that a later start gives the bits of the whole series; what it wrote before start is undone
// after (undo_before_start).
inline Range observed_range(const Context& ctx, std::size_t n) {
    return Range{0, eval_range(ctx, n).e, ctx.variant.min_periods};
}

// The first position a window of `p` positions ending at s reads: the warm-up before the range.
inline std::size_t warmup_start(Range rg, std::size_t p) {
    return rg.s - std::min(rg.s, p);
}

// The window rules the flags select, as compile-time constants: calls
// f.template operator()<skip_nan, strict>() (skip_nan: windows of valid observations; strict:
// no output for a partial warm-up window), so that each kernel compiles one loop per mode and
// tests no flag inside it.
template <class F>
decltype(auto) with_window_mode(const Context& ctx, F&& f) {
    switch (ctx.flags & (FLAG_SKIP_NAN | FLAG_STRICT)) {
        case 0: return f.template operator()<false, false>();
        case FLAG_STRICT: return f.template operator()<false, true>();
        case FLAG_SKIP_NAN: return f.template operator()<true, false>();
        default: return f.template operator()<true, true>();
    }
}

// The same for a kernel whose window the skip-NaN flag does not change (or that decided it
// already): f.template operator()<strict>().
template <class F>
decltype(auto) with_strict(const Context& ctx, F&& f) {
    if (ctx.strict()) return f.template operator()<true>();
    return f.template operator()<false>();
}

// Compares the result length with every input; the first mismatch is reported.
template <class R, class... In>
Status check_lengths(std::span<R> r, std::span<In>... inputs) {
    Status status;
    auto check = [&](std::size_t n) {
        if (!status && n != r.size()) status = Error::length_mismatch(r.size(), n);
    };
    (check(inputs.size()), ...);
    return status;
}

// "beta requires periods >= 2, got 1"
inline Status check_periods(const char* kernel, std::size_t periods, std::size_t least) {
    if (periods >= least) return {};
    return Error::invalid_period(std::string(kernel) + " requires periods >= " + std::to_string(least) + ", got " +
                                 std::to_string(periods));
}

// The cut of `len` elements into series of `length` elements (the last may be shorter).
struct SeriesSplit {
    std::size_t total;
    std::size_t length;
    std::size_t count;

    std::size_t offset(std::size_t k) const { return k * length; }
    std::size_t size(std::size_t k) const { return std::min(length, total - k * length); }
};

inline SeriesSplit split_series(const Context& ctx, std::size_t len) {
    const std::size_t groups = ctx.groups == 0 ? 1 : ctx.groups;
    const std::size_t length = len / groups;
    if (length == 0) throw Fault("chunk_size must not be zero");
    return {len, length, (len + length - 1) / length};
}

// Series handed to one pool chunk: enough elements to outweigh the scheduling cost, and still
// several chunks per thread so that uneven series balance out.
inline std::size_t series_grain(const SeriesSplit& split) {
    constexpr std::size_t min_elements_per_chunk = 16384;
    const std::size_t by_size = (min_elements_per_chunk + split.length - 1) / split.length;
    const std::size_t by_balance = std::max<std::size_t>(1, split.count / (4 * pool_concurrency()));
    return std::max<std::size_t>(1, std::min(by_size, by_balance));
}

// Runs body(k) once per series; on the pool when there is more than one chunk of work, on the
// calling thread otherwise.
template <class Body>
void for_each_series(const SeriesSplit& split, Body&& body) {
    if (split.count == 1) return body(std::size_t{0});
    parallel_for(split.count, series_grain(split), [&](std::size_t begin, std::size_t end) {
        for (std::size_t k = begin; k < end; ++k) body(k);
    });
}

enum class Prefill { Yes, No };

// NaN again before each series' start, after a walk over observed ranges.
template <class T>
void undo_before_start(const Context& ctx, const SeriesSplit& split, std::span<T> r) {
    for (std::size_t k = 0; k < split.count; ++k)
        std::fill_n(r.data() + split.offset(k), std::min(eval_range(ctx, split.size(k)).s, split.size(k)), NaN<T>);
}

// An input's elements of one series: the slice of an array, or a view (elements computed from
// several arrays, see rolling.hpp) moved to the series' first position.
template <class T>
std::span<T> series_slice(std::span<T> x, std::size_t offset, std::size_t n) {
    return x.subspan(offset, n);
}
template <class X>
X series_slice(X x, std::size_t offset, std::size_t) {
    return x + offset;
}

// Series k of the frame: body(r, range, inputs...) on the series' slices of the result and of
// the inputs, with its evaluation range. The result is pre-filled with NaN unless the kernel
// keeps earlier contents.
template <Prefill prefill = Prefill::Yes, class T, class Body, class... In>
void on_series(const Context& ctx, const SeriesSplit& split, std::size_t k, std::span<T> r, Body&& body,
               const In&... inputs) {
    const std::size_t offset = split.offset(k), n = split.size(k);
    std::span<T> rs = r.subspan(offset, n);
    if constexpr (prefill == Prefill::Yes) std::fill(rs.begin(), rs.end(), NaN<T>);
    Range rg = eval_range(ctx, n);
    if (ctx.variant.min_periods == 0) {
        body(rs, rg, series_slice(inputs, offset, n)...);
        return;
    }
    // The observed window reads the positions before s as warm-up, as the positional window
    // does: its walk starts at the series' first position, and what it wrote before s is undone.
    const std::size_t s = std::min(rg.s, n);
    body(rs, Range{0, rg.e, ctx.variant.min_periods}, series_slice(inputs, offset, n)...);
    std::fill_n(rs.data(), s, NaN<T>);
}

// The common frame: split, then the per-series body on every series (see on_series).
template <Prefill prefill = Prefill::Yes, class T, class Body, class... In>
void run_series(const Context& ctx, std::span<T> r, Body&& body, std::span<In>... inputs) {
    const SeriesSplit split = split_series(ctx, r.size());
    for_each_series(split, [&](std::size_t k) { on_series<prefill>(ctx, split, k, r, body, inputs...); });
}

}  // namespace veva
