#pragma once
// Rolling Shannon entropy (in nats) of a histogram of the valid values of the positional window,
// with `bins` equal-width bins between the window's minimum and maximum.
#include <algorithm>
#include <cmath>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "veva/frame.hpp"

namespace veva {

// The histogram of one series' windows. Only non-empty bins matter, so there are never more
// counters than the data needs: a dense array when `bins` is within a small multiple of the
// window, else the sorted bin numbers of the window's values.
template <class T>
class EntropyHistogram {
public:
    EntropyHistogram(std::uint64_t bins, std::size_t most_values)
        : bins_(bins), dense_(bins <= 2 * static_cast<std::uint64_t>(most_values) + 64) {
        if (dense_) counts_.resize(bins);
        else numbers_.reserve(most_values);
    }

    // Entropy of n >= 2 values whose minimum lo is below their maximum hi.
    T entropy(std::span<const T> values, T lo, T hi) {
        const T width = (hi - lo) / static_cast<T>(bins_);
        const T n = static_cast<T>(values.size());
        T h = 0;
        auto add_bin = [&](std::size_t count) {
            const T p = static_cast<T>(count) / n;
            h = h - std::log(p) * p;
        };
        if (dense_) {
            std::fill(counts_.begin(), counts_.end(), 0);
            for (const T v : values) ++counts_[bin_of(v, lo, width)];
            for (const std::size_t count : counts_)
                if (count != 0) add_bin(count);
        } else {
            numbers_.clear();
            for (const T v : values) numbers_.push_back(bin_of(v, lo, width));
            std::sort(numbers_.begin(), numbers_.end());
            for (std::size_t k = 0, run; k < numbers_.size(); k += run) {
                for (run = 1; k + run < numbers_.size() && numbers_[k + run] == numbers_[k];) ++run;
                add_bin(run);
            }
        }
        return h;
    }

private:
    // The integer part of (v - lo) / width; a quotient that is NaN, -1 or below, or 2^64 or
    // more falls into the last bin, and so does anything past it.
    std::uint64_t bin_of(T v, T lo, T width) const {
        const T quotient = (v - lo) / width;
        constexpr T two_to_64 = T(18446744073709551616.0);
        if (!is_valid(quotient) || quotient <= T(-1) || quotient >= two_to_64) return bins_ - 1;
        return std::min<std::uint64_t>(static_cast<std::uint64_t>(quotient), bins_ - 1);
    }

    std::uint64_t bins_;
    bool dense_;
    std::vector<std::size_t> counts_;
    std::vector<std::uint64_t> numbers_;
};

template <std::floating_point T>
Status ta_entropy(const Context& ctx, std::span<T> r, std::span<const T> input, std::size_t periods,
                  std::uint64_t bins) {
    if (auto err = check_lengths(r, input)) return err;
    if (bins == 0) bins = 10;
    const bool strict = ctx.strict();
    run_series(
        ctx, r,
        [&](std::span<T> rs, Range rg, std::span<const T> xs) {
            const std::size_t most_values = std::min(periods, xs.size());
            std::vector<T> values;
            values.reserve(most_values);
            EntropyHistogram<T> histogram(bins, most_values);
            for (std::size_t i = rg.s; i < rg.e; ++i) {
                // The observed window (min_count > 0): a result once that many values are valid,
                // where x[i] is NaN too.
                if (rg.min_count == 0 && (!is_valid(xs[i]) || (strict && (periods == 0 || i + 1 < periods)))) continue;
                values.clear();
                for (std::size_t j = i + 1 - std::min(i + 1, periods); j <= i; ++j)
                    if (is_valid(xs[j])) values.push_back(xs[j]);
                if (values.size() < rg.min_count) continue;
                if (values.size() < 2) {
                    rs[i] = T(0);
                    continue;
                }
                T lo = values[0], hi = values[0];
                for (const T v : values) {
                    lo = std::min(lo, v);
                    hi = std::max(hi, v);
                }
                rs[i] = lo == hi ? T(0) : histogram.entropy(values, lo, hi);
            }
        },
        input);
    return {};
}

}  // namespace veva
