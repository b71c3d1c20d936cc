#pragma once
// The binding patterns: each computing function is a `Def` (its name, parameter names, scalar
// kinds and kernel call) plugged into one of the patterns below. A pattern binds and converts
// the scalars, takes the context snapshot, tries its element-type combinations in order,
// checks the arrays' layout, borrows them all at once, runs the kernel with the interpreter
// released and turns the outcome into None or an exception. Each pattern runs inside the
// firewall (fault.hpp), so no C++ exception reaches the interpreter.
//
// A Def provides:
//     static constexpr const char* name;             // Python function name
//     static constexpr std::array params{...};       // array parameters first, then scalars
//     using Scalars = std::tuple<Count, Real, ...>;  // kinds of the scalar parameters
//     static veva::Status run(const Context&, std::span<R> r, std::span<const In>... inputs,
//                             scalars...);           // generic over the element types
// Counts reach `run` as std::uint64_t, reals as the kernel's float type.
#include <Python.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <exception>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "lib/args.hpp"
#include "lib/arrays.hpp"
#include "lib/borrows.hpp"
#include "lib/context_cell.hpp"
#include "lib/fault.hpp"
#include "lib/pyref.hpp"
#include "veva/error.hpp"
#include "veva/pool.hpp"

namespace veva::py {

// ---- scalar parameters --------------------------------------------------------------------

struct Count {
    using type = std::uint64_t;
    static bool convert(PyObject* obj, const char* name, type& out) { return convert_count(obj, name, out); }
    template <class F>
    static type for_kernel(type value) { return value; }
};

struct Real {
    using type = double;
    static bool convert(PyObject* obj, const char* name, type& out) { return convert_real(obj, name, out); }
    template <class F>
    static F for_kernel(type value) { return static_cast<F>(value); }  // rounded for f32 kernels
};

template <class Kinds>
struct ScalarValues;
template <class... Kinds>
struct ScalarValues<std::tuple<Kinds...>> {
    using type = std::tuple<typename Kinds::type...>;
};

// Converts the scalars in signature order; false (Python error set) at the first failure.
template <class Def, std::size_t first, class Values>
bool convert_scalars(PyObject* const* bound, Values& values) {
    return [&]<std::size_t... k>(std::index_sequence<k...>) {
        return (std::tuple_element_t<k, typename Def::Scalars>::convert(bound[first + k], Def::params[first + k],
                                                                         std::get<k>(values)) &&
                ...);
    }(std::make_index_sequence<std::tuple_size_v<Values>>{});
}

// ---- outcomes -----------------------------------------------------------------------------

// One kernel run's result as a plain value, so that it can come back from a worker thread.
struct Outcome {
    enum class Kind { Ok, ValueError, Fault, NoMemory };
    Kind kind = Kind::Ok;
    std::string text;

