// Binding of the forward fill.
#include "lib/patterns.hpp"
#include "lib/registry.hpp"
#include "veva/backfill.hpp"

namespace veva::py {
namespace {

struct BackfillDef {
    static constexpr const char* name = "backfill";
    static constexpr std::array params{"r", "input"};
    using Scalars = std::tuple<>;
    static constexpr bool bool_input = false;
    // The auto parameters make run a template, so each span type passed for r and input gets its
    // own instance forwarding to ta_backfill.
    static Status run(const Context& ctx, auto r, auto input) { return ta_backfill(ctx, r, input); }
};

const Registration backfill{"backfill", &single_input<BackfillDef>,
                            "backfill(r, input)\n--\n\nForward-fill NaN values with the last valid observation"};

}  // namespace
}  // namespace veva::py
