#!/usr/bin/env bash
# Sets up, builds and runs the main job on a real mesh of the test data.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
bash "$root/scripts/build.sh"
build="${BUILD_DIR:-$root/build}"
out="$build/out"
mkdir -p "$out"
"$build/bin/verrix-demo" "$out"
