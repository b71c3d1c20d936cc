"""The array face's docstrings: every example runs and prints what the docstring says, every
computing function has one, and the built functions carry them."""

from __future__ import annotations

import doctest
import importlib.util
from pathlib import Path

import numpy as np
import pytest

import veva
from veva._functions import COMPUTING


def load_face_docs() -> dict[str, str]:
    """The docstring table of this source tree (pure data), whichever build is installed."""
    path = Path(__file__).resolve().parent.parent / "python" / "veva" / "_docs.py"
    found = importlib.util.spec_from_file_location("veva_face_docs", path)
    module = importlib.util.module_from_spec(found)
    found.loader.exec_module(module)
    return module.FACE_DOCS


FACE_DOCS = load_face_docs()
NAMES = [f.name for f in COMPUTING]
FLAGS = doctest.NORMALIZE_WHITESPACE


def run_examples(name: str) -> tuple[doctest.TestResults, str]:
    """Runs the examples of one docstring against the installed veva; returns the counts and the
    failure report."""
    test = doctest.DocTestParser().get_doctest(FACE_DOCS[name], {"np": np, "veva": veva}, f"veva.{name}", None, 0)
    report: list[str] = []
    runner = doctest.DocTestRunner(optionflags=FLAGS)
    results = runner.run(test, out=report.append, clear_globs=True)
    return results, "".join(report)


def test_every_computing_function_has_a_docstring():
    assert sorted(FACE_DOCS) == sorted(NAMES)


@pytest.mark.timeout(30)
@pytest.mark.parametrize("name", NAMES)
def test_examples(name):
    results, report = run_examples(name)
    assert results.attempted > 0, f"veva.{name} has no example"
    assert results.failed == 0, report


@pytest.mark.parametrize("name", NAMES)
def test_docstring_names_its_keywords_and_ranges(name):
    """Each docstring says what the function does with the per-call context and, for the
    running-sum functions, with `stable`."""
    doc = FACE_DOCS[name]
    lines = doc.splitlines()
    assert lines[0] and not lines[0].startswith(" ") and lines[1] == "", "one summary line, then a blank line"
    function = next(f for f in COMPUTING if f.name == name)
    assert ("stable=True" in doc) == function.stable
    for param in function.scalars:
        assert f"{param.name}:" in doc, f"no valid range for {param.name}"


def test_a_failing_example_is_reported():
    """The runner catches a wrong output (a check that can fail)."""
    test = doctest.DocTestParser().get_doctest(
        ">>> veva.ma(np.array([1.0, 2.0]), 2)\narray([1. , 9. ])\n", {"np": np, "veva": veva}, "wrong", None, 0
    )
    report: list[str] = []
    results = doctest.DocTestRunner(optionflags=FLAGS).run(test, out=report.append)
    assert results.failed == 1 and "Expected" in "".join(report)


BUILT_WITH_DOCS = (veva.ma.__doc__ or "").startswith(FACE_DOCS["ma"].splitlines()[0])


@pytest.mark.skipif(not BUILT_WITH_DOCS, reason="the installed build predates the docstring table")
@pytest.mark.parametrize("name", NAMES)
def test_functions_carry_their_docstring(name):
    assert getattr(veva, name).__doc__ == FACE_DOCS[name]
