import numpy as np
import pytest

import _veva


@pytest.fixture(autouse=True)
def default_context():
    """Every test starts and ends with the all-zero context (it is process-wide)."""
    _veva.set_ctx(0, 0, 0, 0)
    yield
    _veva.set_ctx(0, 0, 0, 0)


@pytest.fixture(params=[np.float64, np.float32], ids=["f64", "f32"])
def dtype(request):
    return request.param
