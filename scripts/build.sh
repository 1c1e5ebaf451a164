#!/usr/bin/env bash
# Configures build/ (or $NMC_BUILD_DIR) and builds the given targets, or
# everything. NMC_BUILD_TESTS=ON|OFF in the environment turns the tests on or
# off (by default they are built where GoogleTest is installed).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${NMC_BUILD_DIR:-$root/build}
options=()
if command -v ccache >/dev/null 2>&1; then
  options+=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
if [ -n "${NMC_BUILD_TESTS:-}" ]; then
  options+=("-DNMC_BUILD_TESTS=$NMC_BUILD_TESTS")
fi
if [ ! -f "$build/build.ninja" ] || [ -n "${NMC_BUILD_TESTS:-}" ]; then
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "${options[@]}" >/dev/null
fi
targets=()
for t in "$@"; do targets+=(--target "$t"); done
cmake --build "$build" "${targets[@]}" -- -j"${NMC_JOBS:-$(nproc)}"
