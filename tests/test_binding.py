"""The binding's face: argument binding, scalar conversion, array acceptance, borrows, batch calls.

Every bad input raises its exception, writes nothing where nothing may be written, and leaves the
module working.
"""

import sys

import numpy as np
import pytest

import _veva
from veva import InternalFault


def fresh(n=6, dtype=np.float64, fill=7.0):
    return np.full(n, fill, dtype=dtype)


def data(n=6, dtype=np.float64):
    return np.arange(1, n + 1, dtype=dtype)


def assert_still_works():
    r = fresh(4)
    _veva.ma(r, data(4), 2)
    np.testing.assert_array_equal(r, [1, 1.5, 2.5, 3.5])


# ---- arguments ------------------------------------------------------------------------------


@pytest.mark.parametrize(
    "args, kwargs, match",
    [
        ((fresh(), data()), {}, "missing required argument 'periods'"),
        ((fresh(), data(), 2, 3), {}, "at most 3 arguments"),
        ((fresh(), data()), {"periods": 2, "window": 3}, "'window' is an invalid keyword"),
        ((fresh(), data(), 2), {"r": fresh()}, "given by name"),
    ],
)
def test_argument_errors_name_the_function(args, kwargs, match):
    with pytest.raises(TypeError, match=match) as info:
        _veva.ma(*args, **kwargs)
    assert "ma()" in str(info.value)


def test_keywords_bind_in_any_order():
    r = fresh(4)
    _veva.ma(periods=2, input=data(4), r=r)
    np.testing.assert_array_equal(r, [1, 1.5, 2.5, 3.5])


@pytest.mark.parametrize(
    "periods, error, match",
    [
        (-1, OverflowError, None),
        (2**64, OverflowError, None),
        (2.5, TypeError, r"^argument 'periods': "),
        ("3", TypeError, r"^argument 'periods': "),
        (None, TypeError, r"^argument 'periods': "),
    ],
)
def test_bad_periods(periods, error, match):
    r = fresh()
    with pytest.raises(error, match=match):
        _veva.ma(r, data(), periods)
    assert (r == 7).all()
    assert_still_works()


@pytest.mark.parametrize("periods", [np.int64(2), np.uint8(2), True, 2**64 - 1])
def test_integer_like_periods_are_accepted(periods):
    r = fresh(4)
    _veva.ma(r, data(4), periods)
    assert r[0] == 1


def test_conversion_error_wins_over_array_errors_and_logs_nothing(caplog):
    caplog.set_level("DEBUG", logger="zarnik.veva_impl")
    with pytest.raises(OverflowError):
        _veva.ma("not an array", None, -1)
    assert not caplog.records


# ---- arrays ---------------------------------------------------------------------------------


def strided(n, dtype=np.float64):
    return np.zeros(2 * n, dtype=dtype)[::2]


def reversed_view(n, dtype=np.float64):
    return np.zeros(n, dtype=dtype)[::-1]


@pytest.mark.parametrize(
    "make_r, make_x, message",
    [
        (lambda: fresh(6), lambda: data(6, np.float32), "invalid input"),  # mixed element types
        (lambda: fresh(6, np.float32), lambda: data(6), "invalid input"),
        (lambda: fresh(6, np.int64), lambda: data(6, np.int64), "invalid input"),
        (lambda: fresh(6, np.float16), lambda: data(6, np.float16), "invalid input"),
        (lambda: np.zeros((2, 3)), lambda: np.zeros((2, 3)), "invalid input"),  # 2-D
        (lambda: np.array(1.0), lambda: np.array(1.0), "invalid input"),  # 0-d
        (lambda: fresh(6).astype(">f8"), lambda: data(6).astype(">f8"), "invalid input"),  # byte order
        (lambda: [1.0] * 6, lambda: data(6), "invalid input"),  # a list with an array
        (lambda: fresh(6), lambda: list(range(6)), "invalid input"),
        (lambda: 3.0, lambda: 4.0, "invalid input"),
        (lambda: strided(6), lambda: data(6), "failed to get mutable slice"),
        (lambda: fresh(6), lambda: strided(6), "failed to get slice"),
        (lambda: reversed_view(6), lambda: data(6), "failed to get mutable slice"),
        (lambda: fresh(6), lambda: data(6)[::-1], "failed to get slice"),
        (lambda: strided(6, np.float32), lambda: data(6, np.float32), "invalid input"),  # f32: one message
        (lambda: fresh(6, np.float32), lambda: strided(6, np.float32), "invalid input"),
    ],
)
def test_array_errors(make_r, make_x, message):
    r, x = make_r(), make_x()
    before = np.array(r, copy=True) if isinstance(r, np.ndarray) else None
    with pytest.raises(ValueError, match=f"^{message}$".replace("(", r"\(").replace(")", r"\)")):
        _veva.ma(r, x, 2)
    if before is not None:
        np.testing.assert_array_equal(r, before)
    assert_still_works()


