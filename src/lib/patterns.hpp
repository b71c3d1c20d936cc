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
    static constexpr std::array<int, arrays> types{npy_type_of<R>, npy_type_of<In>...};
    // Reals reach the kernel in its float type: the result's, or the inputs' for boolean results.
    using Float = std::conditional_t<std::is_floating_point_v<R>, R, double>;
};

enum class Accepted { Yes, OtherType, Refused };

// Accepts `obj` as an array of a combination into `out`. A result that is not writeable is
// refused here (internal fault set), before the arrays after it are examined.
inline Accepted accept_for(PyObject* obj, int type_num, bool is_result, ArrayView& out) {
    auto view = accept_array(obj, type_num);
    if (!view) return Accepted::OtherType;
    if (is_result && !view->writeable) {
        raise_internal_fault(borrow_refusal_text(BorrowResult::NotWriteable));
        return Accepted::Refused;
    }
    out = *view;
    return Accepted::Yes;
}

// What a try returns when an array was not accepted: nothing (try the next combination), or
// the call's failure.
inline std::optional<PyObject*> not_accepted(Accepted how) {
    if (how == Accepted::OtherType) return std::nullopt;
    return static_cast<PyObject*>(nullptr);
}

// Adds one array to a call's borrows: the result exclusively, the inputs shared.
inline void add_borrow(Borrows& borrows, const ArrayView& view, bool is_result) {
    borrows.add(view.first_byte(), view.last_byte(), is_result);
}

// Takes the call's borrows, all or nothing; false with the internal fault set when refused.
inline bool take_borrows(Borrows& borrows) {
    const BorrowResult result = borrows.take();
    if (result == BorrowResult::Granted) return true;
    raise_internal_fault(borrow_refusal_text(result));
    return false;
}

template <class Def, class R, class... In, class Values, std::size_t... k>
Status call_kernel(const Context& ctx, const std::array<ArrayView, 1 + sizeof...(In)>& views, const Values& values,
                   std::index_sequence<k...>) {
    using F = typename Combo<R, In...>::Float;
    return [&]<std::size_t... i>(std::index_sequence<i...>) {
        return Def::run(ctx, views[0].template span<R>(), views[1 + i].template span<const In>()...,
                        std::tuple_element_t<k, typename Def::Scalars>::template for_kernel<F>(
                            std::get<k>(values))...);
    }(std::index_sequence_for<In...>{});
}

template <class Def, class R, class... In, class Values>
Status call_kernel(const Context& ctx, const std::array<ArrayView, 1 + sizeof...(In)>& views, const Values& values) {
    return call_kernel<Def, R, In...>(ctx, views, values, std::make_index_sequence<std::tuple_size_v<Values>>{});
}

// One call on plain arrays. Nothing when the arguments are not this combination; otherwise the
// call's result (None, or nullptr with the exception set).
template <class Def, class R, class... In, class Values>
std::optional<PyObject*> try_arrays(Combo<R, In...>, const Context& ctx, PyObject* const* objs, const Values& values,
                                    LayoutMessages messages) {
    using C = Combo<R, In...>;
    std::array<ArrayView, C::arrays> views;
    for (std::size_t k = 0; k < C::arrays; ++k) {
        if (Accepted how = accept_for(objs[k], C::types[k], k == 0, views[k]); how != Accepted::Yes)
            return not_accepted(how);
    }
    // The layout first: an array the kernel cannot take gets its layout error whatever else
    // holds its memory.
    for (std::size_t k = 0; k < C::arrays; ++k)
        if (!views[k].has_slice_layout()) return value_error(k == 0 ? messages.result : messages.input);
    Borrows borrows;
    for (std::size_t k = 0; k < C::arrays; ++k) add_borrow(borrows, views[k], k == 0);
    if (!take_borrows(borrows)) return nullptr;

    Outcome outcome;
    maybe_detached(views[0].size >= release_threshold,
                   [&] { outcome = guarded([&] { return call_kernel<Def, R, In...>(ctx, views, values); }); });
    borrows.release_all();
    return raise_outcome(outcome);
}

// ---- batch calls over lists -----------------------------------------------------------------

// The list arguments of a batch call, held as tuples so that the arrays stay alive (and the
// lists may change under us) while the interpreter is released.
template <std::size_t N>
struct BatchLists {
    std::array<Ref, N> items;
    std::size_t count = 0;

    // False with an exception set when a list cannot be read.
    bool take(PyObject* const* objs) {
        for (std::size_t k = 0; k < N; ++k) {
            items[k] = Ref(PySequence_Tuple(objs[k]));
            if (!items[k]) return false;
        }
        return true;
    }
    std::size_t size(std::size_t k) const { return static_cast<std::size_t>(PyTuple_GET_SIZE(items[k].get())); }
    bool same_length() const {
        for (std::size_t k = 1; k < N; ++k)
            if (size(k) != size(0)) return false;
        return true;
    }
    PyObject* item(std::size_t list, std::size_t position) const {
        return PyTuple_GET_ITEM(items[list].get(), static_cast<Py_ssize_t>(position));
    }
};

