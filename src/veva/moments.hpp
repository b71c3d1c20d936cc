#pragma once
// Rolling sample skewness and sample excess kurtosis from one-pass power sums, the sums of
// cubed and fourth-power deviations expanded around the mean.
#include <concepts>
#include <cstddef>
#include <span>
#include <type_traits>

#include "veva/stats.hpp"

namespace veva {

// Adjusted Fisher-Pearson coefficient; 0 for a variance within eps of 0, NaN for one below -eps.
template <class V>
struct SkewnessAcc : PowerSums<V, 3>, InBothSums<SkewnessAcc<V>> {
    using E = element_t<V>;
    using PowerSums<V, 3>::PowerSums;
    template <bool accurate, class N>  // one count, or one per lane (the observed window)
    V evaluate(N count) const {
        if constexpr (std::is_integral_v<N>)
            if (this->too_few(count)) return this->nan();
        const auto n = as_count<E>(count);
        const V mean = this->s1 / n;
        const V v = (this->s2 - mean * (mean * n)) / (n - E(1));
        const V sd = lane_sqrt(v);
        const V m3 = mean * (mean * (mean * (E(2) * n))) + (this->s3 - this->s2 * (mean * E(3)));
        const V skew = (n / ((n - E(1)) * (n - E(2)))) * (m3 / (sd * (sd * sd)));
        return this->unless_too_few(count, select(this->template vanishes<accurate>(v, n), V{}, skew));
    }
};

// Sample excess kurtosis; 0 for a variance within eps of 0.
template <class V>
struct KurtosisAcc : PowerSums<V, 4>, InBothSums<KurtosisAcc<V>> {
    using E = element_t<V>;
    using PowerSums<V, 4>::PowerSums;
    template <bool accurate, class N>  // one count, or one per lane (the observed window)
    V evaluate(N count) const {
        if constexpr (std::is_integral_v<N>)
            if (this->too_few(count)) return this->nan();
        const auto n = as_count<E>(count);
        const V mean = this->s1 / n;
        const V mean2 = mean * mean;
        const V v = (this->s2 - mean2 * n) / (n - E(1));
        const V m4 = this->s4 - this->s3 * (mean * E(4)) + this->s2 * (mean2 * E(6)) - mean2 * mean2 * (n * E(3));
        const auto scale = n * (n + E(1)) / ((n - E(1)) * (n - E(2)) * (n - E(3)));
        const auto shift = E(3) * ((n - E(1)) * (n - E(1))) / ((n - E(2)) * (n - E(3)));
        const V kurt = scale * m4 / (v * v) - shift;
        return this->unless_too_few(count, select(this->template vanishes<accurate>(v, n), V{}, kurt));
    }
};

template <std::floating_point T>
Status ta_skewness(const Context& ctx, std::span<T> r, std::span<const T> input, std::size_t periods) {
    if (auto err = check_lengths(r, input)) return err;
    run_rolling_sums<SkewnessAcc>(ctx, r, input, periods, min_observations(ctx, periods, 3));
    return {};
}

template <std::floating_point T>
Status ta_kurtosis(const Context& ctx, std::span<T> r, std::span<const T> input, std::size_t periods) {
    if (auto err = check_lengths(r, input)) return err;
    run_rolling_sums<KurtosisAcc>(ctx, r, input, periods, min_observations(ctx, periods, 4));
    return {};
}

}  // namespace veva
