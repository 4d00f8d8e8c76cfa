#!/usr/bin/env bash
# Installs every Debian package the project builds, tests and benchmarks with, and makes the
# libcgal-demo mesh archive available. Idempotent and non-interactive.
set -euo pipefail
export DEBIAN_FRONTEND=noninteractive

PACKAGES=(
  cmake ninja-build g++ lld pkg-config python3 ccache
  libeigen3-dev libopenmesh-dev libcgal-dev libgmp-dev libmpfr-dev
  libboost-dev libboost-graph-dev libgmm++-dev
  coinor-libipopt-dev libmumps-seq-dev libmetis-dev libopenblas-dev liblapack-dev
  rapidjson-dev liblemon-dev libtbb-dev qt6-base-dev libopenvdb-dev minisat
  libgtest-dev libgmock-dev libbenchmark-dev libcgal-demo qt6-l10n-tools
  linux-perf
)

SUDO=""
if [ "$(id -u)" != "0" ]; then SUDO="sudo"; fi

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ "${#missing[@]}" -gt 0 ]; then
  $SUDO apt-get update -q
  $SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

# Some images leave /usr/share/doc out; then unpack the demo package by hand.
ARCHIVE=/usr/share/doc/libcgal-dev/data.tar.gz
if [ ! -f "$ARCHIVE" ]; then
  here=$(pwd)
  tmp=$(mktemp -d)
  cd "$tmp"
  apt-get download libcgal-demo >/dev/null
  dpkg -x libcgal-demo_*.deb root
  src=$(find root -path '*libcgal-dev/data.tar.gz' | head -n 1)
  if [ -z "$src" ]; then
    echo "setup: libcgal-demo holds no data.tar.gz" >&2
    exit 1
  fi
  $SUDO mkdir -p /usr/share/doc/libcgal-dev
  $SUDO cp "$src" "$ARCHIVE"
  cd "$here"
  rm -rf "$tmp"
fi