template <class Def, class R, class... In, class Values, std::size_t N>
std::optional<PyObject*> try_lists(Combo<R, In...>, const Context& ctx, const BatchLists<N>& lists,
                                   const Values& values, LayoutMessages messages) {
    using C = Combo<R, In...>;
    static_assert(C::arrays == N);
    const std::size_t count = lists.size(0);
    // Everything the call needs is allocated before anything is borrowed.
    std::vector<std::array<ArrayView, N>> views(count);
    std::vector<Outcome> outcomes(count);
    Borrows borrows;
    borrows.reserve(count * N);
    std::size_t total = 0;
    for (std::size_t k = 0; k < N; ++k) {
        for (std::size_t pos = 0; pos < count; ++pos) {
            Accepted how = accept_for(lists.item(k, pos), C::types[k], k == 0, views[pos][k]);
            if (how != Accepted::Yes) return not_accepted(how);
            if (k == 0) total += views[pos][k].size;
        }
    }
    // A position with an array of the wrong layout is not run (it gets its layout error), so its
    // arrays are not borrowed either.
    std::vector<bool> runs(count, true);
    for (std::size_t pos = 0; pos < count; ++pos) {
        for (std::size_t k = 0; k < N && runs[pos]; ++k) {
            if (!views[pos][k].has_slice_layout()) {
                outcomes[pos] = {Outcome::Kind::ValueError, k == 0 ? messages.result : messages.input};
                runs[pos] = false;
            }
        }
        if (runs[pos])
            for (std::size_t k = 0; k < N; ++k) add_borrow(borrows, views[pos][k], k == 0);
    }
    if (!take_borrows(borrows)) return nullptr;

    auto run_position = [&](std::size_t pos) {
        if (runs[pos]) outcomes[pos] = guarded([&] { return call_kernel<Def, R, In...>(ctx, views[pos], values); });
    };
    maybe_detached(count > 1 || total >= release_threshold, [&] {
        // Tasks of list positions; each kernel nests its own series tasks on the same pool. Many
        // small positions go in runs, so that claiming a task costs less than running it.
        const std::size_t grain = std::max<std::size_t>(1, count / (16 * pool_size()));
        parallel_for(count, grain, [&](std::size_t begin, std::size_t end) {
            for (std::size_t pos = begin; pos < end; ++pos) run_position(pos);
        });
    });
    borrows.release_all();
    for (const Outcome& outcome : outcomes)
        if (!outcome.ok()) return raise_outcome(outcome);
    Py_RETURN_NONE;
}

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
    bool all_lists() const {
        for (std::size_t k = 0; k < arrays; ++k)
            if (!PyList_Check(objs[k])) return false;
        return true;
    }
};

// An element-type combination to try, with the messages for arrays of the wrong layout.
template <class C>
struct Try {
    C combo;
    LayoutMessages messages;
};

// Tries the combinations in order on plain arrays; nothing when none matches.
template <class Def, class Values, class... C>
std::optional<PyObject*> try_in_order(const Context& ctx, PyObject* const* objs, const Values& values,
                                      Try<C>... tries) {
    std::optional<PyObject*> done;
    ((done = try_arrays<Def>(tries.combo, ctx, objs, values, tries.messages)).has_value() || ...);
    return done;
}

// The list form: equally long lists, every combination tried over whole lists in order.
template <class Def, std::size_t N, class Values, class... C>
PyObject* run_batch(const Context& ctx, PyObject* const* objs, const Values& values, const char* no_match,
                    Try<C>... tries) {
    BatchLists<N> lists;
    if (!lists.take(objs)) return nullptr;
    if (!lists.same_length()) return value_error("length mismatch");
    std::optional<PyObject*> done;
    ((done = try_lists<Def>(tries.combo, ctx, lists, values, tries.messages)).has_value() || ...);
    return done ? *done : value_error(no_match);
}

// A pattern without a list form: the combinations in order, else `no_match`.
template <class Def, std::size_t arrays, class... C>
PyObject* arrays_only(PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames, const char* no_match,
                      Try<C>... tries) {
    return firewall([&]() -> PyObject* {
        BoundCall<Def, arrays> call;
        if (!call.bind(args, nargs, kwnames)) return nullptr;
        const std::optional<Context> ctx = snapshot();
        if (!ctx) return nullptr;
        if (auto done = try_in_order<Def>(*ctx, call.objs.data(), call.values, tries...)) return *done;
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
        constexpr Combo<double, In64> f64;
        constexpr Combo<float, In32> f32;
        if (auto done = try_in_order<Def>(*ctx, call.objs.data(), call.values, Try{f64, slice_messages},
                                          Try{f32, invalid_input_messages}))
            return *done;
        if (!call.all_lists()) return value_error("invalid input");
        ctx->groups = 1;
        return run_batch<Def, 2>(*ctx, call.objs.data(), call.values, "invalid input",
                                 Try{f64, invalid_input_messages}, Try{f32, invalid_input_messages});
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
        const Try f64{Combo<double, double, double>{}, slice_messages};
        const Try f32{Combo<float, float, float>{}, slice_messages};
        if (auto done = try_in_order<Def>(*ctx, call.objs.data(), call.values, f64, f32)) return *done;
        if (!call.all_lists()) return value_error("invalid input");
        return run_batch<Def, 3>(*ctx, call.objs.data(), call.values, "invalid input list", f64, f32);
    });
}

// A boolean `r` and two float64 inputs; no other form.
template <class Def>
PyObject* signal(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return arrays_only<Def, 3>(args, nargs, kwnames, "invalid input (expected bool, float, float)",
                               Try{Combo<boolean, double, double>{}, slice_messages});
}

// `r` and `input` of one float type and a boolean condition.
template <class Def>
PyObject* conditional(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return arrays_only<Def, 3>(args, nargs, kwnames, "invalid input (expected float, float, bool)",
                               Try{Combo<double, double, boolean>{}, slice_messages},
                               Try{Combo<float, float, boolean>{}, slice_messages});
}

// `r` and three inputs, all of one float type.
template <class Def>
PyObject* forward_return(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return arrays_only<Def, 4>(args, nargs, kwnames, "invalid input",
                               Try{Combo<double, double, double, double>{}, slice_messages},
                               Try{Combo<float, float, float, float>{}, slice_messages});
}

}  // namespace veva::py
