#pragma once
// The array face's native calls: `veva.NAME(inputs..., parameters..., axis=-1, skip_nan=False,
// strict=False, start=0, end=0[, stable=True][, min_periods=None], out=None)` with a per-call
// context.
//
// The fast path takes exactly what the kernels can use without a copy: NumPy arrays of one
// shape, aligned, in native byte order, float64 or float32 (conditions bool), laid out so that
// each instrument's series is contiguous (C order with time last, Fortran order with time
// first, or one dimension); exact ints and floats within the parameters' ranges; `out` of the
// result's shape, type and layout sharing no memory with an input. Anything else goes to the
// package's normaliser (Python), which converts what can be converted, raises the messages of
// what cannot, and hands back arguments the fast path takes, plus a function that turns the
// result into the caller's container.
#include <Python.h>
#include <numpy/ndarrayobject.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>
#include <span>
#include <vector>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>

#include "lib/arrays.hpp"
#include "lib/borrows.hpp"
#include "lib/fault.hpp"
#include "lib/patterns.hpp"
#include "lib/pyref.hpp"
#include "veva/context.hpp"

namespace veva::py::face {

enum class ArrayKind { Value, Condition, Mask, Category };

// Bounds of a scalar parameter; NaN means no bound. `fallback`: the value of a parameter the call
// leaves out, NaN for a required one. A count is also bounded by `count_high` and, where
// `at_most` is not -1, by the count parameter of that index.
struct ScalarRule {
    double low;
    double high;
    bool open_low;
    double fallback = std::numeric_limits<double>::quiet_NaN();
    std::uint64_t count_high = ~std::uint64_t{0};
    int at_most = -1;

