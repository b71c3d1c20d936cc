// Bindings of the rolling order statistics: rank, quantile and entropy.
#include "lib/patterns.hpp"
#include "lib/registry.hpp"
#include "veva/entropy.hpp"
#include "veva/quantile.hpp"
#include "veva/rank.hpp"

namespace veva::py {
namespace {

struct RankDef {
    static constexpr const char* name = "rank";
    static constexpr std::array params{"r", "input", "periods"};
    using Scalars = std::tuple<Count>;
    static constexpr bool bool_input = false;
    // rank uses the one-Count layout; quantile and entropy below each add a second scalar.
    static Status run(const Context& ctx, auto r, auto x, std::uint64_t periods) { return ta_rank(ctx, r, x, periods); }
};

struct QuantileDef {
    static constexpr const char* name = "quantile";
    static constexpr std::array params{"r", "input", "periods", "q"};
    using Scalars = std::tuple<Count, Real>;
    static constexpr bool bool_input = false;
    static Status run(const Context& ctx, auto r, auto x, std::uint64_t periods, auto q) {
        return ta_quantile(ctx, r, x, periods, q);
    }
};

struct EntropyDef {
    static constexpr const char* name = "entropy";
    static constexpr std::array params{"r", "input", "periods", "bins"};
    using Scalars = std::tuple<Count, Count>;
    static constexpr bool bool_input = false;
    static Status run(const Context& ctx, auto r, auto x, std::uint64_t periods, std::uint64_t bins) {
        return ta_entropy(ctx, r, x, periods, bins);
    }
};

const Registration rank{"rank", &single_input<RankDef>,
                        "rank(r, input, periods)\n--\n\nCalculate rank in a sliding window with size `periods`"};
// q is the only Real parameter among these three functions.
const Registration quantile{"quantile", &single_input<QuantileDef>,
                            "quantile(r, input, periods, q)\n--\n\nCalculate rolling quantile over a moving window"};
const Registration entropy{"entropy", &single_input<EntropyDef>,
                           "entropy(r, input, periods, bins)\n--\n\nCalculate rolling Shannon entropy over a moving window"};

}  // namespace
}  // namespace veva::py
