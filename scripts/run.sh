#!/usr/bin/env bash
# Sets up, builds and runs the main job: retopologizes a real mesh of the test data (bunny00, 72k
# triangles) into about 5000 pure quads with each of the toolkit's engines. Prints one JSON line per run and
# leaves the quad meshes in build/out/.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
bash "$root/scripts/build.sh"
build="${BUILD_DIR:-$root/build}"
out="$build/out"
mkdir -p "$out"
mesh="$build/data/meshes/bunny00.off"
for engine in ostara velund; do
  "$build/bin/rtk-remesh" --engine "$engine" --faces 5000 --pure-quad "$mesh" "$out/bunny00-$engine.obj"
done
