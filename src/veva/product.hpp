#pragma once
// Moving product, and the cumulative product that periods 0 selects.
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <span>

#include "veva/cumulative.hpp"
#include "veva/infinities.hpp"
#include "veva/rolling.hpp"

namespace veva {

// Zeros are counted instead of multiplied in, so that the product is exact again once the
// last zero has left (dividing by a zero could never take it back out); infinities are counted
// by the driver (infinities.hpp).
template <class T>
struct ProductAcc {
    static constexpr InfinityRule infinities = InfinityRule::Product;
    T product = 1;
    std::int32_t zeros = 0;
    void enter(T v) {
        if (v == 0) ++zeros;
        else product *= v;
    }
    void leave(T v) {
        if (v == 0) --zeros;
        else product /= v;
    }
    T value(std::size_t) const { return zeros > 0 ? T(0) : product; }
};

template <std::floating_point T>
Status ta_product(const Context& ctx, std::span<T> r, std::span<const T> input, std::size_t periods) {
    if (auto err = check_lengths(r, input)) return err;
    if (periods == 0) {
        run_cumulative(ctx, r, input, T(1), [](T acc, T v) { return acc * v; });
        return {};
    }
    run_rolling<ProductAcc>(ctx, r, input, periods);
    return {};
}

}  // namespace veva
