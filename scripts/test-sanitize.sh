#!/usr/bin/env bash
# Builds the whole project with AddressSanitizer and UndefinedBehaviorSanitizer (-DRETOPO_SANITIZE=ON)
# into its own folder (build-sanitize/, or $SANITIZE_BUILD_DIR) and runs the test suite there. Any
# sanitizer report, leaks included, fails the test that shows it. Slower than the normal suite; CI runs
# the normal suite only.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
bash "$root/scripts/setup.sh"

export CCACHE_BASEDIR="$root"
export CCACHE_NOHASHDIR=true
export CCACHE_MAXSIZE="${CCACHE_MAXSIZE:-10G}"
# Reports go to standard error with a stack; the first one ends the process with a failing status.
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0:halt_on_error=1:strict_string_checks=1:detect_stack_use_after_return=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"

build="${SANITIZE_BUILD_DIR:-$root/build-sanitize}"
jobs="${JOBS:-$(nproc)}"
start=$(date +%s)
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DRETOPO_SANITIZE=ON >/dev/null
cmake --build "$build" -j "$jobs"
built=$(date +%s)
status=0
ctest --test-dir "$build" --output-on-failure -j "$jobs" || status=$?
done=$(date +%s)
echo "sanitizer build: $((built - start)) s, suite: $((done - built)) s"
exit "$status"
