#pragma once
// A stream's call of a kernel: instead of whole series, the kernel's rolling driver continues
// each instrument's state from the bars before (veva.stream). The inputs are the instruments'
// rings: each holds its last C positions twice over (C a multiple of 32, more than the window),
// so that every window of up to C positions lies back to back in it; the stream writes the new
// bars there first. A position i below the window's length is numbered i (the ring, as long as
// the history until the window fills, has not wrapped; the partial windows count from the
// series' start); later ones are numbered
// i mod C + C, which keeps i's place among the anchors' moves (every 8 to 32 positions) and
// leaves the window's C - 1 positions before it. The result has the rings' shape; a bar's value
// goes to its position's place.
//
// A driver says how its rings lie: each instrument's positions back to back, or (`time_first`)
// a position's instruments side by side, position j of instrument k at j * instruments + k, where
// a bar of every instrument is one row: the bar written, the window's oldest position read and
// the result written are three rows, not three scattered places per instrument.
#include <algorithm>
#include <cstddef>
#include <cstring>
#include <span>
#include <type_traits>

#include "veva/frame.hpp"
#include "veva/pool.hpp"

namespace veva {

struct StreamFrame {
    std::span<std::byte> states;  // one state per instrument, back to back
    std::size_t state_size = 0;   // set by the driver (0: no driver of this call streams)
    std::size_t window = 0;       // set by the driver: the positions before a bar that its step reads
    std::size_t position = 0;     // the series position of the first bar (0: the states start afresh)
    std::size_t bars = 0;
    bool size_only = false;       // only say the size of a state
    bool refused = false;         // the states do not fit the driver (nothing was computed)
    bool time_first = false;      // set by the driver: its rings hold a position's instruments side by side

    // The ring place of bar b, for a window of p positions and rings of 2 * `ring` places.
    std::size_t place(std::size_t b, std::size_t p, std::size_t ring) const {
        const std::size_t i = position + b;
        return i < p ? i : i % ring + ring;
    }
    std::byte* kept(std::size_t k) { return states.data() + k * state_size; }
};

// Whether a driver goes on with a stream's call: a probe (size_only) learns the state's size, the
// window and the rings' layout, and stops; a call whose states or rings do not fit is refused.
inline bool stream_admits(StreamFrame& frame, const SeriesSplit& split, std::size_t state_size, std::size_t p,
                          bool time_first = false) {
    frame.time_first = time_first;
    frame.window = p;
    if (frame.size_only) {
        frame.state_size = state_size;
        return false;
    }
    // The ring holds every position so far while the window has not filled, else the window and
    // the bars after its oldest position.
    const std::size_t ring = split.length / 2, end = frame.position + frame.bars;
    const bool fits = end <= p ? end <= ring : ring > p && frame.bars <= ring - p;
    if (frame.state_size != state_size || frame.states.size() != split.count * state_size || ring % 32 != 0 ||
        split.total != split.count * split.length || !fits) {
        frame.refused = true;
        return false;
    }
    return true;
}

// body(k) for every instrument k, chunks of them on the pool, a few thousand steps each.
template <class Body>
void stream_instruments(const StreamFrame& frame, const SeriesSplit& split, Body&& body) {
    const std::size_t grain = std::max<std::size_t>(1, 4096 / std::max<std::size_t>(frame.bars, 1));
    parallel_for(split.count, grain, [&](std::size_t begin, std::size_t end) {
        for (std::size_t k = begin; k < end; ++k) body(k);
    });
}

// body(state, k) for every instrument k, its state taken from the frame (or fresh() at the start)
// and given back after.
template <class State, class Fresh, class Body>
void stream_kept(StreamFrame& frame, const SeriesSplit& split, Fresh&& fresh, Body&& body) {
    static_assert(std::is_trivially_copyable_v<State>);
    stream_instruments(frame, split, [&](std::size_t k) {
        State state = fresh();
        if (frame.position != 0) std::memcpy(static_cast<void*>(&state), frame.kept(k), sizeof(State));
        body(state, k);
        std::memcpy(frame.kept(k), static_cast<const void*>(&state), sizeof(State));
    });
}

// Runs step(state, series, place) for every bar of every instrument, in order, with each
// instrument's state taken from and given back to the frame (or fresh() at the start). `p`: the
// window's length, whose positions before a bar the step reads from the ring (0 for a step that
// reads the bar alone).
template <class State, class Fresh, class Step>
void run_stream(StreamFrame& frame, const SeriesSplit& split, std::size_t p, Fresh&& fresh, Step&& step) {
    if (!stream_admits(frame, split, sizeof(State), p)) return;
    const std::size_t ring = split.length / 2;
    stream_kept<State>(frame, split, fresh, [&](State& state, std::size_t k) {
        for (std::size_t b = 0; b < frame.bars; ++b) step(state, k, frame.place(b, p, ring));
    });
}

// An instrument's positions in a time-first ring (or result): `step` elements apart.
template <class T>
struct Strided {
    T* base;
    std::size_t step;
    T& operator[](std::size_t i) const { return base[i * step]; }
};

// The state of a stream whose bars read their rings alone.
struct NothingKept {};

// run_stream for a kernel whose step reads each instrument's inputs at and before a bar:
// step(state, rs, at, xs...) on the instrument's slices of the result and of the inputs (its
// rings), `at` the bar's place in them.
template <class State, class T, class Fresh, class Step, class... X>
void stream_series(const Context& ctx, std::span<T> r, std::size_t p, Fresh&& fresh, Step&& step,
                   std::span<X>... x) {
    const SeriesSplit split = split_series(ctx, r.size());
    run_stream<State>(*ctx.stream, split, p, fresh, [&](State& state, std::size_t k, std::size_t at) {
        const std::size_t offset = split.offset(k), n = split.length;
        step(state, r.subspan(offset, n), at, x.subspan(offset, n)...);
    });
}

// A stream's bars of a kernel whose step reads the bar alone (recurrences), in time-first rings:
// result = step(state, x...) with each instrument's inputs at the bar.
template <class State, class T, class Fresh, class Step, class... X>
void stream_bars(const Context& ctx, std::span<T> r, Fresh&& fresh, Step&& step, std::span<X>... x) {
    StreamFrame& frame = *ctx.stream;
    const SeriesSplit split = split_series(ctx, r.size());
    if (!stream_admits(frame, split, sizeof(State), 0, true)) return;
    const std::size_t ring = split.length / 2, count = split.count;
    stream_kept<State>(frame, split, fresh, [&](State& state, std::size_t k) {
        for (std::size_t b = 0; b < frame.bars; ++b) {
            const std::size_t at = frame.place(b, 0, ring) * count + k;
            r[at] = step(state, x[at]...);
        }
    });
}

}  // namespace veva
