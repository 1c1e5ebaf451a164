#!/usr/bin/env bash
# Configures build-fuzz/ (or $NMC_FUZZ_BUILD_DIR) with clang and -DNMC_FUZZ=ON,
# builds every libFuzzer harness and starts each once on the empty input, so
# the fuzz build cannot rot unseen. Does nothing where clang is not installed.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${NMC_FUZZ_BUILD_DIR:-$root/build-fuzz}
if ! command -v clang >/dev/null 2>&1 || ! command -v clang++ >/dev/null 2>&1; then
  echo "fuzzers: clang is not installed, the fuzz build is skipped"
  exit 0
fi
launcher=()
if command -v ccache >/dev/null 2>&1; then
  launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
CC=clang CXX=clang++ cmake -S "$root" -B "$build" -G Ninja -DNMC_FUZZ=ON "${launcher[@]}" >/dev/null
ninja -C "$build" -j"${NMC_JOBS:-$(nproc)}" fuzzers
count=0
for harness in "$build"/tests/fuzz/fuzz_*; do
  [ -f "$harness" ] && [ -x "$harness" ] || continue
  "$harness" -runs=0 >/dev/null 2>&1 || { echo "fuzzers: $(basename "$harness") does not start"; exit 1; }
  count=$((count + 1))
done
echo "fuzzers: $count built and started"
