#!/usr/bin/env bash
# Sets up, builds and runs the main job: retopologizes a real mesh of the test data (bunny00, 72k
# triangles) into about 5000 pure quads with each of the three engines (Ostara, Velund, Verrix). Prints one
# JSON line per successful run and leaves the quad meshes in build/out/. An engine that fails prints its
# own message; every engine still runs, and the script then names the failed ones and exits with 1.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
# Only the remesh driver and the libraries it links (the toolkit's engines and libVerrix15.so) are built;
# the test data is unpacked when the build is configured. scripts/test.sh builds everything.
bash "$root/scripts/build.sh" rtk-remesh
build="${BUILD_DIR:-$root/build}"
out="$build/out"
mkdir -p "$out"
mesh="$build/data/meshes/bunny00.off"
failed=()
for engine in ostara velund verrix; do
  if ! "$build/bin/rtk-remesh" --engine "$engine" --faces 5000 --pure-quad "$mesh" "$out/bunny00-$engine.obj"; then
    failed+=("$engine")
  fi
done
if [ ${#failed[@]} -gt 0 ]; then
  echo "run.sh: failed: ${failed[*]}" >&2
  exit 1
fi
