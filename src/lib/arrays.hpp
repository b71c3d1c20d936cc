#pragma once
// Accepting NumPy arrays as slices of an element type, without copying.
#include <Python.h>
#include <numpy/ndarraytypes.h>
#include <numpy/ndarrayobject.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "veva/frame.hpp"

namespace veva::py {

template <class T>
inline constexpr int npy_type_of = -1;
template <>
inline constexpr int npy_type_of<double> = NPY_DOUBLE;
template <>
inline constexpr int npy_type_of<float> = NPY_FLOAT;
template <>
inline constexpr int npy_type_of<boolean> = NPY_BOOL;

template <class T>
inline constexpr const char* elem_name = std::is_same_v<T, boolean> ? "bool" : "float";

// A one-dimensional array of a known element type, as the binding sees it.
struct ArrayView {
    PyArrayObject* array;
    char* data;
    std::size_t size;
    npy_intp stride;
    npy_intp itemsize;
    bool writeable;

    // A slice needs one-element strides in increasing address order (0 or 1 elements always
    // have them) and elements at addresses that are multiples of the element size.
    bool has_slice_layout() const {
        const bool aligned = size == 0 || reinterpret_cast<std::uintptr_t>(data) % std::uintptr_t(itemsize) == 0;
        return aligned && (size <= 1 || stride == itemsize);
    }

    // Byte range the elements span, for the borrow registry.
    const void* first_byte() const { return size == 0 ? data : (stride < 0 ? data + stride * npy_intp(size - 1) : data); }
    const void* last_byte() const {
        if (size == 0) return data;
        return (stride < 0 ? data : data + stride * npy_intp(size - 1)) + itemsize;
    }

    template <class T>
    std::span<T> span() const {
        return {reinterpret_cast<T*>(data), size};
    }
};

// `obj` as a one-dimensional native-order array of numpy type `type_num`, or nothing (no
// Python error is set: a mismatch just means "try the next combination").
inline std::optional<ArrayView> accept_array(PyObject* obj, int type_num) {
    if (!PyArray_Check(obj)) return std::nullopt;
    auto* array = reinterpret_cast<PyArrayObject*>(obj);
    if (PyArray_NDIM(array) != 1) return std::nullopt;
    PyArray_Descr* descr = PyArray_DESCR(array);
    if (descr->type_num != type_num || !PyArray_ISNBO(descr->byteorder)) return std::nullopt;
    return ArrayView{array,
                     static_cast<char*>(PyArray_DATA(array)),
                     static_cast<std::size_t>(PyArray_DIM(array, 0)),
                     PyArray_STRIDE(array, 0),
                     static_cast<npy_intp>(PyArray_ITEMSIZE(array)),
                     PyArray_ISWRITEABLE(array) != 0};
}

}  // namespace veva::py
