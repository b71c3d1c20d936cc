// Bindings of the exponential and weighted averages. ema, sma and dma drive one smoother and
// differ in how the binding turns their parameters into its smoothing factor.
#include "lib/patterns.hpp"
#include "lib/registry.hpp"
#include "veva/ema.hpp"
#include "veva/lwma.hpp"

namespace veva::py {
namespace {

// Gives a span's element type with const removed. For std::span<const double> it is double, so
// read-only and writable spans yield the same T.
template <class S>
using element_of_span = std::remove_const_t<typename S::element_type>;

// ema, sma and dma all call ema_impl with a smoothing factor and a count. Only ema passes its
// periods as the count; the others pass 0.
struct EmaDef {
    static constexpr const char* name = "ema";
    static constexpr std::array params{"r", "input", "periods"};
    using Scalars = std::tuple<Count>;
    static constexpr bool bool_input = false;
    static Status run(const Context& ctx, auto r, auto input, std::uint64_t periods) {
        using T = element_of_span<decltype(r)>;
        // For example, periods 9 gives alpha = 2 / 10 = 0.2, periods 1 gives 1, and periods 0
        // gives 2.
        const T alpha = T(2) / static_cast<T>(periods + 1);  // periods + 1 in 64-bit unsigned
        return ema_impl(ctx, r, input, alpha, periods);
    }
};

struct SmaDef {
    static constexpr const char* name = "sma";
    static constexpr std::array params{"r", "input", "n", "m"};
    using Scalars = std::tuple<Count, Count>;
    static constexpr bool bool_input = false;
    static Status run(const Context& ctx, auto r, auto input, std::uint64_t n, std::uint64_t m) {
        using T = element_of_span<decltype(r)>;
        // Both counts are cast to T before dividing, so n = 5 and m = 2 give 0.4 rather than the
        // integer quotient 0.
        return ema_impl(ctx, r, input, static_cast<T>(m) / static_cast<T>(n), 0);
    }
};

struct DmaDef {
    static constexpr const char* name = "dma";
    static constexpr std::array params{"r", "input", "weight"};
    using Scalars = std::tuple<Real>;
    static constexpr bool bool_input = false;
    // weight reaches ema_impl as given, with no conversion to the span's element type and no range
    // check here.
    static Status run(const Context& ctx, auto r, auto input, auto weight) { return ema_impl(ctx, r, input, weight, 0); }
};

// lwma and weighted_delay use their own kernels rather than ema_impl and pass periods straight
// through.
struct LwmaDef {
    static constexpr const char* name = "lwma";
    static constexpr std::array params{"r", "input", "periods"};
    using Scalars = std::tuple<Count>;
    static constexpr bool bool_input = false;
    static Status run(const Context& ctx, auto r, auto input, std::uint64_t periods) {
        return ta_lwma(ctx, r, input, periods);
    }
};

struct WeightedDelayDef {
    static constexpr const char* name = "weighted_delay";
    static constexpr std::array params{"r", "input", "periods"};
    using Scalars = std::tuple<Count>;
    static constexpr bool bool_input = false;
    static Status run(const Context& ctx, auto r, auto input, std::uint64_t periods) {
        return ta_weighted_delay(ctx, r, input, periods);
    }
};

// The alpha formula in this docstring is the one computed in EmaDef::run, so change the two
// together.
const Registration ema{"ema", &single_input<EmaDef>,
                       "ema(r, input, periods)\n--\n\n"
                       "Exponential Moving Average (variant of EMA)\n"
                       "\n"
                       "alpha = 2 / (n + 1)\n"
                       "\n"
                       "https://en.wikipedia.org/wiki/Moving_average#Exponential_moving_average\n"};
// weight = m / n here is the factor built in SmaDef::run, with m as the numerator.
const Registration sma{"sma", &single_input<SmaDef>,
                       "sma(r, input, n, m)\n--\n\nExponential Moving Average (variant of well-known EMA) weight = m / n"};
const Registration dma{"dma", &single_input<DmaDef>, "dma(r, input, weight)\n--\n\nExponential Moving Average"};
const Registration lwma{"lwma", &single_input<LwmaDef>, "lwma(r, input, periods)\n--\n\nLinear Weighted Moving Average"};
const Registration weighted_delay{
    "weighted_delay", &single_input<WeightedDelayDef>,
    "weighted_delay(r, input, periods)\n--\n\nCalculate weighted delay (exponentially weighted lag)"};

}  // namespace
}  // namespace veva::py
