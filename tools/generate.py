#!/usr/bin/env python3
"""Generates the native bindings of both faces and the type stubs from the function table.

    tools/generate.py --cpp DIR     C++ sources of the bindings (run by the build)
    tools/generate.py --stubs       rewrites python/_veva.pyi, python/veva/__init__.pyi and stream.pyi
    tools/generate.py --docs        rewrites the function tables of README.md and docs/functions.md
    tools/generate.py --check       exits 1 when a committed stub or table differs from a fresh one
"""

from __future__ import annotations

import argparse
import importlib.util
import re
import sys
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
TABLE = ROOT / "python" / "veva" / "_functions.py"
DOCS = ROOT / "python" / "veva" / "_docs.py"
FLAT_STUB = ROOT / "python" / "_veva.pyi"
FACE_STUB = ROOT / "python" / "veva" / "__init__.pyi"
STREAM_STUB = ROOT / "python" / "veva" / "stream.pyi"
DOC_PAGES = (ROOT / "README.md", ROOT / "docs" / "functions.md")
PARTS = 8  # translation units the bindings are spread over, so that the build runs in parallel


# Seconds g++ -O3 spends on one row's bindings and kernels (a unit of that row alone, less the
# ~0.7 s every unit spends on the headers), measured on the build machine. The accurate rolling
# sums (plain and accurate, strict and not, blocks of lanes of two widths and one lane) weigh the
# most; signals, scans and face-only formulas little. A row missing here takes an estimate.
COMPILE_SECONDS = {
    "zscore": 12.9, "sharpe": 11.2, "var": 10.2, "stddev": 9.7, "alpha": 8.2, "beta": 7.2, "rsquare": 7.0,
    "kurtosis": 7.0, "skewness": 7.0, "lwma": 5.9, "slope": 5.8, "resi": 5.7, "intercept": 5.5, "corr": 5.3,
    "llvbars": 4.7, "corr2": 4.6, "regbeta": 4.6, "cov": 4.5, "hhvbars": 4.2, "regresi": 4.1, "ma": 3.9,
    "sum": 3.1, "min_max_diff": 3.0, "llv": 2.7, "sma": 2.6, "hhv": 2.5, "dma": 2.2, "sumif": 2.2,
    "neutralize": 1.7, "ema": 1.7, "quantile": 1.7, "rank": 1.6, "group_rank": 1.6, "product": 1.3,
    "group_zscore": 1.2, "cc_rank": 1.2, "bins": 1.0, "cc_zscore": 0.9, "max_drawdown": 0.8,
    "weighted_delay": 0.7, "scan_mul": 0.6, "entropy": 0.6, "demean": 0.6, "scale": 0.6, "fret": 0.5,
    "delta": 0.5, "sumbars": 0.5, "moment": 0.5, "count": 0.4, "barslast": 0.4, "rcross": 0.4, "ref": 0.4,
    "count_nans": 0.3, "barssince": 0.3, "scan_add": 0.3, "longcross": 0.3, "cross": 0.3, "backfill": 0.3,
    "rlongcross": 0.3,
}

# Rows whose kernels share instantiations (one recurrence; the key sorts of the ranks): each
# family goes to one unit, so that the compiler builds them once.
FAMILIES = (("ema", "dma", "sma"), ("rank", "quantile", "cc_rank", "group_rank", "neutralize", "bins"))


def compile_weight(f) -> float:
    """About how many seconds a row's kernels take to compile: the measured figure, else an
    estimate by kind (the accurate running sums, then windowed series kernels, then the rest)."""
    if f.name in COMPILE_SECONDS:
        return COMPILE_SECONDS[f.name]
    if f.stable:
        return 7.0
    if f.shape == "series" and f.pattern in ("single_input", "multi_input") and any(p.kind == "count" for p in f.params):
        return 3.0
    return 1.0