    bool admits(double v) const {
        if (v != v) return false;
        if (low == low && (open_low ? v <= low : v < low)) return false;
        return !(high == high && v > high);
    }
};

// The keyword-only options every function takes.
inline constexpr std::array<const char*, 8> option_names{"axis",   "skip_nan", "strict", "start",
                                                         "end",    "stable",   "out",    "min_periods"};
enum Option : std::size_t { Axis, SkipNan, Strict, Start, End, Stable, Out, MinPeriods };

// A function's own keyword option: one of `count` words (a str), or without words an integer in
// [low, high]. `fallback`: the default word's index, or the default integer.
struct OptionRule {
    const char* const* words;
    std::size_t count;
    long long low;
    long long high;
    long long fallback;
};

struct Options {
    int axis = -1;
    bool skip_nan = false;
    bool strict = false;
    bool stable = false;  // set to the function's default (Def::stable) before the options are read
    std::int32_t start = 0;
    std::int32_t end = 0;
    PyArrayObject* out = nullptr;
    std::uint64_t min_periods = 0;  // 0: not given (the window the flags select)
};

// ---- non-template helpers (face.cpp) ----------------------------------------------------

// Binds the vectorcall arguments to `params` (positional or keyword) and the options (keyword
// only). False, with no Python error set, when they do not bind as the fast path needs.
// `required`: the leading parameters the call must give; `own` are the function's own keyword
// options, bound into `own_objs`.
bool bind_fast(std::span<const char* const> params, std::size_t required, bool has_stable, PyObject* const* args,
               Py_ssize_t nargs, PyObject* kwnames, PyObject** objs,
               std::array<PyObject*, option_names.size()>& options, std::span<const char* const> own,
               PyObject** own_objs);

// A function's own option given (or left out: nullptr) as its rule takes it; false otherwise.
bool read_own_option(PyObject* obj, const OptionRule& rule, long long& out);

// The options as plain values; false (no error set) when one is not of the plain kind.
bool read_options(const std::array<PyObject*, option_names.size()>& objs, Options& options);

// A count/real scalar given as an exact int/float within its rule; false otherwise.
bool read_count(PyObject* obj, const ScalarRule& rule, std::uint64_t& out);
bool read_real(PyObject* obj, const ScalarRule& rule, double& out);

// The split of an array of the fast layout into series, or nothing.
struct Panel {
    int ndim = 0;
    std::array<npy_intp, NPY_MAXDIMS> dims{};
    std::size_t size = 0;
    std::size_t series = 0;  // instruments
    bool fortran = false;    // memory order of a new result
};
std::optional<Panel> fast_layout(PyArrayObject* array, int axis, bool cross_section);
// The series of a panel's instruments in row-major order of the instrument axes, where the
// memory holds them otherwise (Fortran order with two or more instrument axes); empty where the
// series' own order is row-major.
std::vector<std::uint32_t> row_major_series(const Panel& panel);
bool same_layout(PyArrayObject* a, PyArrayObject* b);
bool fast_array(PyObject* obj, int type_num);
bool overlaps(PyArrayObject* a, PyArrayObject* b);

// Calls the normaliser: (name, args, kwargs) -> (args, kwargs, finish), or (None, None, result)
// when it computed the result itself (lazy arrays: the call is planned, not run, here).
// nullptr with an error set on failure; otherwise a new reference to the 3-tuple.
PyObject* normalize(const char* name, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
// Unpacks a normalised (args, kwargs) pair into vectorcall form held by `holder`.
struct VectorArgs {
    Ref args_tuple;
    Ref kwnames;
    std::vector<PyObject*> items;
    Py_ssize_t nargs = 0;
};
bool unpack(PyObject* normalized, VectorArgs& vector);
inline bool computed_elsewhere(PyObject* normalized) { return PyTuple_GET_ITEM(normalized, 0) == Py_None; }
PyObject* finish(PyObject* normalized, PyObject* result);  // steals `result`
PyObject* face_error(const char* name, const Outcome& outcome);
// A stream's call: _stream_call(function, states, position, bars, size_only, args, kwargs) calls
// function(*args, **kwargs) with the stream frame these describe (stream_frame.hpp) and returns
// (result, state size, window, refused, time-first rings). The fast path's context takes the frame (take_stream_frame).
PyObject* stream_call(PyObject*, PyObject* const* args, Py_ssize_t nargs);
StreamFrame* take_stream_frame();
PyObject* not_prepared(const char* name);

// `_set_normalizer(function)`: installs the package's normaliser.
PyObject* set_normalizer(PyObject* module, PyObject* function);

// ---- the fast path ------------------------------------------------------------------------

template <class T>
struct Element;
template <>
struct Element<double> {
    static constexpr int type = NPY_DOUBLE;
};
template <>
struct Element<float> {
    static constexpr int type = NPY_FLOAT;
};

template <class Def>
inline constexpr std::size_t array_count = Def::array_kinds.size();
template <class Def>
inline constexpr std::size_t scalar_count = Def::rules.size();
template <class Def>
inline constexpr std::size_t param_count = array_count<Def> + scalar_count<Def>;

// Which element type the call runs in: that of its float arrays, float64 when it has none.
template <class Def>
int float_type_of(PyObject* const* objs) {
    for (std::size_t k = 0; k < array_count<Def>; ++k)
        if (Def::array_kinds[k] != ArrayKind::Condition && PyArray_Check(objs[k]))
            return PyArray_DESCR(reinterpret_cast<PyArrayObject*>(objs[k]))->type_num;
    return NPY_DOUBLE;
}

template <class Def, class T>
using Result = std::conditional_t<Def::bool_result, boolean, T>;

template <class Def, class T, std::size_t k>
using InputElement = std::conditional_t<Def::array_kinds[k] == ArrayKind::Condition, boolean, T>;

// The kernel of one function in one element type, behind a plain function pointer: `result`
// and the data of the `objs` arrays, `size` elements each; `values` the converted scalars. The
// rest of a native call (the result, the borrows, the interpreter released) is the same code for
// every function, in face.cpp.
using FaceKernel = Status (*)(const Context& ctx, void* result, PyObject* const* objs, std::size_t size,
                              const void* values);

template <class Def, class T>
Status face_kernel(const Context& ctx, void* result, PyObject* const* objs, std::size_t size, const void* values) {
    using R = Result<Def, T>;
    using F = std::conditional_t<std::is_floating_point_v<R>, R, double>;
    const auto& scalars = *static_cast<const typename ScalarValues<typename Def::Scalars>::type*>(values);
    return [&]<std::size_t... a, std::size_t... s>(std::index_sequence<a...>, std::index_sequence<s...>) {
        return Def::run(ctx, std::span<R>(static_cast<R*>(result), size),
                        std::span<const InputElement<Def, T, a>>(
                            static_cast<const InputElement<Def, T, a>*>(
                                PyArray_DATA(reinterpret_cast<PyArrayObject*>(objs[a]))),
                            size)...,
                        std::tuple_element_t<s, typename Def::Scalars>::template for_kernel<F>(std::get<s>(scalars))...);
    }(std::make_index_sequence<array_count<Def>>{}, std::make_index_sequence<scalar_count<Def>>{});
}

// What a native call needs to know of its function besides the kernel.
struct NativeCall {
    const char* name;
    std::size_t arrays;  // the input arrays in `objs`
    int result_type;     // NumPy type of the result
    bool prefill_nan;    // a cross-section of one instrument: the result starts as NaN
};

// Runs the kernel on the arrays of a fast call into `out` or a new result of the panel's shape
// and layout; the result, or nullptr with an error set.
PyObject* run_native(const NativeCall& call, FaceKernel kernel, const Context& ctx, const Panel& panel,
                     PyObject* const* objs, PyArrayObject* out, const void* values);

template <class Def, class T>
PyObject* run_typed(const Context& ctx, const Panel& panel, PyObject* const* objs, PyArrayObject* out,
                    const typename ScalarValues<typename Def::Scalars>::type& values) {
    using R = Result<Def, T>;
    // One instrument takes the kernels' single-series path, which may leave positions outside
    // the evaluation range as they were: a result never shows what memory held before.
    const NativeCall call{Def::name, array_count<Def>, npy_type_of<R>,
                          Def::cross_section && panel.series <= 1 && !Def::bool_result};
    return run_native(call, &face_kernel<Def, T>, ctx, panel, objs, out, &values);
}

// One attempt on the fast path: nothing when the arguments are not of its kinds (no error set),
// otherwise the call's result (nullptr with an error set on failure).
template <class Def>
std::optional<PyObject*> try_fast(PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    std::array<PyObject*, param_count<Def>> objs{};
    std::array<PyObject*, option_names.size()> option_objs{};
    constexpr std::size_t own_count = Def::option_names.size();
    std::array<PyObject*, own_count + 1> own_objs{};
    const std::span<const char* const> params(Def::params.data() + 1, param_count<Def>);
    if (!bind_fast(params, Def::required, Def::stable, args, nargs, kwnames, objs.data(), option_objs,
                   Def::option_names, own_objs.data()))
        return std::nullopt;
    Options options;
    options.stable = Def::stable;  // the accurate arithmetic unless stable=False is passed
    if (!read_options(option_objs, options)) return std::nullopt;
    std::array<long long, own_count + 1> own{};
    for (std::size_t k = 0; k < own_count; ++k)
        if (!read_own_option(own_objs[k], Def::option_rules[k], own[k])) return std::nullopt;

    typename ScalarValues<typename Def::Scalars>::type values{};
    const bool scalars_ok = [&]<std::size_t... s>(std::index_sequence<s...>) {
        return ([&] {
            PyObject* obj = objs[array_count<Def> + s];
            if (!obj) {  // left out: its default (bind_fast lets only those go)
                std::get<s>(values) = static_cast<std::tuple_element_t<s, typename ScalarValues<typename Def::Scalars>::type>>(
                    Def::rules[s].fallback);
                return true;
            }
            if constexpr (std::is_same_v<std::tuple_element_t<s, typename Def::Scalars>, Count>)
                return read_count(obj, Def::rules[s], std::get<s>(values));
            else
                return read_real(obj, Def::rules[s], std::get<s>(values));
        }() && ...);
    }(std::make_index_sequence<scalar_count<Def>>{});
    if (!scalars_ok) return std::nullopt;
    // A count bounded by another (sma's m by n): the normaliser words the refusal.
    const bool related_ok = [&]<std::size_t... s>(std::index_sequence<s...>) {
        return ([&] {
            constexpr int bound = Def::rules[s].at_most;
            if constexpr (bound < 0) {
                return true;
            } else {
                return std::get<s>(values) <= std::get<static_cast<std::size_t>(bound)>(values);
            }
        }() && ...);
    }(std::make_index_sequence<scalar_count<Def>>{});
    if (!related_ok) return std::nullopt;

    const int float_type = float_type_of<Def>(objs.data());
    if (float_type != NPY_DOUBLE && float_type != NPY_FLOAT) return std::nullopt;
    for (std::size_t k = 0; k < array_count<Def>; ++k)
        if (!fast_array(objs[k], Def::array_kinds[k] == ArrayKind::Condition ? NPY_BOOL : float_type))
            return std::nullopt;
    auto* first = reinterpret_cast<PyArrayObject*>(objs[0]);
    const std::optional<Panel> panel = fast_layout(first, options.axis, Def::cross_section);
    if (!panel) return std::nullopt;
    for (std::size_t k = 1; k < array_count<Def>; ++k)
        if (!same_layout(first, reinterpret_cast<PyArrayObject*>(objs[k]))) return std::nullopt;
    if (options.out) {
        const int result_type = Def::bool_result ? NPY_BOOL : float_type;
        if (!fast_array(reinterpret_cast<PyObject*>(options.out), result_type) || !same_layout(first, options.out) ||
            !PyArray_ISWRITEABLE(options.out))
            return std::nullopt;
        for (std::size_t k = 0; k < array_count<Def>; ++k)
            if (overlaps(options.out, reinterpret_cast<PyArrayObject*>(objs[k]))) return std::nullopt;
    }

    if (options.min_periods != 0) {
        // The observed window replaces the flags' windows, within the window's length.
        // Def::min_periods: 0 none, 1 the observed window, 2 the observed window in the plain sums only:
        // there the accurate default gives way to the plain sums; only an explicit stable=True is refused.
        if constexpr (Def::min_periods == 2)
            if (!option_objs[Stable]) options.stable = false;
        if constexpr (Def::min_periods == 0) return std::nullopt;
        else if (options.skip_nan || options.strict || options.min_periods > std::get<0>(values) ||
                 (Def::min_periods == 2 && options.stable))
            return std::nullopt;
    }

    Context ctx;
    ctx.start = options.start;
    ctx.end = options.end;
    ctx.flags = (options.skip_nan ? FLAG_SKIP_NAN : 0) | (options.strict ? FLAG_STRICT : 0);
    ctx.variant = Variant{.seed_at_first_valid = true,
                          .nan_rank = true,
                          .stable_sums = options.stable,
                          .min_periods = static_cast<std::size_t>(options.min_periods)};
    Def::apply(ctx.variant, own.data());
    if (options.min_periods != 0) ctx.flags = FLAG_SKIP_NAN;
    ctx.groups = static_cast<std::uint32_t>(panel->series);
    ctx.stream = take_stream_frame();
    // A cross-section is reduced in the instruments' row-major order whatever the layout.
    std::vector<std::uint32_t> order;
    if constexpr (Def::cross_section) {
        order = row_major_series(*panel);
        ctx.series_order = order;
    }
    if (float_type == NPY_DOUBLE) return run_typed<Def, double>(ctx, *panel, objs.data(), options.out, values);
    return run_typed<Def, float>(ctx, *panel, objs.data(), options.out, values);
}

template <class Def>
PyObject* call_unguarded(PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    if (auto done = try_fast<Def>(args, nargs, kwnames)) return *done;
    Ref normalized(normalize(Def::name, args, nargs, kwnames));
    if (!normalized) return nullptr;
    if (computed_elsewhere(normalized.get())) return Py_NewRef(PyTuple_GET_ITEM(normalized.get(), 2));
    VectorArgs vector;
    if (!unpack(normalized.get(), vector)) return nullptr;
    auto done = try_fast<Def>(vector.items.data(), vector.nargs, vector.kwnames.get());
    if (!done) return not_prepared(Def::name);
    if (!*done) return nullptr;
    return finish(normalized.get(), *done);
}

template <class Def>
PyObject* call(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return firewall([&] { return call_unguarded<Def>(args, nargs, kwnames); });
}

}  // namespace veva::py::face
