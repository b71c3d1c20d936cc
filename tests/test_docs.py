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
    assert ("min_periods=k (" in doc) == function.min_periods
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


# ---- the function tables of the README and docs/functions.md ----------------------------------


def load_generator():
    path = Path(__file__).resolve().parent.parent / "tools" / "generate.py"
    found = importlib.util.spec_from_file_location("veva_generate", path)
    module = importlib.util.module_from_spec(found)
    found.loader.exec_module(module)
    return module


def test_committed_function_tables_are_the_generated_ones():
    generate = load_generator()
    pages = generate.doc_pages(generate.load_table())
    assert set(pages) == set(generate.DOC_PAGES)
    for path, text in pages.items():
        assert path.read_text() == text, f"{path.name} is out of date: run tools/generate.py --docs"
    rows = generate.reference_rows(generate.load_table(), generate.docs_module())
    assert [row[0].split("(")[0].strip("`") for row in rows].count("ma") == 1
    assert len(rows) == len(COMPUTING) + 1  # and set_ctx
    assert "| `corr2(x, y, periods)` | Two series |" in pages[generate.DOC_PAGES[0]]


def test_a_new_function_row_appears_in_both_tables_in_its_family():
    generate = load_generator()
    table = generate.load_table()
    new = table.Function(
        "winsorize", "single_input", "Clip each cross-section at its quantiles.",
        (table.value("input"), table.real("q", low=0.0, high=0.5)), shape=table.CROSS_SECTION, face_only=True,
    )  # fmt: skip
    table.FUNCTIONS = table.FUNCTIONS + (new,)
    table.BY_NAME = {**table.BY_NAME, "winsorize": new}
    table.COMPUTING = table.COMPUTING + (new,)
    rows = [row[:2] for row in generate.reference_rows(table, generate.docs_module())]
    at = rows.index(("`winsorize(input, q)`", "Cross-sectional"))
    assert rows[at - 1][1] == "Cross-sectional" and rows[at + 1][1] != "Cross-sectional"
    count = len(table.COMPUTING)
    for text in generate.doc_pages(table).values():
        assert "| `winsorize(input, q)` | Cross-sectional | Clip each cross-section at its quantiles | — | — |" in text
        assert f"{count} computing functions" in text and f"{count - 1} computing functions" not in text
