"""The Python face of sum, product, ema, sma, dma, lwma, weighted_delay, var, stddev, zscore,
skewness, kurtosis and moment: signatures, docstrings, both dtypes and the list form."""

import numpy as np
import pytest

import _veva
from kernel_call import call
from reference import assert_same

EMA_DOC = (
    "Exponential Moving Average (variant of EMA)\n\nalpha = 2 / (n + 1)\n\n"
    "https://en.wikipedia.org/wiki/Moving_average#Exponential_moving_average\n"
)

FUNCTIONS = [
    # name, text signature, docstring, scalar parameters for a call
    ("ema", "(r, input, periods)", EMA_DOC, (3,)),
    ("dma", "(r, input, weight)", "Exponential Moving Average", (0.25,)),
    ("kurtosis", "(r, input, periods)", "Calculate rolling sample excess Kurtosis over a moving window", (4,)),
    ("lwma", "(r, input, periods)", "Linear Weighted Moving Average", (3,)),
    ("moment", "(r, input, periods, k)", "Calculate rolling k-th central moment over a moving window", (3, 3)),
    ("product", "(r, input, periods)", "Calculate product of values in preceding `periods` window", (2,)),
    ("skewness", "(r, input, periods)", "Calculate rolling sample Skewness over a moving window", (3,)),
    ("sma", "(r, input, n, m)", "Exponential Moving Average (variant of well-known EMA) weight = m / n", (4, 1)),
    ("stddev", "(r, input, periods)", "Calculate Standard Deviation over a moving window", (3,)),
    ("sum", "(r, input, periods)", "Calculate sum of values in preceding `periods` window", (3,)),
    ("var", "(r, input, periods)", "Calculate Variance over a moving window", (3,)),
    ("weighted_delay", "(r, input, periods)", "Calculate weighted delay (exponentially weighted lag)", (2,)),
    ("zscore", "(r, input, periods)", "Calculate rolling Z-Score over a moving window", (3,)),
]


@pytest.mark.parametrize("name, signature, doc, params", FUNCTIONS)
def test_signature_and_docstring(name, signature, doc, params):
    function = getattr(_veva, name)
    assert function.__text_signature__ == signature
    assert function.__doc__ == doc


@pytest.mark.parametrize("name, signature, doc, params", FUNCTIONS)
def test_list_form_runs_each_array_as_one_series(name, signature, doc, params, dtype):
    rng = np.random.default_rng(len(name))
    xs = [rng.normal(0, 3, size=n).astype(dtype) for n in (9, 14, 5)]
    rs = [np.full_like(x, 7.0) for x in xs]
    _veva.set_ctx(groups=2, start=1)  # the list form evaluates every array as one series
    getattr(_veva, name)(rs, xs, *params)
    for r, x in zip(rs, xs):
        assert_same(r, call(name, x, *params, dtype=dtype, start=1))


@pytest.mark.parametrize("name, signature, doc, params", FUNCTIONS)
def test_mixed_dtypes_are_refused(name, signature, doc, params):
    with pytest.raises(ValueError, match="^invalid input$"):
        getattr(_veva, name)(np.zeros(4), np.zeros(4, np.float32), *params)
