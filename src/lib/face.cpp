// The array face's argument checks and its hand-over to the package's normaliser.
#include "lib/face.hpp"

#include <atomic>
#include <utility>

#include "lib/fault.hpp"
#include "veva/pool.hpp"
#include "veva/stream_frame.hpp"

namespace veva::py::face {
namespace {

// The package's normaliser, installed once at import; a strong reference kept for the process.
std::atomic<PyObject*> normalizer{nullptr};

// Only an exact str can match, so a keyword whose name is not a str, or is a different string,
// simply falls through to the next list.
bool name_is(PyObject* name, const char* text) {
    return PyUnicode_Check(name) && PyUnicode_CompareWithASCIIString(name, text) == 0;
}

// Assigns `value` to the slot named `name` among `names`; false when there is none, or it is
// taken already.
template <class Slots>
int assign(PyObject* name, PyObject* value, std::span<const char* const> names, Slots& slots, std::size_t skip = -1) {
    // Returns 1 when bound, 0 when the slot is filled already (a repeated keyword, or a keyword
    // naming a positional argument), and -1 when no name at an index other than skip matches; skip
    // defaults to the largest size_t, so by default no index is skipped.
    for (std::size_t k = 0; k < names.size(); ++k) {
        if (k == skip || !name_is(name, names[k])) continue;
        if (slots[k]) return 0;
        slots[k] = value;
        return 1;
    }
    return -1;
}

// Only an exact int is read, so True, False and int subclasses are refused; an overflow or a
// conversion error is cleared rather than left pending, and gives false just as a value outside
// [low, high] does.
bool exact_int(PyObject* obj, long long low, long long high, long long& out) {
    if (!PyLong_CheckExact(obj)) return false;
    int overflow = 0;
    out = PyLong_AsLongLongAndOverflow(obj, &overflow);
    if (overflow || (out == -1 && PyErr_Occurred())) {
        PyErr_Clear();
        return false;
    }
    return out >= low && out <= high;
}

// Only the True and False singletons pass; 0, 1 and other truthy objects are refused.
bool exact_bool(PyObject* obj, bool& out) {
    if (obj != Py_True && obj != Py_False) return false;
    out = obj == Py_True;
    return true;
}

// A large new result's pages, first written by the pool's threads before the kernel runs, each a
// run of whole huge pages (NumPy asks for those for large arrays). Left to the kernel, the
// threads fault them as their rows reach them, and two threads writing rows of the same huge page
// wait for each other's fault: the clearing of the fresh pages, the bulk of a new result's cost,
// would run on one thread at a time.
void first_touch(void* data, std::size_t bytes) {
    // Only results of 64 MiB or more, with at least two pool threads, are touched. Example: first
    // at 3 MiB past a boundary, 64 MiB long, gives last at 67 MiB, base at 2 MiB and runs (65 MiB
    // + 2 MiB - 1) / 2 MiB = 33; with 8 threads the grain is 33 / 32 = 1 run per chunk.
    constexpr std::uintptr_t page = 4096, huge = std::uintptr_t{2} << 20;
    constexpr std::size_t least = std::size_t{64} << 20;
    if (bytes < least || pool_concurrency() < 2) return;
    const auto first = reinterpret_cast<std::uintptr_t>(data), last = first + bytes;
    const std::uintptr_t base = first / huge * huge;  // runs start on huge page boundaries
    const std::size_t runs = (last - base + huge - 1) / huge;
    parallel_for(runs, std::max<std::size_t>(1, runs / (4 * pool_concurrency())), [&](std::size_t b, std::size_t e) {
        // Each chunk clamps its runs to [first, last), so the partial huge pages at either end are
        // written only inside the array; the first write lands at from itself, and each later
        // write at the next 4096-byte boundary.
        const std::uintptr_t from = std::max(first, base + b * huge), to = std::min(last, base + e * huge);
        // One write per page; the result's contents are undefined until the kernel writes them.
        for (std::uintptr_t p = from; p < to; p = (p / page + 1) * page) *reinterpret_cast<volatile unsigned char*>(p) = 0;
    });
}

}  // namespace

bool bind_fast(std::span<const char* const> params, std::size_t required, bool has_stable, PyObject* const* args,
               Py_ssize_t nargs, PyObject* kwnames, PyObject** objs,
               std::array<PyObject*, option_names.size()>& options, std::span<const char* const> own,
               PyObject** own_objs) {
    // Keyword values follow the nargs positional ones in args, in the vectorcall layout; more
    // positionals than params is refused before anything is bound.
    if (nargs < 0 || static_cast<std::size_t>(nargs) > params.size()) return false;
    for (Py_ssize_t k = 0; k < nargs; ++k) objs[k] = args[k];
    const Py_ssize_t keywords = kwnames ? PyTuple_GET_SIZE(kwnames) : 0;
    std::span<PyObject*> param_slots(objs, params.size());
    for (Py_ssize_t i = 0; i < keywords; ++i) {
        PyObject* name = PyTuple_GET_ITEM(kwnames, i);
        PyObject* value = args[nargs + i];
        int bound = assign(name, value, params, param_slots);
        // A keyword that is not a param is tried against the shared options, with the Stable slot
        // skipped unless has_stable, and then against the function's own option names.
        if (bound < 0) bound = assign(name, value, option_names, options, has_stable ? std::size_t(-1) : Stable);
        if (bound < 0) {
            std::span<PyObject*> own_slots(own_objs, own.size());
            bound = assign(name, value, own, own_slots);
        }
        // Both an unknown name (-1) and a repeated one (0) stop the binding with false.
        if (bound <= 0) return false;
    }
    // Only the first `required` params must be present; later params may stay unset.
    for (std::size_t k = 0; k < required; ++k)
        if (!param_slots[k]) return false;
    return true;
}

// An absent option takes rule.fallback. With rule.words, only an exact str equal to one of the
// first rule.count words is accepted, and the value read is that word's index, so the second word
// reads as 1; without words, an exact int within [low, high] is required.
bool read_own_option(PyObject* obj, const OptionRule& rule, long long& out) {
    if (!obj) {
        out = rule.fallback;
        return true;
    }
    if (!rule.words) return exact_int(obj, rule.low, rule.high, out);
    if (!PyUnicode_CheckExact(obj)) return false;
    for (std::size_t k = 0; k < rule.count; ++k) {
        if (PyUnicode_CompareWithASCIIString(obj, rule.words[k]) == 0) {
            out = static_cast<long long>(k);
            return true;
        }
    }
    return false;
}

// Absent options leave their fields in `options` untouched; a present but malformed one returns
// false at once, possibly after earlier fields were already written.
bool read_options(const std::array<PyObject*, option_names.size()>& objs, Options& options) {
    long long value = 0;
    if (objs[Axis]) {
        // This bound only limits axis to NumPy's dimension range; fast_layout checks it against
        // the actual ndim.
        if (!exact_int(objs[Axis], -NPY_MAXDIMS, NPY_MAXDIMS - 1, value)) return false;
        options.axis = static_cast<int>(value);
    }
    if (objs[SkipNan] && !exact_bool(objs[SkipNan], options.skip_nan)) return false;
    if (objs[Strict] && !exact_bool(objs[Strict], options.strict)) return false;
    if (objs[Stable] && !exact_bool(objs[Stable], options.stable)) return false;
    // Start and end are held to the int32 range, the width of those fields in Context.
    constexpr long long low = std::numeric_limits<std::int32_t>::min(), high = std::numeric_limits<std::int32_t>::max();
    if (objs[Start]) {
        if (!exact_int(objs[Start], low, high, value)) return false;
        options.start = static_cast<std::int32_t>(value);
    }
    if (objs[End]) {
        if (!exact_int(objs[End], low, high, value)) return false;
        options.end = static_cast<std::int32_t>(value);
    }
    // None for min_periods, or for out, means the option was not given; a given min_periods must
    // be at least 1.
    if (objs[MinPeriods] && objs[MinPeriods] != Py_None) {
        if (!exact_int(objs[MinPeriods], 1, std::numeric_limits<long long>::max(), value)) return false;
        options.min_periods = static_cast<std::uint64_t>(value);
    }
    if (objs[Out] && objs[Out] != Py_None) {
        // An ndarray subclass is refused here, as fast_array does for the inputs.
        if (!PyArray_CheckExact(objs[Out])) return false;
        options.out = reinterpret_cast<PyArrayObject*>(objs[Out]);
    }
    return true;
}

bool read_count(PyObject* obj, const ScalarRule& rule, std::uint64_t& out) {
    // Negative values and values past the uint64 range fail the conversion, and the error is
    // cleared.
    if (!PyLong_CheckExact(obj)) return false;
    out = PyLong_AsUnsignedLongLong(obj);
    if (out == static_cast<std::uint64_t>(-1) && PyErr_Occurred()) {
        PyErr_Clear();  // negative or too large: the normaliser words the refusal
        return false;
    }
    // rule.low == rule.low is false only for NaN, so a NaN low means no lower bound; otherwise the
    // count, compared as a double, must reach low, as in low 2 refusing 1. It must also not exceed
    // count_high.
    return !(rule.low == rule.low && static_cast<double>(out) < rule.low) && out <= rule.count_high;
}

// Accepts an exact float, or an exact int converted to double; an int too large for a double fails
// with its error cleared, and rule.admits decides the range.
bool read_real(PyObject* obj, const ScalarRule& rule, double& out) {
    if (PyFloat_CheckExact(obj)) {
        out = PyFloat_AS_DOUBLE(obj);
    } else if (PyLong_CheckExact(obj)) {
        out = PyLong_AsDouble(obj);
        if (out == -1.0 && PyErr_Occurred()) {
            PyErr_Clear();
            return false;
        }
    } else {
        return false;
    }
    return rule.admits(out);
}

// Requires at least one dimension, exactly the given type number, native byte order and alignment;
// anything else is refused.
bool fast_array(PyObject* obj, int type_num) {
    if (!PyArray_CheckExact(obj)) return false;
    auto* array = reinterpret_cast<PyArrayObject*>(obj);
    PyArray_Descr* descr = PyArray_DESCR(array);
    return PyArray_NDIM(array) >= 1 && descr->type_num == type_num && PyArray_ISNBO(descr->byteorder) &&
           PyArray_ISALIGNED(array);
}

// A negative axis counts from the end, so axis -1 on a 3-D array becomes 2; an axis outside
// [-ndim, ndim) gives nothing.
std::optional<Panel> fast_layout(PyArrayObject* array, int axis, bool cross_section) {
    const int ndim = PyArray_NDIM(array);
    if (ndim < 1 || axis < -ndim || axis >= ndim) return std::nullopt;
    if (axis < 0) axis += ndim;
    Panel panel;
    panel.ndim = ndim;
    std::copy_n(PyArray_DIMS(array), ndim, panel.dims.begin());
    panel.size = static_cast<std::size_t>(PyArray_SIZE(array));
    // A 1-D array must be C-contiguous; it then holds one series, or for a cross-section one
    // series per value.
    if (ndim == 1) {
        if (!PyArray_IS_C_CONTIGUOUS(array)) return std::nullopt;
        panel.series = cross_section ? panel.size : 1;  // a 1-D cross-section: every value its own series
    } else {
        // The time axis must be the fastest-moving one, last in C order or first in Fortran order,
        // so each series lies contiguous in memory.
        if (axis == ndim - 1 && PyArray_IS_C_CONTIGUOUS(array)) {
            panel.fortran = false;
        } else if (axis == 0 && PyArray_IS_F_CONTIGUOUS(array)) {
            panel.fortran = true;
        } else {
            return std::nullopt;
        }
        const auto steps = static_cast<std::size_t>(panel.dims[axis]);
        // Series count is size over the time axis length: dims (100, 3, 4) in Fortran order with
        // axis 0 give 1200 / 100 = 12 series; a zero-length time axis gives 0 instead of dividing
        // by zero.
        panel.series = steps == 0 ? 0 : panel.size / steps;
    }
    // The series count must fit in uint32, the element type of the order that row_major_series
    // builds.
    if (panel.series > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
    return panel;
}

// Maps each position c in row-major order of the instrument axes to that instrument's series index
// in a Fortran layout, where axis 1 moves fastest; returns empty for C order, fewer than three
// dims, or no series.
std::vector<std::uint32_t> row_major_series(const Panel& panel) {
    // Fortran order with time first: the instrument axes 1 .. ndim-1, the first the fastest.
    if (!panel.fortran || panel.ndim < 3 || panel.series == 0) return {};
    const int first = 1, last = panel.ndim - 1;
    std::array<std::size_t, NPY_MAXDIMS> stride{}, index{};
    std::size_t s = 1;
    for (int k = first; k <= last; ++k) stride[k] = s, s *= static_cast<std::size_t>(panel.dims[k]);
    std::vector<std::uint32_t> order(panel.series);
    std::size_t series = 0;  // of the instrument at `index`
    // Example for dims (T, 2, 3): the strides are 1 and 2, and the loop yields 0, 2, 4, 1, 3, 5;
    // at c = 2 axis 2 wraps, so series drops from 6 to 0 and then steps by 1 along axis 1.
    for (std::size_t c = 0; c < panel.series; ++c) {
        order[c] = static_cast<std::uint32_t>(series);
        // The next instrument in row-major order: the last axis moves fastest.
        for (int k = last; k >= first; --k) {
            series += stride[k];
            if (++index[k] < static_cast<std::size_t>(panel.dims[k])) break;
            series -= stride[k] * index[k];
            index[k] = 0;
        }
    }
    return order;
}

// Same shape, and either both C-contiguous or both Fortran-contiguous; for 1-D only b's contiguity
// is checked here.
bool same_layout(PyArrayObject* a, PyArrayObject* b) {
    const int ndim = PyArray_NDIM(a);
    if (PyArray_NDIM(b) != ndim || !PyArray_CompareLists(PyArray_DIMS(a), PyArray_DIMS(b), ndim)) return false;
    if (ndim == 1) return PyArray_IS_C_CONTIGUOUS(b);
    if (PyArray_IS_C_CONTIGUOUS(a) && PyArray_IS_C_CONTIGUOUS(b)) return true;
    return PyArray_IS_F_CONTIGUOUS(a) && PyArray_IS_F_CONTIGUOUS(b);
}

// Compares the byte spans [data, data + nbytes); empty arrays never overlap, and spans that only
// touch (0..16 and 16..32) do not overlap.
bool overlaps(PyArrayObject* a, PyArrayObject* b) {
    const char* a0 = static_cast<const char*>(PyArray_DATA(a));
    const char* b0 = static_cast<const char*>(PyArray_DATA(b));
    const npy_intp an = PyArray_NBYTES(a), bn = PyArray_NBYTES(b);
    return an > 0 && bn > 0 && a0 < b0 + bn && b0 < a0 + an;
}

// Rebuilds the vectorcall arguments as a tuple and a dict and calls normaliser(name, args,
// kwargs); before set_normalizer has run, this raises ImportError.
PyObject* normalize(const char* name, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    PyObject* function = normalizer.load(std::memory_order_acquire);
    if (!function) {
        PyErr_Format(PyExc_ImportError, "veva.%s: the package veva is not initialised", name);
        return nullptr;
    }
    Ref positional(PyTuple_New(nargs));
    Ref keywords(PyDict_New());
    if (!positional || !keywords) return nullptr;
    // PyTuple_SET_ITEM steals a reference, so each argument gets a new one.
    for (Py_ssize_t k = 0; k < nargs; ++k) PyTuple_SET_ITEM(positional.get(), k, Py_NewRef(args[k]));
    const Py_ssize_t count = kwnames ? PyTuple_GET_SIZE(kwnames) : 0;
    for (Py_ssize_t i = 0; i < count; ++i)
        if (PyDict_SetItem(keywords.get(), PyTuple_GET_ITEM(kwnames, i), args[nargs + i]) < 0) return nullptr;
    Ref function_name(PyUnicode_FromString(name));
    if (!function_name) return nullptr;
    PyObject* result =
        PyObject_CallFunctionObjArgs(function, function_name.get(), positional.get(), keywords.get(), nullptr);
    // A 3-tuple with None first is returned as is; any other result must be a 3-tuple opening with
    // an exact tuple and an exact dict, the form that unpack and finish read, or it is dropped and
    // an internal fault is raised. A NULL result passes through with its exception.
    const bool done = result && PyTuple_CheckExact(result) && PyTuple_GET_SIZE(result) == 3 &&
                      PyTuple_GET_ITEM(result, 0) == Py_None;
    if (result && !done &&
        (!PyTuple_CheckExact(result) || PyTuple_GET_SIZE(result) != 3 ||
         !PyTuple_CheckExact(PyTuple_GET_ITEM(result, 0)) || !PyDict_CheckExact(PyTuple_GET_ITEM(result, 1)))) {
        Py_DECREF(result);
        return raise_internal_fault("the array face's normaliser returned an unexpected value");
    }
    return result;
}

// Expects the (tuple, dict, finisher) form checked by normalize; the items are borrowed from
// `normalized`, and args_tuple holds the positional tuple.
bool unpack(PyObject* normalized, VectorArgs& vector) {
    PyObject* positional = PyTuple_GET_ITEM(normalized, 0);
    PyObject* keywords = PyTuple_GET_ITEM(normalized, 1);
    vector.args_tuple = Ref(Py_NewRef(positional));
    vector.nargs = PyTuple_GET_SIZE(positional);
    for (Py_ssize_t k = 0; k < vector.nargs; ++k) vector.items.push_back(PyTuple_GET_ITEM(positional, k));
    const Py_ssize_t count = PyDict_GET_SIZE(keywords);
    if (count == 0) return true;
    // Keyword values are appended after the positionals in the dict's iteration order, which is
    // also the order their names take in kwnames, matching the vectorcall layout.
    vector.kwnames = Ref(PyTuple_New(count));
    if (!vector.kwnames) return false;
    Py_ssize_t pos = 0, i = 0;
    PyObject *key, *value;
    while (PyDict_Next(keywords, &pos, &key, &value)) {
        PyTuple_SET_ITEM(vector.kwnames.get(), i++, Py_NewRef(key));
        vector.items.push_back(value);  // kept alive by `normalized`
    }
    return true;
}

// With a None finisher the result is returned unchanged; otherwise the finisher's return value, or
// NULL, is what the call returns.
PyObject* finish(PyObject* normalized, PyObject* result) {
    Ref owned(result);
    PyObject* finisher = PyTuple_GET_ITEM(normalized, 2);
    if (finisher == Py_None) return owned.release();
    return PyObject_CallOneArg(finisher, result);
}

PyObject* run_native(const NativeCall& call, FaceKernel kernel, const Context& ctx, const Panel& panel,
                     PyObject* const* objs, PyArrayObject* out, const void* values) {
    Ref owned;
    PyArrayObject* result = out;
    // Without out, a new result of call.result_type is made with the panel's dims, in Fortran
    // order when the panel is.
    if (!result) {
        owned = Ref(PyArray_Empty(panel.ndim, const_cast<npy_intp*>(panel.dims.data()),
                                  PyArray_DescrFromType(call.result_type), panel.fortran ? 1 : 0));
        if (!owned) return nullptr;
        result = reinterpret_cast<PyArrayObject*>(owned.get());
    }
    // An empty panel returns the result without borrowing anything or running the kernel.
    if (panel.size == 0) return out ? Py_NewRef(reinterpret_cast<PyObject*>(out)) : owned.release();

    // The registry keeps a concurrent flat-face call from writing what this call reads or writes.
    Borrows borrows;
    // Room is reserved before any add, so a failed allocation throws before anything is borrowed;
    // the extra slot is for out.
    borrows.reserve(call.arrays + 1);
    auto range = [](PyArrayObject* a) {
        const char* first = static_cast<const char*>(PyArray_DATA(a));
        return std::pair{first, first + PyArray_NBYTES(a)};
    };
    // Only out is borrowed exclusively; a freshly allocated result is not registered, since it was
    // just created here.
    if (out) {
        const auto [first, last] = range(out);
        borrows.add(first, last, true);
    }
    for (std::size_t k = 0; k < call.arrays; ++k) {
        const auto [first, last] = range(reinterpret_cast<PyArrayObject*>(objs[k]));
        borrows.add(first, last, false);
    }
    // Refused both when two arrays of this call share memory badly (such as out overlapping an
    // input) and when another call holds a conflicting borrow.
    if (borrows.take() != BorrowResult::Granted)
        return face_error(call.name, {Outcome::Kind::ValueError, "an array of this call is in use by another call"});

    void* data = PyArray_DATA(result);
    Outcome outcome;
    maybe_detached(panel.size >= release_threshold, [&] {
        if (!out) first_touch(data, static_cast<std::size_t>(PyArray_NBYTES(result)));
        // Any result type other than NPY_FLOAT is filled as double.
        if (call.prefill_nan) {
            if (call.result_type == NPY_FLOAT)
                std::fill_n(static_cast<float*>(data), panel.size, std::numeric_limits<float>::quiet_NaN());
            else
                std::fill_n(static_cast<double*>(data), panel.size, std::numeric_limits<double>::quiet_NaN());
        }
        outcome = guarded([&] { return kernel(ctx, data, objs, panel.size, values); });
    });
    // Released before the error or the result is returned, so the arrays are free as soon as the
    // kernel finishes.
    borrows.release_all();
    if (!outcome.ok()) return face_error(call.name, outcome);
    return out ? Py_NewRef(reinterpret_cast<PyObject*>(out)) : owned.release();
}

// ValueError and NoMemory outcomes become those Python exceptions; every other kind becomes an
// internal fault with the text "veva.<name>: <outcome text>".
PyObject* face_error(const char* name, const Outcome& outcome) {
    switch (outcome.kind) {
        case Outcome::Kind::ValueError:
            PyErr_Format(PyExc_ValueError, "veva.%s: %s", name, outcome.text.c_str());
            return nullptr;
        case Outcome::Kind::NoMemory:
            return PyErr_NoMemory();
        default:
            break;
    }
    const std::string text = std::string("veva.") + name + ": " + outcome.text;
    return raise_internal_fault(text.c_str());
}

PyObject* not_prepared(const char* name) {
    const std::string text = std::string("veva.") + name + ": the normalised arguments do not fit the native call";
    return raise_internal_fault(text.c_str());
}

PyObject* set_normalizer(PyObject*, PyObject* function) {
    if (!PyCallable_Check(function)) {
        PyErr_SetString(PyExc_TypeError, "the normaliser must be callable");
        return nullptr;
    }
    // The new function gets a strong reference of its own; the previous one keeps its reference.
    PyObject* previous = normalizer.exchange(Py_NewRef(function), std::memory_order_acq_rel);
    (void)previous;  // a replaced normaliser may still be running in another thread: never freed
    Py_RETURN_NONE;
}

namespace {
// The frame of the stream call under way on this thread: the next context the fast path builds
// takes it (and only that one).
thread_local StreamFrame* calling_stream = nullptr;
}  // namespace

// Returns the frame and clears the slot, so only the first caller on this thread gets it, and
// later callers get null.
StreamFrame* take_stream_frame() { return std::exchange(calling_stream, nullptr); }

PyObject* stream_call(PyObject*, PyObject* const* args, Py_ssize_t nargs) {
    return firewall([&]() -> PyObject* {
        // Expected order: function, states, position, bars, size_only, args tuple, kwargs dict.
        if (nargs != 7 || !PyCallable_Check(args[0]) || !PyTuple_Check(args[5]) || !PyDict_Check(args[6])) {
            PyErr_SetString(PyExc_TypeError,
                            "_stream_call(function, states, position, bars, size_only, args, kwargs)");
            return nullptr;
        }
        StreamFrame frame;
        if (args[1] != Py_None) {
            if (!PyArray_Check(args[1])) {
                PyErr_SetString(PyExc_TypeError, "_stream_call: states must be a uint8 array");
                return nullptr;
            }
            auto* states = reinterpret_cast<PyArrayObject*>(args[1]);
            if (PyArray_TYPE(states) != NPY_UINT8 || !PyArray_IS_C_CONTIGUOUS(states) || !PyArray_ISWRITEABLE(states)) {
                PyErr_SetString(PyExc_TypeError, "_stream_call: states must be a writable contiguous uint8 array");
                return nullptr;
            }
            frame.states = {static_cast<std::byte*>(PyArray_DATA(states)), static_cast<std::size_t>(PyArray_NBYTES(states))};
            // A 2-D states array gives the per-row state size from its second dimension; otherwise
            // state_size keeps its default.
            if (PyArray_NDIM(states) == 2) frame.state_size = static_cast<std::size_t>(PyArray_DIM(states, 1));
        }
        // Converted through __index__; a value past Py_ssize_t raises OverflowError.
        const Py_ssize_t position = PyNumber_AsSsize_t(args[2], PyExc_OverflowError);
        if (position == -1 && PyErr_Occurred()) return nullptr;
        const Py_ssize_t bars = PyNumber_AsSsize_t(args[3], PyExc_OverflowError);
        if (bars == -1 && PyErr_Occurred()) return nullptr;
        const int size_only = PyObject_IsTrue(args[4]);
        if (size_only < 0) return nullptr;
        if (position < 0 || bars < 0) {
            PyErr_SetString(PyExc_ValueError, "_stream_call: position and bars must not be negative");
            return nullptr;
        }
        frame.position = static_cast<std::size_t>(position);
        frame.bars = static_cast<std::size_t>(bars);
        frame.size_only = size_only != 0;
        // The frame lives on this stack, so calling_stream is cleared after the call whether or
        // not it was taken, leaving no pointer to it.
        calling_stream = &frame;
        Ref result(PyObject_Call(args[0], args[5], args[6]));
        // Taken means something on this thread called take_stream_frame during the call.
        const bool taken = calling_stream == nullptr;
        calling_stream = nullptr;
        if (!result) return nullptr;
        // An error from the call wins over this check; a successful call that never took the frame
        // is refused.
        if (!taken) {
            PyErr_SetString(PyExc_RuntimeError, "_stream_call: the call did not reach the kernels' fast path");
            return nullptr;
        }
        // Returns (result, state_size, window, refused, time_first), reading the frame after the
        // call has filled it in.
        return Py_BuildValue("(OnnOO)", result.get(), static_cast<Py_ssize_t>(frame.state_size),
                             static_cast<Py_ssize_t>(frame.window), frame.refused ? Py_True : Py_False,
                             frame.time_first ? Py_True : Py_False);
    });
}

}  // namespace veva::py::face
