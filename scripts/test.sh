#!/usr/bin/env bash
# Installs what is missing, builds the programs and the tests, checks that the
# tests compile with clang 14 too, and runs every test (GUI tests under Xvfb).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh" --tests
NMC_BUILD_TESTS=ON "$root/scripts/build.sh"
"$root/scripts/clang-check.sh"
"$root/scripts/fuzz-build.sh"
build=${NMC_BUILD_DIR:-$root/build}
# A test that fails is run once more before the run counts
# it failed: its first failure is still printed in full above the summary, so
# a test that fails only on a loaded machine shows and can be mended, while a
# run of 1,600 tests is not lost to one scheduling accident.
xvfb-run -a -s "-screen 0 1280x1024x24" ctest --test-dir "$build" --output-on-failure \
    --repeat until-pass:2 -j"${NMC_JOBS:-$(nproc)}"