    bool ok() const { return kind == Kind::Ok; }
};

template <class Run>
Outcome guarded(Run&& run) noexcept {
    try {
        if (Status status = run()) return {Outcome::Kind::ValueError, status->message()};
        return {};
    } catch (const Fault& fault) {
        return {Outcome::Kind::Fault, fault.what()};
    } catch (const std::bad_alloc&) {
        return {Outcome::Kind::NoMemory, {}};
    } catch (const std::exception& error) {
        return {Outcome::Kind::Fault, error.what()};
    } catch (...) {
        return {Outcome::Kind::Fault, "unknown internal failure"};
    }
}

PyObject* raise_outcome(const Outcome& outcome);  // None for success
PyObject* value_error(const char* text);          // sets ValueError, returns nullptr

// Below this many elements the interpreter is not worth releasing: the work takes less time
// than the hand-over.
inline constexpr std::size_t release_threshold = 4096;

// The interpreter given away for the lifetime of the object, and taken back on every path, also
// when the work throws.
class Detached {
public:
    Detached() : saved_(PyEval_SaveThread()) {}
    Detached(const Detached&) = delete;
    Detached& operator=(const Detached&) = delete;
    ~Detached() { PyEval_RestoreThread(saved_); }

private:
    PyThreadState* saved_;
};

template <class Work>
void maybe_detached(bool release, Work&& work) {
    if (!release) {
        work();
        return;
    }
    Detached detached;
    work();
}

// ---- element-type combinations --------------------------------------------------------------

struct LayoutMessages {
    const char* result;
    const char* input;
};
inline constexpr LayoutMessages slice_messages{"failed to get mutable slice", "failed to get slice"};
inline constexpr LayoutMessages invalid_input_messages{"invalid input", "invalid input"};

template <class R, class... In>
struct Combo {
    static constexpr std::size_t arrays = 1 + sizeof...(In);
    // Reals reach the kernel in its float type: the result's, or the inputs' for boolean results.
    using Float = std::conditional_t<std::is_floating_point_v<R>, R, double>;
};

// The kernel of one function for one combination, behind a plain function pointer: `views`
// holds the result and the inputs, `values` the function's converted scalars. Everything else of
// a call (accepting the arrays, borrowing them, releasing the interpreter, batches over lists,
// the outcome) is the same code for every function, in patterns.cpp.
using KernelCall = Status (*)(const Context& ctx, const ArrayView* views, const void* values);

template <class Def, class R, class... In>
Status kernel_call(const Context& ctx, const ArrayView* views, const void* values) {
    using Values = typename ScalarValues<typename Def::Scalars>::type;
    using F = typename Combo<R, In...>::Float;
    const Values& scalars = *static_cast<const Values*>(values);
    return [&]<std::size_t... i, std::size_t... k>(std::index_sequence<i...>, std::index_sequence<k...>) {
        return Def::run(ctx, views[0].template span<R>(), views[1 + i].template span<const In>()...,
                        std::tuple_element_t<k, typename Def::Scalars>::template for_kernel<F>(
                            std::get<k>(scalars))...);
    }(std::index_sequence_for<In...>{}, std::make_index_sequence<std::tuple_size_v<Values>>{});
}

inline constexpr std::size_t max_arrays = 4;  // the result and at most three inputs

// An element-type combination to try, as plain data, with the messages for arrays of the wrong
// layout.
struct Attempt {
    std::size_t arrays;
    std::array<int, max_arrays> types;
    KernelCall kernel;
    LayoutMessages messages;
};

template <class Def, class R, class... In>
constexpr Attempt attempt(Combo<R, In...>, LayoutMessages messages) {
    static_assert(1 + sizeof...(In) <= max_arrays);
    return {1 + sizeof...(In), {npy_type_of<R>, npy_type_of<In>...}, &kernel_call<Def, R, In...>, messages};
}

// The combinations in order on plain arrays: nothing when none matches, otherwise the call's
// result (None, or nullptr with the exception set).
std::optional<PyObject*> try_in_order(std::span<const Attempt> attempts, const Context& ctx, PyObject* const* objs,
                                      const void* values);

// The list form: equally long lists, every combination tried over whole lists in order, else
// `no_match`.
PyObject* run_batch(std::span<const Attempt> attempts, const Context& ctx, PyObject* const* objs,
                    const void* values, const char* no_match);

// Whether the first `arrays` arguments are all lists.
bool all_lists(PyObject* const* objs, std::size_t arrays);

// ---- the patterns -------------------------------------------------------------------------

template <class Def>
inline constexpr std::size_t param_count = Def::params.size();

// Binds the arguments and converts the scalars (which follow the `arrays` array parameters).
template <class Def, std::size_t arrays>
struct BoundCall {
    std::array<PyObject*, param_count<Def>> objs{};
    typename ScalarValues<typename Def::Scalars>::type values{};

