#!/usr/bin/env bash
# Runs the window tests (CTest label "gui") under a window manager, as users
# run the program: openbox on the shared X server and on every X server a
# test starts for itself (NMC_TEST_WM). Arguments go to ctest (e.g. -R Burn).
# The plain run (scripts/test.sh) keeps them on bare Xvfb.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh" --tests  # openbox, Xvfb and the like
build=${NMC_BUILD_DIR:-$root/build}
export NMC_TEST_WM=${NMC_TEST_WM:-openbox}
exec xvfb-run -a -s "-screen 0 1280x1024x24" sh -c \
  '"$NMC_TEST_WM" >/dev/null 2>&1 & sleep 1; exec ctest --test-dir "$0" -L gui --output-on-failure "$@"' \
  "$build" -j"${NMC_JOBS:-$(nproc)}" "$@"