@pytest.mark.parametrize("dtype", [np.float64, np.float32])
def test_length_one_arrays_pass_the_layout_check_whatever_their_strides(dtype):
    r = np.zeros(4, dtype=dtype)[::3][:1]
    x = np.ones(8, dtype=dtype)[::5][:1]
    _veva.ma(r, x, 2)
    assert r[0] == 1


def test_array_subclasses_are_accepted():
    class Tagged(np.ndarray):
        pass

    r = fresh(4).view(Tagged)
    _veva.ma(r, data(4).view(Tagged), 2)
    np.testing.assert_array_equal(r, [1, 1.5, 2.5, 3.5])


def test_length_mismatch_writes_nothing():
    r = fresh(5)
    with pytest.raises(ValueError, match=r"^result length \(5\) should be the same as as input length \(6\)$"):
        _veva.ma(r, data(6), 2)
    assert (r == 7).all()


@pytest.mark.parametrize(
    "make_arrays",
    [
        lambda: (lambda a: (a, a))(fresh()),  # the same array
        lambda: (lambda a: (a[:4], a[2:]))(fresh(6)),  # overlapping slices of one buffer
        lambda: (lambda a: (a[1:], a[:-1]))(fresh(6)),
    ],
)
def test_result_sharing_memory_with_the_input_faults(make_arrays):
    fault = InternalFault
    r, x = make_arrays()
    before = r.copy()
    with pytest.raises(fault, match="already borrowed"):
        _veva.ma(r, x, 2)
    np.testing.assert_array_equal(r, before)
    assert_still_works()


def test_a_view_of_the_wrong_layout_gets_its_layout_error_before_any_borrow():
    a = fresh(6)
    r, x = a[::-1][:4], a[:3]  # the reversed view ends on a[2]
    with pytest.raises(ValueError, match="^failed to get mutable slice$"):
        _veva.ma(r, x, 2)
    assert_still_works()


def test_disjoint_slices_of_one_buffer_are_fine():
    buf = np.arange(8, dtype=np.float64)
    _veva.ma(buf[:4], buf[4:], 1)
    np.testing.assert_array_equal(buf[:4], [4, 5, 6, 7])


def test_read_only_result_faults():
    fault = InternalFault
    r = fresh()
    r.flags.writeable = False
    with pytest.raises(fault, match="not writeable"):
        _veva.ma(r, data(), 2)
    assert (r == 7).all()
    assert_still_works()


def test_read_only_input_is_fine():
    x = data(4)
    x.flags.writeable = False
    r = fresh(4)
    _veva.ma(r, x, 2)
    assert r[1] == 1.5


def test_internal_fault_is_not_an_exception():
    fault = InternalFault
    assert issubclass(fault, BaseException) and not issubclass(fault, Exception)
    with pytest.raises(BaseException) as info:
        try:
            a = fresh()
            _veva.ma(a, a, 2)
        except Exception:  # noqa: BLE001  must not catch it
            pytest.fail("an Exception handler caught the internal fault")
    assert type(info.value) is fault