    bool bind(PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
        return bind_arguments(Def::name, Def::params, param_count<Def>, args, nargs, kwnames, objs.data()) &&
               convert_scalars<Def, arrays>(objs.data(), values);
    }
};

// A pattern without a list form: the combinations in order, else `no_match`.
template <class Def, std::size_t arrays, std::size_t n>
PyObject* arrays_only(PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames, const char* no_match,
                      const std::array<Attempt, n>& attempts) {
    return firewall([&]() -> PyObject* {
        BoundCall<Def, arrays> call;
        if (!call.bind(args, nargs, kwnames)) return nullptr;
        const std::optional<Context> ctx = snapshot();
        if (!ctx) return nullptr;
        if (auto done = try_in_order(attempts, *ctx, call.objs.data(), &call.values)) return *done;
        return value_error(no_match);
    });
}

// `r` and one input of one float type (or a boolean input when Def::bool_input), then lists of
// them, each list element evaluated as one series.
template <class Def>
PyObject* single_input(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return firewall([&]() -> PyObject* {
        BoundCall<Def, 2> call;
        if (!call.bind(args, nargs, kwnames)) return nullptr;
        std::optional<Context> ctx = snapshot();
        if (!ctx) return nullptr;
        using In64 = std::conditional_t<Def::bool_input, boolean, double>;
        using In32 = std::conditional_t<Def::bool_input, boolean, float>;
        using F64 = Combo<double, In64>;
        using F32 = Combo<float, In32>;
        static constexpr std::array arrays{attempt<Def>(F64{}, slice_messages), attempt<Def>(F32{}, invalid_input_messages)};
        if (auto done = try_in_order(arrays, *ctx, call.objs.data(), &call.values)) return *done;
        if (!all_lists(call.objs.data(), 2)) return value_error("invalid input");
        ctx->groups = 1;
        static constexpr std::array lists{attempt<Def>(F64{}, invalid_input_messages),
                                          attempt<Def>(F32{}, invalid_input_messages)};
        return run_batch(lists, *ctx, call.objs.data(), &call.values, "invalid input");
    });
}

// `r` and two inputs of one float type, then lists of them; each list element is split into
// the context's series like a single array.
template <class Def>
PyObject* multi_input(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return firewall([&]() -> PyObject* {
        BoundCall<Def, 3> call;
        if (!call.bind(args, nargs, kwnames)) return nullptr;
        const std::optional<Context> ctx = snapshot();
        if (!ctx) return nullptr;
        static constexpr std::array attempts{attempt<Def>(Combo<double, double, double>{}, slice_messages),
                                             attempt<Def>(Combo<float, float, float>{}, slice_messages)};
        if (auto done = try_in_order(attempts, *ctx, call.objs.data(), &call.values)) return *done;
        if (!all_lists(call.objs.data(), 3)) return value_error("invalid input");
        return run_batch(attempts, *ctx, call.objs.data(), &call.values, "invalid input list");
    });
}

// A boolean `r` and two float64 inputs; no other form.
template <class Def>
PyObject* signal(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    static constexpr std::array attempts{attempt<Def>(Combo<boolean, double, double>{}, slice_messages)};
    return arrays_only<Def, 3>(args, nargs, kwnames, "invalid input (expected bool, float, float)", attempts);
}

// `r` and `input` of one float type and a boolean condition.
template <class Def>
PyObject* conditional(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    static constexpr std::array attempts{attempt<Def>(Combo<double, double, boolean>{}, slice_messages),
                                         attempt<Def>(Combo<float, float, boolean>{}, slice_messages)};
    return arrays_only<Def, 3>(args, nargs, kwnames, "invalid input (expected float, float, bool)", attempts);
}

// `r` and three inputs, all of one float type.
template <class Def>
PyObject* forward_return(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    static constexpr std::array attempts{attempt<Def>(Combo<double, double, double, double>{}, slice_messages),
                                         attempt<Def>(Combo<float, float, float, float>{}, slice_messages)};
    return arrays_only<Def, 4>(args, nargs, kwnames, "invalid input", attempts);
}

}  // namespace veva::py
