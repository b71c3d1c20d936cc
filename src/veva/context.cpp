/*
 * Builds a Context's text form from its start, groups and flags as decimal numbers; its other
 * fields are left out.
 */
#include "veva/context.hpp"

namespace veva {

std::string to_string(const Context& ctx) {
    std::string text = "Context { start: ";
    text += std::to_string(ctx.start);
    text += ", groups: ";
    text += std::to_string(ctx.groups);
    text += ", flags: ";
    text += std::to_string(ctx.flags);
    text += " }";
    return text;
}

}  // namespace veva
