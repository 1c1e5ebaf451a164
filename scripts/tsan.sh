#!/usr/bin/env bash
# Builds the headless tests with ThreadSanitizer in build-tsan/ (or
# $NMC_TSAN_DIR) and runs them: scripts/sanitize.sh thread, which says the
# arguments and settings. Reports are kept in <build dir>/tsan-logs/.
exec "$(dirname "$0")/sanitize.sh" thread "$@"
