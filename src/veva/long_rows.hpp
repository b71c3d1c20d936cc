#pragma once
// Long panels: rows that each carry an instrument code and a time code, in any order, laid out
// as a wide panel (instruments x positions) that the kernels take as it is, and the results
// taken back to the rows. One pass finds the codes' ranges and whether the rows are already in
// instrument-major or time-major order; only rows in another order need the scatter through a
// place per row (no sort: a counting pass over the time codes).
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace veva::long_rows {

enum class Layout {
    Scattered,   // each row goes to its own place (places written)
    Rows,        // the rows are the wide panel read instrument by instrument, every cell once
    Transposed,  // the rows are the wide panel read time by time, every cell once
};

struct Shape {
    std::size_t instruments = 0;
    std::size_t length = 0;  // positions per instrument
    std::size_t rows = 0;    // rows with both codes (the others have no place)
    Layout layout = Layout::Scattered;
    bool duplicate = false;  // two rows of one instrument at one time: nothing else is valid
};

// Codes are 0, 1, ... in sorted order of the labels, -1 for a missing label (the row gets no
// place). With `calendar` a row's position is its time code (the instruments side by side on
// one calendar); otherwise it is the row's rank among its instrument's rows in time order (a
// window counts the instrument's own rows). `places` (one per row) receives each row's
// flat place instrument * length + position, or -1, when the layout is Scattered.
template <class Code>
Shape lay_out(std::span<const Code> instrument, std::span<const Code> time, bool calendar,
              std::span<std::int64_t> places);

// Codes of 64-bit keys (a time's ticks, an instrument's number): 0, 1, ... in increasing order
// of the distinct keys, written to `codes`, -1 for a row that `missing` marks (when not null).
// Returns the first row of each code. A hash table per part of the rows over the pool; the
// distinct keys alone are sorted. Where nearly every key differs (more than an eighth of a
// part's rows) the rows are sorted instead, or, without `or_sort`, nothing is returned (codes
// then undefined).
template <class Code>
std::optional<std::vector<std::int64_t>> factorise(std::span<const std::int64_t> keys, const bool* missing,
                                                   std::span<Code> codes, bool or_sort);

// The rows with a place within `cells` (a place of -1 is none).
std::size_t placed(std::span<const std::int64_t> places, std::size_t cells);

// wide[places[i]] = values[i] for every row with a place within the `cells` elements of `wide`
// (values read with a stride in elements); every other cell gets `fill` first when `fill_rest`.
// Elements are copied as bits: E is an unsigned integer of the element's width.
template <class E>
void scatter(const E* values, std::ptrdiff_t stride, std::span<const std::int64_t> places, E* wide,
             std::size_t cells, bool fill_rest, E fill);

// out[i] (with a stride in elements) = wide[places[i]], or `fill` for a row without a place
// (a place outside the `cells` elements of `wide` counts as none).
template <class E>
void gather(const E* wide, std::span<const std::int64_t> places, std::size_t cells, E* out, std::ptrdiff_t stride,
            E fill);

// out (cols x rows) = the transpose of in (rows x cols), both row by row, in tiles that stay in
// the first-level cache, spread over the pool.
template <class E>
void transpose(const E* in, std::size_t rows, std::size_t cols, E* out);

}  // namespace veva::long_rows
