// Bindings of the moving sum and product.
#include "lib/patterns.hpp"
#include "lib/registry.hpp"
#include "veva/product.hpp"
#include "veva/sum.hpp"

namespace veva::py {
namespace {

// Sum and product differ only in the kernel called: both take r, input and one Count scalar
// received as the std::uint64_t periods, with bool_input false.
struct SumDef {
    static constexpr const char* name = "sum";
    static constexpr std::array params{"r", "input", "periods"};
    using Scalars = std::tuple<Count>;
    static constexpr bool bool_input = false;
    static Status run(const Context& ctx, auto r, auto input, std::uint64_t periods) {
        return ta_sum(ctx, r, input, periods);
    }
};

struct ProductDef {
    static constexpr const char* name = "product";
    static constexpr std::array params{"r", "input", "periods"};
    using Scalars = std::tuple<Count>;
    static constexpr bool bool_input = false;
    static Status run(const Context& ctx, auto r, auto input, std::uint64_t periods) {
        return ta_product(ctx, r, input, periods);
    }
};

// Both go through single_input, as the regression bindings' moving-window kernels do; the
// docstring's first line, before the "--" line, is the signature shown for the function.
const Registration sum{"sum", &single_input<SumDef>,
                       "sum(r, input, periods)\n--\n\nCalculate sum of values in preceding `periods` window"};
const Registration product{"product", &single_input<ProductDef>,
                           "product(r, input, periods)\n--\n\nCalculate product of values in preceding `periods` window"};

}  // namespace
}  // namespace veva::py
