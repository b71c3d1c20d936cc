#pragma once
// The execution context every call works on: which part of each series is evaluated, how the
// arrays split into series and how rolling windows treat missing values.
#include <cstdint>
#include <span>
#include <string>

namespace veva {

inline constexpr std::uint64_t FLAG_SKIP_NAN = 1;  // windows hold valid observations only
inline constexpr std::uint64_t FLAG_STRICT = 2;    // no partial warm-up output

// The array face's options of single functions (keyword options of the same names); `standard`
// is each function's plain definition, the one the flat face always runs.
// ties: which rank equal values share (min, average, max, or first: by position), or which
// position a tied extreme is reported at (newest, oldest).
enum class Ties : std::uint8_t { standard, min, average, max, first, newest, oldest };
// norm: how a rank r among n values is scaled: none (r), pct (r / n), unit ((r - 1) / (n - 1)).
enum class Norm : std::uint8_t { standard, none, pct, unit };
// nans: what a NaN in a weighted window does: propagate (NaN result) or zero (counts as 0).
enum class Nans : std::uint8_t { standard, propagate, zero };

// Where the array face's definitions depart from the flat face's. The process-wide context cell
// never sets these, so calls through the flat face always run the plain definitions; they are
// not part of the context's text form.
struct Variant {
    bool seed_at_first_valid = false;  // ema/sma/dma start each series at its first non-NaN value
    bool nan_rank = false;             // rank is NaN where the current observation is NaN
    bool stable_sums = false;          // running-sum statistics use the accurate arithmetic
    Ties ties = Ties::standard;
    Norm norm = Norm::standard;
    Nans nans = Nans::standard;
    std::uint32_t ddof = 1;  // dispersion divides by n - ddof
    // The observed window (array face `min_periods=k`): the positional window of the last
    // `periods` positions with its NaNs left out, a result once it holds at least this many
    // valid observations (the current one need not be valid). 0: the window the flags select.
    // The face sets it together with FLAG_SKIP_NAN, so that every kernel takes its valid-value
    // path, whose window object (skip_nan_window.hpp) then follows this rule instead.
    std::size_t min_periods = 0;
};

struct StreamFrame;

struct Context {
    std::int32_t start = 0;
    std::int32_t end = 0;
    std::uint32_t groups = 0;
    std::uint64_t flags = 0;
    Variant variant{};
    // The order in which a cross-section visits the series: series_order[c] is the series of its
    // c-th member; empty, the series' own order. The array face sets it where an array's memory
    // holds several instrument axes in another order than row-major (Fortran order), so that a
    // cross-section is reduced in the same order whatever the layout, and gives the same bits.
    std::span<const std::uint32_t> series_order{};
    // A stream's call (stream_frame.hpp): the rolling drivers continue each instrument's state
    // over new bars instead of computing whole series. Set by the array face's stream calls only.
    StreamFrame* stream = nullptr;

    bool skip_nan() const { return (flags & FLAG_SKIP_NAN) != 0; }
    bool strict() const { return (flags & FLAG_STRICT) != 0; }
};

// "Context { start: 0, groups: 0, flags: 0 }" (end is not part of the text).
std::string to_string(const Context& ctx);

}  // namespace veva