def balanced_parts(functions, parts: int) -> list[list]:
    """The rows spread over `parts` translation units of about equal compile time: the families
    kept together, the heaviest first, each into the lightest unit so far. The heaviest unit comes
    first (the build starts the longest units first, and the small ones fill the end); each unit
    keeps the table's order."""
    family_of = {name: k for k, family in enumerate(FAMILIES) for name in family}
    groups: dict[object, list[int]] = {}
    for i, f in enumerate(functions):
        groups.setdefault(family_of.get(f.name, f.name), []).append(i)
    weight = {key: sum(compile_weight(functions[i]) for i in rows) for key, rows in groups.items()}
    load = [0.0] * parts
    members: list[list[int]] = [[] for _ in range(parts)]
    for key in sorted(groups, key=lambda key: (-weight[key], str(key))):
        lightest = min(range(parts), key=lambda k: load[k])
        load[lightest] += weight[key]
        members[lightest] += groups[key]
    ranked = sorted(range(parts), key=lambda k: -load[k])
    return [[functions[i] for i in sorted(members[k])] for k in ranked]


FACE_KEYWORDS = "axis=-1, skip_nan=False, strict=False, start=0, end=0"
LONG_KEYWORDS = ", by=None, on=None"  # a long panel's instrument and time level or column


def load(path: Path, name: str):
    found = importlib.util.spec_from_file_location(name, path)
    module = importlib.util.module_from_spec(found)
    sys.modules[name] = module  # dataclasses look their module up
    found.loader.exec_module(module)
    return module


def load_table():
    return load(TABLE, "veva_function_table")


def docs_module():
    return load(DOCS, "veva_face_docs")


def face_docs() -> dict[str, str]:
    """The array face's docstrings (definition, NaN rules, peers, example) by function name."""
    return docs_module().FACE_DOCS if DOCS.exists() else {}


def c_string(text: str) -> str:
    out = []
    for ch in text:
        if ch == "\\":
            out.append("\\\\")
        elif ch == '"':
            out.append('\\"')
        elif ch == "\n":
            out.append("\\n")
        elif ord(ch) < 0x20:
            out.append(f"\\x{ord(ch):02x}")
        else:
            out.append(ch)
    # Split after newlines so that the generated source stays readable.
    return '"' + "".join(out).replace("\\n", '\\n"\n    "') + '"'


def flat_doc(f) -> str:
    if f.pattern == "set_ctx":
        return "set_ctx(start=None, end=None, groups=None, flags=None)\n--\n\n"
    return f"{f.name}({', '.join(['r'] + [p.name for p in f.params])})\n--\n\n{f.doc}"


def param_text(p) -> str:
    return p.name if p.default is None else f"{p.name}={p.default!r}"


def face_signature(f) -> str:
    options = "".join(f", {o.name}={o.default!r}" for o in f.options)
    keywords = (FACE_KEYWORDS + (", stable=True" if f.stable else "") + options
                + (", min_periods=None" if f.min_periods else "") + LONG_KEYWORDS + ", out=None")
    return f"{f.name}({', '.join(param_text(p) for p in f.params)}, *, {keywords})"


def face_doc(f, docs: dict[str, str]) -> str:
    return f"{face_signature(f)}\n--\n\n{docs.get(f.name) or f.face_doc or f.doc}"


def cpp_number(x) -> str:
    if x is None:
        return "std::numeric_limits<double>::quiet_NaN()"
    return repr(float(x))


def cpp_options(f) -> str:
    """The array face's keyword options of a row: names, rules and the hand-over to `Variant`."""
    lines = [f"    static constexpr std::array<const char*, {len(f.options)}> option_names{{"
             f"{', '.join(f'{chr(34)}{o.name}{chr(34)}' for o in f.options)}}};\n"]
    rules, applies = [], []
    for k, o in enumerate(f.options):
        if o.is_word:
            words = ", ".join(f'"{w}"' for w in o.words)
            lines.append(f"    static constexpr std::array<const char*, {len(o.words)}> {o.name}_words{{{words}}};\n")
            rules.append(f"face::OptionRule{{{o.name}_words.data(), {len(o.words)}, 0, 0, {o.words.index(o.default)}}}")
            enum = f"decltype(Variant::{o.name})"
            values = ", ".join(f"{enum}::{w}" for w in o.words)
            applies.append(f"        constexpr {enum} {o.name}_values[] = {{{values}}};\n"
                           f"        v.{o.name} = {o.name}_values[k[{k}]];\n")
        else:
            rules.append(f"face::OptionRule{{nullptr, 0, {o.low}, {o.high}, {o.default}}}")
            applies.append(f"        v.{o.name} = static_cast<decltype(Variant::{o.name})>(k[{k}]);\n")
    lines.append(f"    static constexpr std::array<face::OptionRule, {len(f.options)}> option_rules{{{', '.join(rules)}}};\n")
    lines.append(f"    static void apply([[maybe_unused]] Variant& v, [[maybe_unused]] const long long* k) {{\n"
                 f"{''.join(applies)}    }}\n")
    return "".join(lines)


