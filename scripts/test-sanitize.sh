#!/usr/bin/env bash
# Builds the whole project with AddressSanitizer and UndefinedBehaviorSanitizer (-DRETOPO_SANITIZE=ON)
# into its own folder (build-sanitize/, or $SANITIZE_BUILD_DIR) and runs the test suite there. Any
# sanitizer report, leaks included, fails the test that shows it. Slower than the normal suite; CI runs
# the normal suite only. JOBS limits the parallel compile and test jobs (default: all processors).
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
export BUILD_DIR="${SANITIZE_BUILD_DIR:-$root/build-sanitize}"
export RETOPO_CMAKE_ARGS="-DRETOPO_SANITIZE=ON"
jobs="${JOBS:-$(nproc)}"
export CMAKE_BUILD_PARALLEL_LEVEL="$jobs"
# Reports go to standard error with a stack; the first one ends the process with a failing status.
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:halt_on_error=1:detect_stack_use_after_return=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"

start=$(date +%s)
bash "$root/scripts/build.sh"
built=$(date +%s)
status=0
ctest --test-dir "$BUILD_DIR" --output-on-failure -j "$jobs" || status=$?
finished=$(date +%s)
echo "sanitizer build: $((built - start)) s, suite: $((finished - built)) s"
exit "$status"
