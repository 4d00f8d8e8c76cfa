#!/usr/bin/env bash
# Sanitizer runs of the test suite, each in a build folder of its own.
#
#   scripts/test-sanitize.sh          AddressSanitizer and UndefinedBehaviorSanitizer (-DRETOPO_SANITIZE=ON):
#                                     builds everything into build-sanitize/ (or $SANITIZE_BUILD_DIR) and runs
#                                     the whole suite; any report, leaks included, fails the test that shows it.
#   scripts/test-sanitize.sh thread   ThreadSanitizer (-DRETOPO_SANITIZE_THREAD=ON): builds only the test
#                                     programs labelled `threads` into build-tsan/ (or $TSAN_BUILD_DIR) and
#                                     runs the tests with that CTest label; any data race fails its test.
#
# Slower than the normal suite; CI runs the normal suite only. JOBS limits the parallel compile and test
# jobs (default: all processors).
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
mode="${1:-address}"
jobs="${JOBS:-$(nproc)}"
export CMAKE_BUILD_PARALLEL_LEVEL="$jobs"

case "$mode" in
address)
  export BUILD_DIR="${SANITIZE_BUILD_DIR:-$root/build-sanitize}"
  export RETOPO_CMAKE_ARGS="-DRETOPO_SANITIZE=ON"
  # Reports go to standard error with a stack; the first one ends the process with a failing status.
  export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:halt_on_error=1:detect_stack_use_after_return=1}"
  export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"

  start=$(date +%s)
  bash "$root/scripts/build.sh"
  built=$(date +%s)
  status=0
  ctest --test-dir "$BUILD_DIR" --output-on-failure -j "$jobs" || status=$?
  ;;
thread)
  build="${TSAN_BUILD_DIR:-$root/build-tsan}"
  # The suppressions name only libraries built without ThreadSanitizer (oneTBB's scheduler); none covers
  # project code. ignore_noninstrumented_modules drops what those libraries' own calls report outside any
  # stack the suppressions can name (oneTBB's allocator unlocks an already destroyed mutex in its exit
  # handler); calls from project code, which is instrumented, are still checked.
  export TSAN_OPTIONS="${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1:ignore_noninstrumented_modules=1:suppressions=$root/scripts/tsan-suppressions.txt}"
  export CCACHE_BASEDIR="$root" CCACHE_NOHASHDIR=true CCACHE_MAXSIZE="${CCACHE_MAXSIZE:-10G}"

  start=$(date +%s)
  bash "$root/scripts/setup.sh"
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DRETOPO_SANITIZE_THREAD=ON >/dev/null
  mapfile -t targets < <(grep -v '^$' "$build/threads_test_targets.txt")
  cmake --build "$build" --target "${targets[@]}"
  built=$(date +%s)
  status=0
  ctest --test-dir "$build" --output-on-failure -j "$jobs" -L threads || status=$?
  ;;
*)
  echo "usage: $0 [thread]" >&2
  exit 2
  ;;
esac
finished=$(date +%s)
echo "sanitizer build: $((built - start)) s, suite: $((finished - built)) s"
exit "$status"
