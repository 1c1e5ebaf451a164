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
  '"$NMC_TEST_WM" >/dev/null 2>&1 &
   # the tests start once the manager runs (its check window named on the root), at most a minute
   i=0; until xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id" || [ $i -ge 600 ]; do
     i=$((i + 1)); sleep 0.1; done
   exec ctest --test-dir "$0" -L gui --output-on-failure "$@"' \
  "$build" -j"${NMC_JOBS:-$(nproc)}" "$@"
