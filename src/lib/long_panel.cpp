/*
 * Implements the array face's long-panel helpers, which move data between long rows and a wide
 * panel. Each exported function checks its argument count and arrays with the helpers above it. It
 * then passes raw spans to the long_rows routines, without the interpreter (maybe_detached) once
 * the work reaches release_threshold. layout finds where each row lands in an
 * instruments-by-length panel. scatter copies row values to those places, gather copies results
 * back to rows, codes turns keys into integer codes, and transpose swaps the last two axes. The
 * copies are chosen by element width (8, 4 or 1 bytes), so float64, float32 and bool move as raw
 * bit patterns through one routine per width.
 */
#include "lib/long_panel.hpp"

#include <numpy/ndarrayobject.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>
#include <span>
#include <vector>

#include "lib/fault.hpp"
#include "lib/patterns.hpp"
#include "lib/pyref.hpp"
#include "veva/long_rows.hpp"

namespace veva::py::long_panel {
namespace {

// `obj` as an aligned, native-order array of `type` (the array itself when it is one, else a
// copy), with `flags` more; null with a Python error set when it cannot be one.
Ref as_array(PyObject* obj, int type, int flags) {
    // The Ref owns the new reference PyArray_FROM_OTF returns; on failure it is empty, which
    // callers test with `!ref`.
    return Ref(PyArray_FROM_OTF(obj, type, NPY_ARRAY_ALIGNED | NPY_ARRAY_NOTSWAPPED | flags));
}

// A borrowed pointer: it is valid only while `ref` is alive and holds an array.
PyArrayObject* arr(const Ref& ref) { return reinterpret_cast<PyArrayObject*>(ref.get()); }

// FASTCALL functions get a bare argument count. Any other count raises TypeError naming the
// function; for example, three arguments to _long_codes give "takes 2 arguments, got 3".
bool check_args(Py_ssize_t nargs, Py_ssize_t expected, const char* name) {
    if (nargs == expected) return true;
    PyErr_Format(PyExc_TypeError, "%s takes %zd arguments, got %zd", name, expected, nargs);
    return false;
}

// The element width of a float64, float32 or bool array; 0 (TypeError set) for another type.
int element_width(PyArrayObject* a, const char* name) {
    // The widths are the sizes of double, float and bool. Callers copy elements as unsigned
    // integers of this width, so bits move unchanged whatever the numeric type.
    switch (PyArray_TYPE(a)) {
        case NPY_DOUBLE: return 8;
        case NPY_FLOAT: return 4;
        case NPY_BOOL: return 1;
        default:
            PyErr_Format(PyExc_TypeError, "%s takes float64, float32 or bool values", name);
            return 0;
    }
}

// `fill` as the bits of one element of `a`'s type.
bool fill_bits(PyObject* fill, PyArrayObject* a, std::uint64_t& bits) {
    // A bool fill is the truth of the object, stored as 0 or 1; -1 from PyObject_IsTrue means an
    // exception is already set.
    if (PyArray_TYPE(a) == NPY_BOOL) {
        const int truth = PyObject_IsTrue(fill);
        if (truth < 0) return false;
        bits = std::uint64_t(truth);
        return true;
    }
    const double value = PyFloat_AsDouble(fill);
    // -1.0 is both a valid fill and the error return of PyFloat_AsDouble, so only a pending
    // exception marks a failure.
    if (value == -1.0 && PyErr_Occurred()) return false;
    if (PyArray_TYPE(a) == NPY_FLOAT) {
        // The double is rounded to float first and its 32-bit pattern kept in the low bits. For
        // example, fill 1.0 gives bits 0x3F800000.
        const float narrow = float(value);
        std::uint32_t word;
        std::memcpy(&word, &narrow, sizeof word);
        bits = word;
    } else {
        // float64 keeps all 8 bytes of the double as they are, so a NaN fill keeps its exact
        // pattern.
        std::memcpy(&bits, &value, sizeof bits);
    }
    return true;
}

template <class E>
E narrow_bits(std::uint64_t bits) {
    // The conversion keeps the low bytes: 32 for uint32 and 8 for uint8, which is where fill_bits
    // placed the float32 or bool pattern.
    return E(bits);
}

// Places (int64, one per row) as a span; null with a TypeError when `obj` is not that.
Ref as_places(PyObject* obj, std::span<const std::int64_t>& places) {
    // Forcing contiguous int64 lets the span index the data directly. The span points into the
    // returned Ref's array, so the caller must keep that Ref alive while it reads `places`.
    Ref ref = as_array(obj, NPY_INT64, NPY_ARRAY_C_CONTIGUOUS);
    if (!ref) return ref;
    if (PyArray_NDIM(arr(ref)) != 1) {
        PyErr_SetString(PyExc_TypeError, "places must be one-dimensional");
        return Ref();
    }
    places = {static_cast<const std::int64_t*>(PyArray_DATA(arr(ref))), std::size_t(PyArray_DIM(arr(ref), 0))};
    return ref;
}

// `obj` (an array the caller gives for the result) when it has `ndim` dimensions of `dims`, the
// type of `like`, is writeable, laid out in `order` (NPY_ARRAY_C_CONTIGUOUS or
// NPY_ARRAY_F_CONTIGUOUS) and shares no byte with `like`; null with an error set otherwise.
PyArrayObject* given_out(PyObject* obj, PyArrayObject* like, int ndim, const npy_intp* dims, int order,
                         const char* name) {
    // The caller's `out` is written in place, so every property long_rows relies on is checked
    // before any byte is written.
    if (!PyArray_Check(obj)) {
        PyErr_Format(PyExc_TypeError, "%s: out must be an array", name);
        return nullptr;
    }
    auto* out = reinterpret_cast<PyArrayObject*>(obj);
    // The exact order flag is required because the copies compute offsets as if the array were
    // packed in that order; a strided view would fail here.
    bool fits = PyArray_NDIM(out) == ndim && PyArray_TYPE(out) == PyArray_TYPE(like) &&
                PyArray_ISNOTSWAPPED(out) && PyArray_ISWRITEABLE(out) && PyArray_CHKFLAGS(out, order);
    // The shape is compared axis by axis, and the loop stops at the first mismatch.
    for (int d = 0; fits && d < ndim; ++d) fits = PyArray_DIM(out, d) == dims[d];
    if (!fits) {
        PyErr_Format(PyExc_ValueError, "%s: out must be a writeable array of the result's type, shape and order", name);
        return nullptr;
    }
    const char *a = PyArray_BYTES(out), *b = PyArray_BYTES(like);
    const npy_intp a_bytes = PyArray_NBYTES(out), b_bytes = PyArray_NBYTES(like);
    // The test checks whether two half-open byte ranges intersect. For example, out at [100,140)
    // and like at [120,160) overlap because 100 < 160 and 120 < 140. An empty array never
    // conflicts.
    if (a_bytes > 0 && b_bytes > 0 && a < b + b_bytes && b < a + a_bytes) {
        PyErr_Format(PyExc_ValueError, "%s: out shares memory with its input", name);
        return nullptr;
    }
    // The pointer is borrowed; the caller takes its own reference before keeping it.
    return out;
}

// Code is the integer type matching `type`. FORCECAST lets wider code arrays be cast down to Code,
// which `layout` chooses so that every code below the row count still fits.
template <class Code>
PyObject* layout_of(PyObject* instrument_obj, PyObject* time_obj, bool calendar, int type) {
    Ref instrument = as_array(instrument_obj, type, NPY_ARRAY_C_CONTIGUOUS | NPY_ARRAY_FORCECAST);
    if (!instrument) return nullptr;
    Ref time = as_array(time_obj, type, NPY_ARRAY_C_CONTIGUOUS | NPY_ARRAY_FORCECAST);
    if (!time) return nullptr;
    // Both code arrays must be 1-D and equal in length, because row i pairs instrument[i] with
    // time[i].
    if (PyArray_NDIM(arr(instrument)) != 1 || PyArray_NDIM(arr(time)) != 1 ||
        PyArray_DIM(arr(instrument), 0) != PyArray_DIM(arr(time), 0)) {
        PyErr_SetString(PyExc_ValueError, "_long_layout takes two one-dimensional code arrays of one length");
        return nullptr;
    }
    npy_intp n = PyArray_DIM(arr(instrument), 0);
    // Every row gets an int64 place, which lay_out fills alongside the shape it returns.
    Ref places(PyArray_SimpleNew(1, &n, NPY_INT64));
    if (!places) return nullptr;
    std::span<const Code> a(static_cast<const Code*>(PyArray_DATA(arr(instrument))), std::size_t(n));
    std::span<const Code> t(static_cast<const Code*>(PyArray_DATA(arr(time))), std::size_t(n));
    std::span<std::int64_t> p(static_cast<std::int64_t*>(PyArray_DATA(arr(places))), std::size_t(n));
    long_rows::Shape shape;
    // Only raw spans are used inside, so the interpreter can be released for large inputs.
    maybe_detached(std::size_t(n) >= release_threshold, [&] { shape = long_rows::lay_out(a, t, calendar, p); });
    // The places array is returned only for a scattered layout without duplicates. Otherwise None
    // takes its slot and the array is freed with its Ref.
    PyObject* kept = shape.layout == long_rows::Layout::Scattered && !shape.duplicate ? places.get() : Py_None;
    const char* layout = shape.layout == long_rows::Layout::Rows         ? "rows"
                         : shape.layout == long_rows::Layout::Transposed ? "transposed"
                                                                         : "scattered";
    // "O" adds a reference, so the Refs can still drop theirs. The tuple holds places,
    // instruments, length, rows, the layout name and the duplicate flag.
    return Py_BuildValue("(OnnnsO)", kept, Py_ssize_t(shape.instruments), Py_ssize_t(shape.length),
                         Py_ssize_t(shape.rows), layout, shape.duplicate ? Py_True : Py_False);
}

}  // namespace

// layout picks the narrowest code type for both arrays, then defers to layout_of.
PyObject* layout(PyObject*, PyObject* const* args, Py_ssize_t nargs) {
    return firewall([&]() -> PyObject* {
        if (!check_args(nargs, 3, "_long_layout")) return nullptr;
        // -1 from PyObject_IsTrue is an error; any other value is turned into a bool.
        const int calendar = PyObject_IsTrue(args[2]);
        if (calendar < 0) return nullptr;
        // Codes are below the number of rows: 32 bits hold them unless there are 2**31 rows. Codes
        // of 8 or 16 bits (a pandas index's, for few labels) are read as they are, the narrower of
        // two widened to the other.
        const Py_ssize_t n = PyObject_Length(args[0]);
        // PyObject_Length gives -1 with an error set for objects without a length.
        if (n < 0) return nullptr;
        if (n > std::numeric_limits<std::int32_t>::max())
            return layout_of<std::int64_t>(args[0], args[1], calendar != 0, NPY_INT64);
        // A non-array, or any type other than int8 or int16, counts as 4 bytes. For example, int8
        // instruments and int16 times give 2, so both are read as int16.
        const auto width = [](PyObject* a) {
            if (!PyArray_Check(a)) return 4;
            const int type = PyArray_TYPE(reinterpret_cast<PyArrayObject*>(a));
            return type == NPY_INT8 ? 1 : type == NPY_INT16 ? 2 : 4;
        };
        const int wider = std::max(width(args[0]), width(args[1]));
        if (wider == 1) return layout_of<std::int8_t>(args[0], args[1], calendar != 0, NPY_INT8);
        if (wider == 2) return layout_of<std::int16_t>(args[0], args[1], calendar != 0, NPY_INT16);
        return layout_of<std::int32_t>(args[0], args[1], calendar != 0, NPY_INT32);
    });
}

// codes turns keys into integer codes in `out` and returns them with the first row of each code,
// or None when factorise declines.
PyObject* codes(PyObject*, PyObject* const* args, Py_ssize_t nargs) {
    return firewall([&]() -> PyObject* {
        if (!check_args(nargs, 2, "_long_codes")) return nullptr;
        // Objects are keyed by their identity: the references, read while the interpreter is
        // held, and never followed.
        const bool objects = PyArray_Check(args[0]) &&
                             PyArray_TYPE(reinterpret_cast<PyArrayObject*>(args[0])) == NPY_OBJECT;
        // Object arrays are kept as objects so their pointers can be read; any other input is
        // converted to int64 keys.
        Ref keys = as_array(args[0], objects ? NPY_OBJECT : NPY_INT64, NPY_ARRAY_C_CONTIGUOUS);
        if (!keys) return nullptr;
        if (PyArray_NDIM(arr(keys)) != 1) {
            PyErr_SetString(PyExc_ValueError, "_long_codes takes one-dimensional keys");
            return nullptr;
        }
        npy_intp n = PyArray_DIM(arr(keys), 0);
        Ref missing;
        if (args[1] != Py_None) {
            missing = as_array(args[1], NPY_BOOL, NPY_ARRAY_C_CONTIGUOUS);
            if (!missing) return nullptr;
            // There must be one missing flag per key, because factorise reads flags[i] alongside
            // k[i].
            if (PyArray_NDIM(arr(missing)) != 1 || PyArray_DIM(arr(missing), 0) != n) {
                PyErr_SetString(PyExc_ValueError, "_long_codes: missing must be a bool array of one flag per key");
                return nullptr;
            }
        }
        std::vector<std::int64_t> identities;
        if (objects) {
            // The pointer values become int64 keys in a separate vector, because the object array
            // itself cannot be read as int64.
            identities.resize(std::size_t(n));
            PyObject* const* items = static_cast<PyObject* const*>(PyArray_DATA(arr(keys)));
            for (npy_intp i = 0; i < n; ++i)
                identities[std::size_t(i)] = std::int64_t(reinterpret_cast<std::uintptr_t>(items[i]));
        }
        // int32 codes are used whenever the row count fits, since codes stay below the row count.
        const bool narrow = n <= std::numeric_limits<std::int32_t>::max();
        Ref out(PyArray_SimpleNew(1, &n, narrow ? NPY_INT32 : NPY_INT64));
        if (!out) return nullptr;
        const auto* stored = static_cast<const std::int64_t*>(PyArray_DATA(arr(keys)));
        const std::span<const std::int64_t> k = objects ? std::span<const std::int64_t>(identities)
                                                        : std::span<const std::int64_t>(stored, std::size_t(n));
        // Null flags tell factorise that no key is missing.
        const bool* flags = missing ? static_cast<const bool*>(PyArray_DATA(arr(missing))) : nullptr;
        std::optional<std::vector<std::int64_t>> first;
        maybe_detached(std::size_t(n) >= release_threshold, [&] {
            void* coded = PyArray_DATA(arr(out));
            const std::size_t rows = std::size_t(n);
            // The last argument is false for object identities, whose codes the header gives in no
            // particular order.
            if (narrow)
                first = long_rows::factorise(k, flags, std::span(static_cast<std::int32_t*>(coded), rows), !objects);
            else
                first = long_rows::factorise(k, flags, std::span(static_cast<std::int64_t*>(coded), rows), !objects);
        });
        // An empty optional from factorise becomes None, and the codes already written in `out`
        // are discarded with its Ref.
        if (!first) Py_RETURN_NONE;
        npy_intp distinct = npy_intp(first->size());
        Ref rows(PyArray_SimpleNew(1, &distinct, NPY_INT64));
        if (!rows) return nullptr;
        // The copy is skipped when there are no distinct keys, because an empty vector's data()
        // may be null.
        if (distinct) std::memcpy(PyArray_DATA(arr(rows)), first->data(), first->size() * sizeof(std::int64_t));
        return Py_BuildValue("(OO)", out.get(), rows.get());
    });
}

// scatter lays the rows of values into a new wide panel. Cells with no row get `fill` unless the
// placed rows cover them all.
PyObject* scatter(PyObject*, PyObject* const* args, Py_ssize_t nargs) {
    return firewall([&]() -> PyObject* {
        if (!check_args(nargs, 5, "_long_scatter")) return nullptr;
        if (!PyArray_Check(args[0])) {
            PyErr_SetString(PyExc_TypeError, "_long_scatter takes an array of values");
            return nullptr;
        }
        const int type = PyArray_TYPE(reinterpret_cast<PyArrayObject*>(args[0]));
        // Passing no layout flag keeps `values` as given, even a strided view, which is why the
        // strides are read below.
        Ref values = as_array(args[0], type, 0);
        if (!values) return nullptr;
        const int width = element_width(arr(values), "_long_scatter");
        if (!width) return nullptr;
        std::span<const std::int64_t> places;
        Ref places_ref = as_places(args[1], places);
        if (!places_ref) return nullptr;
        const int ndim = PyArray_NDIM(arr(values));
        // Values must have one row per place, either (n,) or (n, k).
        if ((ndim != 1 && ndim != 2) || std::size_t(PyArray_DIM(arr(values), 0)) != places.size()) {
            PyErr_SetString(PyExc_ValueError, "_long_scatter takes values of one row per place: (n,) or (n, k)");
            return nullptr;
        }
        const Py_ssize_t instruments = PyNumber_AsSsize_t(args[2], PyExc_OverflowError);
        if (instruments == -1 && PyErr_Occurred()) return nullptr;
        const Py_ssize_t length = PyNumber_AsSsize_t(args[3], PyExc_OverflowError);
        if (length == -1 && PyErr_Occurred()) return nullptr;
        // The guard checks that instruments × length × 8 bytes fits in Py_ssize_t. It divides
        // rather than multiplies to avoid overflow, and skips the test when length is 0 to avoid
        // dividing by zero. For example, with length 1000, instruments may be at most
        // PY_SSIZE_T_MAX / 8000.
        if (instruments < 0 || length < 0 || (length && instruments > PY_SSIZE_T_MAX / 8 / length)) {
            PyErr_SetString(PyExc_ValueError, "_long_scatter: the wide panel's shape is out of range");
            return nullptr;
        }
        std::uint64_t fill = 0;
        if (!fill_bits(args[4], arr(values), fill)) return nullptr;
        const npy_intp columns = ndim == 2 ? PyArray_DIM(arr(values), 1) : 1;
        // 2-D values get a (k, instruments, length) panel; 1-D values use dims + 1, giving
        // (instruments, length).
        npy_intp dims[3] = {columns, instruments, length};
        Ref wide(PyArray_SimpleNew(ndim + 1, ndim == 2 ? dims : dims + 1, type));
        if (!wide) return nullptr;
        const std::size_t cells = std::size_t(instruments) * std::size_t(length);
        // Strides are turned from bytes into elements. For example, C-ordered float64 values of
        // shape (n, 3) have a row stride of 24 bytes (3 elements) and a column stride of 8 bytes
        // (1 element).
        const npy_intp row_stride = PyArray_STRIDE(arr(values), 0) / width;
        const npy_intp column_stride = ndim == 2 ? PyArray_STRIDE(arr(values), 1) / width : 0;
        char* from = static_cast<char*>(PyArray_DATA(arr(values)));
        char* to = static_cast<char*>(PyArray_DATA(arr(wide)));
        maybe_detached(places.size() >= release_threshold, [&] {
            // The wide panel is full when the rows with a place fill it.
            const bool fill_rest = long_rows::placed(places, cells) < cells;
            // Column k of the values fills panel k, which starts k × cells elements into the
            // C-ordered result.
            for (npy_intp k = 0; k < columns; ++k) {
                const auto run = [&]<class E>(E*) {
                    long_rows::scatter(reinterpret_cast<const E*>(from) + k * column_stride, row_stride, places,
                                       reinterpret_cast<E*>(to) + k * npy_intp(cells), cells, fill_rest,
                                       narrow_bits<E>(fill));
                };
                // The width picks the unsigned type whose size matches the element, so the
                // template runs for the raw bits.
                if (width == 8) run(static_cast<std::uint64_t*>(nullptr));
                else if (width == 4) run(static_cast<std::uint32_t*>(nullptr));
                else run(static_cast<std::uint8_t*>(nullptr));
            }
        });
        // Ownership of the new panel passes to the caller.
        return wide.release();
    });
}

// gather copies a wide panel's cells back to the rows, either into a new Fortran-ordered array or
// into the caller's `out`.
PyObject* gather(PyObject*, PyObject* const* args, Py_ssize_t nargs) {
    return firewall([&]() -> PyObject* {
        // Four arguments are accepted as they are; any other count must be three.
        if (nargs != 4 && !check_args(nargs, 3, "_long_gather")) return nullptr;
        if (!PyArray_Check(args[0])) {
            PyErr_SetString(PyExc_TypeError, "_long_gather takes an array of results");
            return nullptr;
        }
        const int type = PyArray_TYPE(reinterpret_cast<PyArrayObject*>(args[0]));
        // C order puts panel k at k × cells and each panel's cells in a row-major block, which the
        // place offsets index.
        Ref wide = as_array(args[0], type, NPY_ARRAY_C_CONTIGUOUS);
        if (!wide) return nullptr;
        const int width = element_width(arr(wide), "_long_gather");
        if (!width) return nullptr;
        const int ndim = PyArray_NDIM(arr(wide));
        if (ndim != 2 && ndim != 3) {
            PyErr_SetString(PyExc_ValueError, "_long_gather takes a wide panel ((k,) instruments, length)");
            return nullptr;
        }
        std::span<const std::int64_t> places;
        Ref places_ref = as_places(args[1], places);
        if (!places_ref) return nullptr;
        std::uint64_t fill = 0;
        if (!fill_bits(args[2], arr(wide), fill)) return nullptr;
        const npy_intp columns = ndim == 3 ? PyArray_DIM(arr(wide), 0) : 1;
        // cells counts instruments × length, the last two axes, whether or not there is a leading
        // k axis.
        const std::size_t cells = std::size_t(PyArray_DIM(arr(wide), ndim - 2)) * std::size_t(PyArray_DIM(arr(wide), ndim - 1));
        // For a 2-D panel the result is 1-D and uses only dims[0].
        npy_intp dims[2] = {npy_intp(places.size()), columns};
        Ref out;
        const bool fresh = nargs == 3 || args[3] == Py_None;
        if (!fresh) {
            if (!given_out(args[3], arr(wide), ndim - 1, dims, NPY_ARRAY_F_CONTIGUOUS, "_long_gather")) return nullptr;
            // given_out returns a borrowed pointer, so a new reference is taken for `out`.
            out = Ref(Py_NewRef(args[3]));
        } else {
            // Fortran order makes each result column a contiguous run of n rows, starting k × rows
            // elements in.
            out = Ref(PyArray_New(&PyArray_Type, ndim - 1, dims, type, nullptr, nullptr, 0, NPY_ARRAY_F_CONTIGUOUS,
                                  nullptr));
            if (!out) return nullptr;
        }
        const char* from = static_cast<const char*>(PyArray_DATA(arr(wide)));
        char* to = static_cast<char*>(PyArray_DATA(arr(out)));
        const npy_intp rows = npy_intp(places.size());
        maybe_detached(places.size() >= release_threshold, [&] {
            for (npy_intp k = 0; k < columns; ++k) {
                const auto run = [&]<class E>(E*) {
                    // The output stride is 1 because each column is contiguous in Fortran order.
                    long_rows::gather(reinterpret_cast<const E*>(from) + k * npy_intp(cells), places, cells,
                                      reinterpret_cast<E*>(to) + k * rows, 1, narrow_bits<E>(fill));
                };
                if (width == 8) run(static_cast<std::uint64_t*>(nullptr));
                else if (width == 4) run(static_cast<std::uint32_t*>(nullptr));
                else run(static_cast<std::uint8_t*>(nullptr));
            }
        });
        // The caller receives either the new array or a new reference to its own `out`.
        return out.release();
    });
}

// transpose swaps the last two axes of each panel, writing C order into a new array or the
// caller's `out`.
PyObject* transpose(PyObject*, PyObject* const* args, Py_ssize_t nargs) {
    return firewall([&]() -> PyObject* {
        // Two arguments are accepted as they are; any other count must be one.
        if (nargs != 2 && !check_args(nargs, 1, "_long_transpose")) return nullptr;
        PyObject* arg = args[0];
        if (!PyArray_Check(arg)) {
            PyErr_SetString(PyExc_TypeError, "_long_transpose takes an array");
            return nullptr;
        }
        const int type = PyArray_TYPE(reinterpret_cast<PyArrayObject*>(arg));
        Ref in = as_array(arg, type, NPY_ARRAY_C_CONTIGUOUS);
        if (!in) return nullptr;
        const int width = element_width(arr(in), "_long_transpose");
        if (!width) return nullptr;
        const int ndim = PyArray_NDIM(arr(in));
        if (ndim != 2 && ndim != 3) {
            PyErr_SetString(PyExc_ValueError, "_long_transpose takes (k,) rows x cols");
            return nullptr;
        }
        const npy_intp panels = ndim == 3 ? PyArray_DIM(arr(in), 0) : 1;
        const npy_intp rows = PyArray_DIM(arr(in), ndim - 2), cols = PyArray_DIM(arr(in), ndim - 1);
        // The output shape is (panels, cols, rows), or (cols, rows) via dims + 1 for a 2-D input.
        npy_intp dims[3] = {panels, cols, rows};
        const npy_intp* shape = ndim == 3 ? dims : dims + 1;
        Ref out;
        const bool fresh = nargs == 1 || args[1] == Py_None;
        if (!fresh) {
            if (!given_out(args[1], arr(in), ndim, shape, NPY_ARRAY_C_CONTIGUOUS, "_long_transpose")) return nullptr;
            out = Ref(Py_NewRef(args[1]));
        } else {
            out = Ref(PyArray_SimpleNew(ndim, shape, type));
            if (!out) return nullptr;
        }
        const char* from = static_cast<const char*>(PyArray_DATA(arr(in)));
        char* to = static_cast<char*>(PyArray_DATA(arr(out)));
        const std::size_t cells = std::size_t(rows) * std::size_t(cols);
        // The threshold here counts every element of every panel, not the rows.
        maybe_detached(cells * std::size_t(panels) >= release_threshold, [&] {
            for (npy_intp k = 0; k < panels; ++k) {
                const auto run = [&]<class E>(E*) {
                    // A transposed panel has the same number of cells, so panel k starts at the
                    // same offset in input and output.
                    long_rows::transpose(reinterpret_cast<const E*>(from) + k * npy_intp(cells), std::size_t(rows),
                                         std::size_t(cols), reinterpret_cast<E*>(to) + k * npy_intp(cells));
                };
                if (width == 8) run(static_cast<std::uint64_t*>(nullptr));
                else if (width == 4) run(static_cast<std::uint32_t*>(nullptr));
                else run(static_cast<std::uint8_t*>(nullptr));
            }
        });
        // Ownership of the result passes to the caller.
        return out.release();
    });
}

}  // namespace veva::py::long_panel
