#!/usr/bin/env bash
# Sets up the machine (packages, test data) and builds in one fixed configuration: the targets named as
# arguments and what they need (scripts/run.sh: the remesh driver alone), or everything when none is named.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
bash "$root/scripts/setup.sh"

# A clone in another folder (as CI's is) reuses the same compiler cache.
export CCACHE_BASEDIR="$root"
export CCACHE_NOHASHDIR=true
export CCACHE_MAXSIZE="${CCACHE_MAXSIZE:-10G}"

build="${BUILD_DIR:-$root/build}"
# RETOPO_CMAKE_ARGS adds configuration options (scripts/test-sanitize.sh: -DRETOPO_SANITIZE=ON).
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo ${RETOPO_CMAKE_ARGS:-} >/dev/null
if [ $# -gt 0 ]; then
  cmake --build "$build" --target "$@"
else
  cmake --build "$build"
fi
