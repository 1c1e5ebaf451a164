#!/usr/bin/env bash
# Builds test binaries and benchmarks with AddressSanitizer and
# UndefinedBehaviorSanitizer in build-asan/ (or $NMC_ASAN_DIR) and runs
# them: scripts/sanitize.sh address, which says the arguments and settings.
# Reports are kept in <build dir>/asan-logs/.
exec "$(dirname "$0")/sanitize.sh" address "$@"
