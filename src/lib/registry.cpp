#include "lib/registry.hpp"

#include <deque>

namespace veva::py {

namespace {
// A deque keeps the definitions where they are: function objects point at them for good.
std::deque<PyMethodDef>& definitions() {
    static auto* defs = new std::deque<PyMethodDef>;
    return *defs;
}
}  // namespace

Registration::Registration(const char* name, FastFunction function, const char* doc) {
    definitions().push_back(
        {name, reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(function)), METH_FASTCALL | METH_KEYWORDS, doc});
}

PyMethodDef* find_function(std::string_view name) {
    for (PyMethodDef& def : definitions())
        if (name == def.ml_name) return &def;
    return nullptr;
}

}  // namespace veva::py