@pytest.mark.parametrize("n, groups", [(0, 0), (0, 3), (5, 10), (2, 3)])
def test_series_of_no_element_fault(n, groups):
    fault = InternalFault
    _veva.set_ctx(groups=groups)
    r = fresh(n)
    with pytest.raises(fault, match="^chunk_size must not be zero$"):
        _veva.ma(r, data(n), 3)
    assert (r == 7).all()
    _veva.set_ctx(groups=0)
    assert_still_works()


# ---- batch calls --------------------------------------------------------------------------------


def test_batch_treats_each_element_as_one_series():
    _veva.set_ctx(groups=4)
    rs = [fresh(4), fresh(3)]
    _veva.ma(rs, [data(4), data(3)], 2)
    np.testing.assert_array_equal(rs[0], [1, 1.5, 2.5, 3.5])
    np.testing.assert_array_equal(rs[1], [1, 1.5, 2.5])


def test_batch_of_32_bit_arrays():
    rs = [fresh(3, np.float32)]
    _veva.ma(rs, [data(3, np.float32)], 2)
    assert rs[0].dtype == np.float32 and rs[0][2] == 2.5


def test_empty_lists_do_nothing():
    assert _veva.ma([], [], 2) is None


@pytest.mark.parametrize(
    "make_rs, make_xs, message",
    [
        (lambda: [fresh(3), fresh(3)], lambda: [data(3)] * 3, "length mismatch"),
        (lambda: [fresh(3)], lambda: data(3), "invalid input"),
        (lambda: [fresh(3), fresh(3, np.float32)], lambda: [data(3), data(3, np.float32)], "invalid input"),
        (lambda: [fresh(3), "x"], lambda: [data(3), data(3)], "invalid input"),
        (lambda: (fresh(3),), lambda: (data(3),), "invalid input"),  # tuples are not lists
        (lambda: [strided(3)], lambda: [data(3)], "invalid input"),  # layout inside a batch
    ],
)
def test_batch_errors(make_rs, make_xs, message):
    rs, xs = make_rs(), make_xs()
    with pytest.raises(ValueError, match=f"^{message}$"):
        _veva.ma(rs, xs, 2)
    assert_still_works()


def test_batch_raises_the_lowest_failure_and_keeps_the_others_results():
    rs = [fresh(3), fresh(3), fresh(4), fresh(3)]
    xs = [data(3), data(4), data(4), data(3)]  # position 1: length mismatch
    with pytest.raises(ValueError, match=r"result length \(3\) should be the same as as input length \(4\)"):
        _veva.ma(rs, xs, 2)
    np.testing.assert_array_equal(rs[0], [1, 1.5, 2.5])
    np.testing.assert_array_equal(rs[3], [1, 1.5, 2.5])
    assert (rs[1] == 7).all()


def test_batch_fault_of_a_task_is_raised_after_the_others_ran():
    fault = InternalFault
    rs = [fresh(3), fresh(0)]  # an empty series faults in its task
    with pytest.raises(fault, match="chunk_size must not be zero"):
        _veva.ma(rs, [data(3), data(0)], 2)
    np.testing.assert_array_equal(rs[0], [1, 1.5, 2.5])
    assert_still_works()


def test_batch_result_sharing_memory_faults():
    fault = InternalFault
    buf = fresh(6)
    with pytest.raises(fault, match="already borrowed"):
        _veva.ma([buf[:4], buf[2:]], [data(4), data(4)], 2)
    assert (buf == 7).all()
    assert_still_works()


def test_batch_list_subclass_is_a_list():
    class Rows(list):
        pass

    rs = Rows([fresh(3)])
    _veva.ma(rs, Rows([data(3)]), 2)
    assert rs[0][2] == 2.5


def test_batch_holds_its_arrays_even_if_the_list_changes():
    """The binding works on its own snapshot of the lists."""
    rs, xs = [fresh(50_000)], [data(50_000)]
    refs = [sys.getrefcount(rs[0]), sys.getrefcount(xs[0])]
    _veva.ma(rs, xs, 3)
    assert [sys.getrefcount(rs[0]), sys.getrefcount(xs[0])] == refs  # nothing kept, nothing leaked
