// Binding of the forward returns.
#include "lib/patterns.hpp"
#include "lib/registry.hpp"
#include "veva/returns.hpp"

namespace veva::py {
namespace {

// fret takes three arrays (open, close and is_calc) and then two Count scalars (delay and
// periods), in the same order in params, Scalars and run. It is registered through forward_return.
struct FretDef {
    static constexpr const char* name = "fret";
    static constexpr std::array params{"r", "open", "close", "is_calc", "delay", "periods"};
    using Scalars = std::tuple<Count, Count>;
    static Status run(const Context& ctx, auto r, auto open, auto close, auto is_calc, std::uint64_t delay,
                      std::uint64_t periods) {
        return ta_fret(ctx, r, open, close, is_calc, delay, periods);
    }
};

const Registration fret{"fret", &forward_return<FretDef>,
                        "fret(r, open, close, is_calc, delay, periods)\n--\n\nFuture Return"};

}  // namespace
}  // namespace veva::py