def table_plain() -> frozenset:
    """The functions whose `min_periods` runs in the plain sums only (no `stable=True` with it)."""
    return load_table().MIN_PERIODS_PLAIN


def cpp_def(f) -> str:
    scalar_kinds = ", ".join("Count" if p.kind == "count" else "Real" for p in f.scalars)
    params = ", ".join(f'"{n}"' for n in ["r"] + [p.name for p in f.params])
    kinds = ", ".join(f"face::ArrayKind::{p.kind.capitalize()}" for p in f.arrays)
    scalar_names = [p.name for p in f.scalars]

    def rule(p) -> str:
        count = p.kind == "count"
        high = "std::numeric_limits<double>::quiet_NaN()" if count else cpp_number(p.high)
        count_high = f"{int(p.high)}ull" if count and p.high is not None else "~std::uint64_t{0}"
        at_most = scalar_names.index(p.at_most) if p.at_most else -1
        return (f"face::ScalarRule{{{cpp_number(p.low)}, {high}, {str(p.open_low).lower()}, "
                f"{cpp_number(p.default)}, {count_high}, {at_most}}}")

    rules = ", ".join(rule(p) for p in f.scalars)
    required = sum(1 for p in f.params if p.default is None)
    bool_input = f.pattern == "single_input" and f.arrays[0].kind == "condition"
    return f"""struct {f.name}_def {{
    static constexpr const char* name = "{f.name}";
    static constexpr std::array params{{{params}}};
    using Scalars = std::tuple<{scalar_kinds}>;
    static constexpr bool bool_input = {str(bool_input).lower()};
    static constexpr bool bool_result = {str(f.bool_result).lower()};
    static constexpr std::array<face::ArrayKind, {len(f.arrays)}> array_kinds{{{kinds}}};
    static constexpr std::array<face::ScalarRule, {len(f.scalars)}> rules{{{rules}}};
    static constexpr bool cross_section = {str(f.shape == "cross_section").lower()};
    static constexpr bool stable = {str(f.stable).lower()};
    static constexpr std::size_t required = {required};
    static constexpr int min_periods = {(2 if f.name in table_plain() else 1) if f.min_periods else 0};
{cpp_options(f)}    static Status run(const Context& ctx, auto... args) {{ return {f.kernel_name}(ctx, args...); }}
}};
"""


HEADER = "// Generated by tools/generate.py from python/veva/_functions.py: do not edit.\n"


def write_if_changed(path: Path, text: str) -> None:
    if not path.exists() or path.read_text() != text:
        path.write_text(text)


