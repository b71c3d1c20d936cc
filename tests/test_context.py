"""set_ctx, the context snapshot and its debug record."""

import logging

import numpy as np
import pytest

import _veva

LOGGER = "zarnik.veva_impl"


def logged_context(caplog):
    """Runs one call and returns the message of its debug record."""
    caplog.clear()
    with caplog.at_level(logging.DEBUG, logger=LOGGER):
        _veva.ma(np.empty(64), np.ones(64), 2)
    records = [r for r in caplog.records if r.name == LOGGER]
    assert len(records) == 1 and records[0].levelno == logging.DEBUG
    return records[0].getMessage()


def test_default_context_record(caplog):
    assert logged_context(caplog) == "current Context { start: 0, groups: 0, flags: 0 }"


def test_record_shows_start_groups_flags_but_not_end(caplog):
    _veva.set_ctx(start=3, end=7, groups=2, flags=1)
    assert logged_context(caplog) == "current Context { start: 3, groups: 2, flags: 1 }"


@pytest.mark.parametrize(
    "args, kwargs, expected",
    [
        ((), {}, "start: 0, groups: 0, flags: 0"),
        ((None, 10), {}, "start: 0, groups: 0, flags: 0"),  # end only: not part of the text
        ((), {"groups": 4}, "start: 0, groups: 4, flags: 0"),
        ((-5, -1), {}, "start: -5, groups: 0, flags: 0"),
        ((), {"start": 2**31 - 1}, "start: 2147483647, groups: 0, flags: 0"),
        ((), {"flags": 2**64 - 1}, "start: 0, groups: 0, flags: 18446744073709551615"),
        ((), {"flags": True}, "start: 0, groups: 0, flags: 1"),
        ((), {"groups": np.uint32(9)}, "start: 0, groups: 9, flags: 0"),
    ],
)
def test_set_ctx_stores_the_given_fields(args, kwargs, expected, caplog):
    assert _veva.set_ctx(*args, **kwargs) is None
    assert logged_context(caplog) == f"current Context {{ {expected} }}"


def test_omitted_and_none_fields_keep_their_values(caplog):
    _veva.set_ctx(start=1, end=2, groups=3, flags=2)
    _veva.set_ctx(None, None, groups=5)
    assert logged_context(caplog) == "current Context { start: 1, groups: 5, flags: 2 }"


def test_end_is_stored():
    """end is not in the text form, so observe it through a kernel: end=2 evaluates positions 0 and 1."""
    _veva.set_ctx(None, 2)
    r = np.empty(4)
    _veva.ma(r, np.ones(4), 2)
    assert np.isnan(r[2:]).all() and (r[:2] == 1).all()


@pytest.mark.parametrize(
    "kwargs, error, match",
    [
        ({"start": 1, "groups": -1}, OverflowError, None),
        ({"start": 2**31}, OverflowError, None),
        ({"end": -(2**31) - 1}, OverflowError, None),
        ({"groups": 2**32}, OverflowError, None),
        ({"flags": -1}, OverflowError, None),
        ({"flags": 2**64}, OverflowError, None),
        ({"start": 1.5}, TypeError, r"^argument 'start': "),
        ({"groups": "4"}, TypeError, r"^argument 'groups': "),
        ({"flags": 1.0}, TypeError, r"^argument 'flags': "),
    ],
)
def test_failed_conversion_changes_nothing(kwargs, error, match, caplog):
    _veva.set_ctx(start=6, groups=1, flags=2)
    with pytest.raises(error, match=match):
        _veva.set_ctx(**kwargs)
    assert logged_context(caplog) == "current Context { start: 6, groups: 1, flags: 2 }"


@pytest.mark.parametrize(
    "args, kwargs, match",
    [
        ((1, 2, 3, 4, 5), {}, "at most 4 arguments"),
        ((), {"begin": 1}, "invalid keyword"),
        ((1,), {"start": 1}, "given by name"),
    ],
)
def test_set_ctx_argument_errors(args, kwargs, match):
    with pytest.raises(TypeError, match=match):
        _veva.set_ctx(*args, **kwargs)


def test_debug_enabled_after_earlier_calls_takes_effect(caplog):
    """The bridge asks the Python logger every time: no level is cached from earlier calls."""
    logger = logging.getLogger(LOGGER)
    logger.setLevel(logging.WARNING)
    try:
        with caplog.at_level(logging.DEBUG):  # root handler level; the logger itself says WARNING
            logger.setLevel(logging.WARNING)
            _veva.ma(np.empty(2), np.ones(2), 2)
            assert not [r for r in caplog.records if r.name == LOGGER]
            logger.setLevel(logging.DEBUG)
            _veva.ma(np.empty(2), np.ones(2), 2)
            assert [r.getMessage() for r in caplog.records if r.name == LOGGER] == [
                "current Context { start: 0, groups: 0, flags: 0 }"
            ]
    finally:
        logger.setLevel(logging.NOTSET)


def test_a_failing_handler_does_not_fail_the_call():
    class Broken(logging.Handler):
        def emit(self, record):
            raise RuntimeError("handler broke")

        def handleError(self, record):
            raise RuntimeError("handler broke again")

    logger = logging.getLogger(LOGGER)
    handler = Broken()
    logger.addHandler(handler)
    logger.setLevel(logging.DEBUG)
    try:
        r = np.empty(3)
        _veva.ma(r, np.ones(3), 2)
        assert (r == 1).all()
    finally:
        logger.removeHandler(handler)
        logger.setLevel(logging.NOTSET)
