// Bindings of the moving average family.
#include "lib/patterns.hpp"
#include "lib/registry.hpp"
#include "veva/ma.hpp"

namespace veva::py {
namespace {

struct MaDef {
    static constexpr const char* name = "ma";
    static constexpr std::array params{"r", "input", "periods"};
    using Scalars = std::tuple<Count>;
    static constexpr bool bool_input = false;
    // run forwards the spans and periods unchanged to ta_ma. Its auto parameters make it a
    // template instantiated once per span type passed in.
    static Status run(const Context& ctx, auto r, auto input, std::uint64_t periods) {
        return ta_ma(ctx, r, input, periods);
    }
};

const Registration ma{"ma", &single_input<MaDef>,
                      "ma(r, input, periods)\n--\n\nSimple Moving Average, also known as arithmetic moving average"};

}  // namespace
}  // namespace veva::py