def generate_cpp(out: Path) -> None:
    table = load_table()
    computing = table.COMPUTING
    out.mkdir(parents=True, exist_ok=True)
    defs = [HEADER, "#pragma once\n", '#include "lib/face.hpp"\n#include "lib/patterns.hpp"\n',
            '#include "veva/kernels.hpp"\n\nnamespace veva::py::table {\n\n']
    defs += [cpp_def(f) + "\n" for f in computing]
    flat = {f.name for f in table.FLAT_COMPUTING}
    defs.append("}  // namespace veva::py::table\n")
    write_if_changed(out / "function_defs.hpp", "".join(defs))

    signature = "PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames"
    for part, functions in enumerate(balanced_parts(computing, PARTS)):
        body = [HEADER, '#include "function_defs.hpp"\n\nnamespace veva::py::table {\n\n']
        for f in functions:
            if f.name in flat:
                body.append(f"PyObject* flat_{f.name}({signature}) {{\n"
                            f"    return {f.pattern}<{f.name}_def>(self, args, nargs, kwnames);\n}}\n")
            body.append(f"PyObject* face_{f.name}({signature}) {{\n"
                        f"    return face::call<{f.name}_def>(self, args, nargs, kwnames);\n}}\n\n")
        body.append("}  // namespace veva::py::table\n")
        write_if_changed(out / f"functions_part{part}.cpp", "".join(body))

    table_cpp = [HEADER, '#include <Python.h>\n\n#include "lib/context_cell.hpp"\n#include "lib/function_table.hpp"\n\n',
                 "namespace veva::py {\nnamespace table {\n"]
    table_cpp += [f"PyObject* flat_{f.name}({signature});\n" for f in table.FLAT_COMPUTING]
    table_cpp += [f"PyObject* face_{f.name}({signature});\n" for f in computing]
    table_cpp.append("}  // namespace table\n\nnamespace {\n")
    table_cpp.append("template <auto function>\nPyCFunction fast(){\n"
                     "    return reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(function));\n}\n"
                     "constexpr int fastcall = METH_FASTCALL | METH_KEYWORDS;\n\n")
    table_cpp.append("PyMethodDef flat_methods[] = {\n")
    for f in table.FLAT:
        target = "set_ctx" if f.pattern == "set_ctx" else f"table::flat_{f.name}"
        table_cpp.append(f'    {{"{f.name}", fast<&{target}>(), fastcall,\n    {c_string(flat_doc(f))}}},\n')
    table_cpp.append("    {nullptr, nullptr, 0, nullptr},\n};\n\n")
    table_cpp.append("PyMethodDef face_methods[] = {\n")
    docs = face_docs()
    for f in computing:
        table_cpp.append(f'    {{"{f.name}", fast<&table::face_{f.name}>(), fastcall,\n    {c_string(face_doc(f, docs))}}},\n')
    table_cpp.append("    {nullptr, nullptr, 0, nullptr},\n};\n}  // namespace\n\n")
    table_cpp.append("PyMethodDef* flat_face_methods() { return flat_methods; }\n"
                     "PyMethodDef* array_face_methods() { return face_methods; }\n\n}  // namespace veva::py\n")
    write_if_changed(out / "function_table.cpp", "".join(table_cpp))


# ---- type stubs ------------------------------------------------------------------------------

FLAT_STUB_HEAD = '''# Type stubs of the native module `_veva`. Every computing function writes into `r` and
# returns None; a list of arrays in place of every array argument computes each list position
# as an independent call (where the function has a list form).
# Generated by tools/generate.py from python/veva/_functions.py: do not edit.
from typing import TypeAlias

import numpy as np
import numpy.typing as npt

_Float: TypeAlias = npt.NDArray[np.float64] | npt.NDArray[np.float32]
_Bool: TypeAlias = npt.NDArray[np.bool_]
_Floats: TypeAlias = _Float | list[npt.NDArray[np.float64]] | list[npt.NDArray[np.float32]]
_Bools: TypeAlias = _Bool | list[_Bool]

'''


def flat_param_type(f, p) -> str:
    has_list = f.pattern in ("single_input", "multi_input")
    if p.kind == "count":
        return "int"
    if p.kind == "real":
        return "float"
    if f.pattern == "signal":
        return "npt.NDArray[np.float64]"
    if p.kind == "condition":
        return "_Bools" if has_list else "_Bool"
    return "_Floats" if has_list else "_Float"


def docstring_literal(text: str) -> str:
    return '"""' + text.replace("\\", "\\\\").replace("\n", "\\n").replace('"""', '\\"\\"\\"') + '"""'


def flat_stub(table) -> str:
    lines = [FLAT_STUB_HEAD]
    for f in table.FLAT:
        if f.pattern == "set_ctx":
            lines.append("def set_ctx(start: int | None = None, end: int | None = None, groups: int | None = None, "
                         "flags: int | None = None) -> None: ...\n")
            continue
        result = "_Bool" if f.pattern == "signal" else ("_Floats" if f.pattern in ("single_input", "multi_input")
                                                         else "_Float")
        params = ", ".join([f"r: {result}"] + [f"{p.name}: {flat_param_type(f, p)}" for p in f.params])
        lines.append(f"def {f.name}({params}) -> None:\n    {docstring_literal(f.doc)}\n")
    return "".join(lines)


