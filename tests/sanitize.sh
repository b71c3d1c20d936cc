#!/usr/bin/env bash
# Builds the module with sanitizers into its own virtual environment and runs the tests there.
#   tests/sanitize.sh address   AddressSanitizer + UndefinedBehaviorSanitizer, the whole suite
#   tests/sanitize.sh thread    ThreadSanitizer, the concurrency tests
set -euo pipefail
cd "$(dirname "$0")/.."
mode=${1:-address}
venv=${VENV:-/tmp/veva-sanitize-$mode}
python3 -m venv "$venv"
"$venv/bin/python" -m pip install -q --disable-pip-version-check "numpy>=1.24" pytest pytest-timeout hypothesis \
  scikit-build-core "numpy>=2.0"

case "$mode" in
  address)
    sanitizers=address,undefined
    runtime="$(g++ -print-file-name=libasan.so) $(g++ -print-file-name=libubsan.so)"
    tests=(tests)
    ;;
  thread)
    sanitizers=thread
    runtime="$(g++ -print-file-name=libtsan.so)"
    # ThreadSanitizer cannot follow threads started in a child forked from a threaded process.
    tests=(tests/test_concurrency.py tests/test_binding.py
           tests/test_face.py::test_per_call_contexts_from_many_threads_ignore_the_flat_context --deselect
           tests/test_concurrency.py::test_calls_work_in_a_child_after_fork
           tests/test_hardening.py::test_stress_many_threads_on_shared_inputs_with_set_ctx_racing
           tests/test_hardening.py::test_a_refused_call_never_makes_valid_readers_of_its_arrays_fault)
    ;;
  *) echo "usage: $0 address|thread" >&2; exit 2 ;;
esac

"$venv/bin/python" -m pip install -q --disable-pip-version-check --no-build-isolation \
  --config-settings=cmake.define.VEVA_SANITIZE="$sanitizers" \
  --config-settings=build-dir="build/sanitize-$mode" .

# CPython itself is not instrumented: its own leaks at exit are not ours, so leak checking is
# off; every other finding aborts the run.
export VEVA_SANITIZED=1
export ASAN_OPTIONS=detect_leaks=0:abort_on_error=1:halt_on_error=1
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1:report_signal_unsafe=0
LD_PRELOAD="$runtime" "$venv/bin/python" -m pytest -q -p no:cacheprovider "${tests[@]}" \
  --deselect tests/test_pool.py --deselect tests/test_frame_cpp.py
