"""Builds the worker pool's C++ test program and runs each of its cases in its own process.

A case runs as a subprocess so that a deadlock fails on a timeout instead of blocking the suite,
and so that cases that need a fresh process (no pool yet, fork) get one.
"""

import os
import shutil
import subprocess
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parent.parent
SOURCES = [ROOT / "src" / "veva" / "pool.cpp", ROOT / "tests" / "cpp" / "pool_test.cpp"]
CASES = [
    "coverage",
    "callables",
    "inline_no_pool",
    "workers_participate",
    "nested",
    "exception_single",
    "exception_many",
    "exception_nested",
    "many_submitters",
    "fork",
    "fork_busy",
    "fork_during_creation",
    "resize",
]
FORK_CASES = {"fork", "fork_busy", "fork_during_creation"}
SKIP_EXIT = 77  # the program's "cannot run here" status
TIMEOUT = 60  # seconds; a hang guard, far above any case's normal run time
# halt_on_error: the program ends with _exit, which skips TSan's exit-time status, so stop at the
# first report instead.
TSAN_ENV = {**os.environ, "TSAN_OPTIONS": "halt_on_error=1 exitcode=66"}


def build(tmp_path_factory, name, extra_flags):
    gxx = shutil.which("g++")
    if gxx is None:
        pytest.skip("g++ is not installed, so the C++ pool test program cannot be built")
    exe = tmp_path_factory.mktemp(name) / "pool_test"
    cmd = [gxx, "-std=c++20", "-O2", "-pthread", *extra_flags, f"-I{ROOT / 'src'}"]
    cmd += [*map(str, SOURCES), "-o", str(exe)]
    result = subprocess.run(cmd, capture_output=True, text=True, timeout=600)
    return exe, result


@pytest.fixture(scope="session")
def program(tmp_path_factory):
    exe, result = build(tmp_path_factory, "pool", [])
    assert result.returncode == 0, f"build failed:\n{result.stderr}"
    return exe


@pytest.fixture(scope="session")
def tsan_program(tmp_path_factory):
    exe, result = build(tmp_path_factory, "pool_tsan", ["-fsanitize=thread", "-g"])
    if result.returncode != 0:
        pytest.skip(f"no ThreadSanitizer build here:\n{result.stderr[-2000:]}")
    return exe


def run_case(exe, case, env=None):
    try:
        result = subprocess.run(
            [str(exe), case], capture_output=True, text=True, timeout=TIMEOUT, env=env
        )
    except subprocess.TimeoutExpired:
        pytest.fail(f"case {case!r} still running after {TIMEOUT}s: deadlock?")
    if result.returncode == SKIP_EXIT:
        pytest.skip(result.stdout.strip())
    output = result.stdout + result.stderr
    assert result.returncode == 0, f"case {case!r} exited {result.returncode}:\n{output}"
    return output


def test_program_lists_exactly_these_cases(program):
    listed = subprocess.run([str(program), "--list"], capture_output=True, text=True, timeout=TIMEOUT)
    assert sorted(listed.stdout.split()) == sorted(CASES)


@pytest.mark.parametrize("case", CASES)
def test_case(program, case):
    run_case(program, case)


@pytest.mark.parametrize(
    "case",
    [
        pytest.param(
            case,
            marks=pytest.mark.skip(
                reason="ThreadSanitizer cannot follow threads started in a child forked from a "
                "multithreaded process (it reports 'dup thread with used id')"
            ),
        )
        if case in FORK_CASES
        else case
        for case in CASES
    ],
)
def test_case_under_tsan(tsan_program, case):
    output = run_case(tsan_program, case, env=TSAN_ENV)
    assert "ThreadSanitizer" not in output, output