def stubs(table) -> dict[Path, str]:
    generated = {FLAT_STUB: flat_stub(table)}
    face = ROOT / "tools" / "face_stub.py"
    if face.exists():
        face_module = load(face, "veva_face_stub")
        generated[FACE_STUB] = face_module.face_stub(table, face_signature, face_docs())
        generated[STREAM_STUB] = load(ROOT / "tools" / "stream_stub.py", "veva_stream_stub").stream_stub(
            table, face_module.window_keywords)
    return generated


# ---- the function reference table of the README and docs/functions.md ---------------------------

TABLE_HEAD = "| Function | Family | What it computes | Nearest pandas | Nearest TA-Lib |\n|---|---|---|---|---|\n"
TABLE_BLOCK = re.compile(r"^\| Function \| Family \|.*\n(?:\|.*\n)*", re.M)
COUNT = re.compile(r"\b\d+ computing functions\b")  # of the array face
FLAT_COUNT = re.compile(r"\b\d+ functions of `_veva`")


def reference_rows(table, docs) -> list[tuple[str, str, str, str, str]]:
    """(signature, family, what, pandas, TA-Lib) of every function, grouped by family in the order
    the families first appear; the functions of the reference rows first, in their order."""
    reference = docs.REFERENCE
    unknown = sorted(set(reference) - set(table.BY_NAME))
    if unknown:
        raise SystemExit(f"reference rows of functions not in the table: {', '.join(unknown)}")
    described = [(table.BY_NAME[name], *row) for name, row in reference.items()]
    for f in table.FUNCTIONS:
        if f.name in reference:
            continue
        family = "Cross-sectional" if f.shape == table.CROSS_SECTION else "Other"
        summary = (docs.FACE_DOCS.get(f.name) or f.face_doc or f.doc).strip().splitlines()[0].rstrip(".")
        described.append((f, family, summary, "—", "—"))
    families = list(dict.fromkeys(row[1] for row in described))
    rows = []
    for family in families:
        for f, _, what, pandas, talib in (row for row in described if row[1] == family):
            names = ("start", "end", "groups", "flags") if f.pattern == "set_ctx" else [p.name for p in f.params]
            rows.append((f"`{f.name}({', '.join(names)})`", family, what, pandas, talib))
    return rows


def reference_table(table, docs) -> str:
    return TABLE_HEAD + "".join("| " + " | ".join(row) + " |\n" for row in reference_rows(table, docs))


def doc_pages(table) -> dict[Path, str]:
    """README.md and docs/functions.md with a fresh function table and function counts."""
    text_table = reference_table(table, docs_module())
    computing = len(table.COMPUTING)
    pages = {}
    for path in DOC_PAGES:
        text = path.read_text()
        if len(TABLE_BLOCK.findall(text)) != 1:
            raise SystemExit(f"{path.relative_to(ROOT)}: expected one function table")
        text = TABLE_BLOCK.sub(lambda _: text_table, text)
        text = COUNT.sub(f"{computing} computing functions", text)
        pages[path] = FLAT_COUNT.sub(f"{len(table.FLAT_COMPUTING)} functions of `_veva`", text)
    return pages


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--cpp", type=Path, help="directory of the generated C++ sources")
    parser.add_argument("--stubs", action="store_true", help="rewrite the committed stubs")
    parser.add_argument("--docs", action="store_true", help="rewrite the function tables of the docs")
    parser.add_argument("--check", action="store_true", help="fail when a committed file is out of date")
    options = parser.parse_args()
    if options.cpp:
        generate_cpp(options.cpp)
    stale = []
    for mode, generated in (("--stubs", stubs), ("--docs", doc_pages)):
        if not (getattr(options, mode[2:]) or options.check):
            continue
        for path, text in generated(load_table()).items():
            if options.check:
                if not path.exists() or path.read_text() != text:
                    stale.append((path, mode))
            else:
                write_if_changed(path, text)
    for path, mode in stale:
        print(f"{path.relative_to(ROOT)} is out of date: run tools/generate.py {mode}", file=sys.stderr)
    return 1 if stale else 0


if __name__ == "__main__":
    sys.exit(main())
