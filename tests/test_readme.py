"""The README's example runs as written."""

import re
from pathlib import Path

import pytest

README = Path(__file__).resolve().parent.parent / "README.md"


def test_readme_example_runs():
    pytest.importorskip("pandas")
    code = re.findall(r"```python\n(.*?)```", README.read_text(), re.S)[0]
    names: dict = {}
    exec(compile(code, str(README), "exec"), names)
    assert names["sector_neutral"].shape == names["close"].shape
    assert list(names["trend"].columns) == list(names["close"].columns)
