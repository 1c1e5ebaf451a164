#!/usr/bin/env bash
# Builds the headless tests (platform, foundation, model, file lists, tasks,
# links, media, crashwatch) with ThreadSanitizer in build-tsan/ (or $NMC_TSAN_DIR) and runs
# them. Fails when a test fails or ThreadSanitizer reports anything; the
# reports are kept in <build dir>/tsan-logs/. Arguments: test binaries to
# run (default: all of them); a GoogleTest filter may be given in
# GTEST_FILTER. A test that forks to run work as another user skips
# itself under ThreadSanitizer and is run here in build/ (scripts/build.sh)
# when that holds the binary.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${NMC_TSAN_DIR:-$root/build-tsan}
# The build without ThreadSanitizer (scripts/build.sh), for the cases that
# cannot run under it.
plainBuild=${NMC_BUILD_DIR:-$root/build}
jobs=${NMC_JOBS:-$(nproc)}
all=(platform_tests foundation_tests model_tests filelists_tests tasks_tests links_tests media_tests crashwatch_tests)
tests=("$@")
((${#tests[@]})) || tests=("${all[@]}")

launcher=()
if command -v ccache >/dev/null; then
  launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
if [ ! -f "$build/build.ninja" ]; then
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DNMC_BUILD_TESTS=ON \
    -DCMAKE_C_FLAGS="-fsanitize=thread" -DCMAKE_CXX_FLAGS="-fsanitize=thread" \
    -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=thread" -DCMAKE_SHARED_LINKER_FLAGS="-fsanitize=thread" \
    -DCMAKE_MODULE_LINKER_FLAGS="-fsanitize=thread" "${launcher[@]}" >/dev/null
fi
targets=()
for t in "${tests[@]}"; do targets+=(--target "$t"); done
cmake --build "$build" "${targets[@]}" -- -j"$jobs"

logs=$build/tsan-logs
rm -rf "$logs"
mkdir -p "$logs"
# Children that a test runs as another user write their reports here too.
chmod 1777 "$logs"
# Each binary sets its own XDG data folder in the build tree (what a test
# sends to the Trash stays there); nothing here may reach the user's own.
# Every process a test starts (helpers, the program's own children) writes
# its reports beside the others.
export TSAN_OPTIONS="log_path=$logs/report second_deadlock_stack=1 history_size=4 ${TSAN_OPTIONS:-}"
failed=()
for t in "${tests[@]}"; do
  bin=$(find "$build/tests" -maxdepth 2 -type f -name "$t" -perm -u+x | head -n1)
  if [ -z "$bin" ]; then
    echo "tsan: $t was not built" >&2
    failed+=("$t")
    continue
  fi
  echo "tsan: running $t"
  # Tests find their fixtures from the source tree; each binary runs in its
  # own folder as under CTest.
  if ! (cd "$(dirname "$bin")" && "$bin" --gtest_brief=1 ${GTEST_FILTER:+--gtest_filter="$GTEST_FILTER"} \
          --gtest_output="xml:$logs/$t.xml" >"$logs/$t.out" 2>&1); then
    failed+=("$t")
    tail -n 30 "$logs/$t.out" >&2
  fi
  # A test that runs work as another user in a forked child skips itself
  # here (the child of a process with threads may start none under
  # ThreadSanitizer): it runs in the build without it, when that is built.
  outside=$(awk '/<testcase / { name = ""; c = ""
                   if (match($0, / name="[^"]*"/)) name = substr($0, RSTART + 7, RLENGTH - 8)
                   if (match($0, / classname="[^"]*"/)) c = substr($0, RSTART + 12, RLENGTH - 13)
                   test = c "." name }
                 /<skipped message="[^"]*ThreadSanitizer/ && test != "" { printf "%s%s", sep, test; sep = ":" }' \
              "$logs/$t.xml" 2>/dev/null || true)
  if [ -n "$outside" ]; then
    plain=$(find "$plainBuild/tests" -maxdepth 2 -type f -name "$t" -perm -u+x 2>/dev/null | head -n1 || true)
    if [ -z "$plain" ]; then
      echo "tsan: $t: left to the build without ThreadSanitizer (not built in $plainBuild): $outside" >&2
    else
      echo "tsan: running $t's forked cases without ThreadSanitizer: $outside"
      if ! (cd "$(dirname "$plain")" && env -u TSAN_OPTIONS "$plain" --gtest_brief=1 --gtest_filter="$outside" \
              >"$logs/$t.outside.out" 2>&1); then
        failed+=("$t (outside ThreadSanitizer)")
        tail -n 30 "$logs/$t.outside.out" >&2
      fi
    fi
  fi
done

# Only warnings count: a test plug-in that faults on purpose (in a child
# process) leaves a SEGV report, which the test itself judges.
reports=$(grep -l '^WARNING: ThreadSanitizer' "$logs"/report.* 2>/dev/null | sort || true)
if [ -n "$reports" ]; then
  echo "tsan: ThreadSanitizer reported:" >&2
  # One line per kind of report and the first place in our code it names.
  # Frames name files by their absolute path (gcc) or relative to the build
  # folder (clang): either way the part from the first folder of ours.
  awk '/^WARNING: ThreadSanitizer/ { kind = $3 " " $4; seen = 0; next }
       kind != "" && !seen && / #[0-9]+ / {
         where = $(NF-1)
         if (match(where, /(^|\/)(platform|foundation|model|filelists|tasks|links|media|crashwatch|tests)\/[^ ]*:[0-9]+/)) {
           where = substr(where, RSTART); sub(/^\//, "", where)
           print kind ": " where " in " $2; seen = 1
         }
       }' $reports | sort | uniq -c >&2 || true
  echo "tsan: full reports in $logs" >&2
fi
if ((${#failed[@]})) || [ -n "$reports" ]; then
  ((${#failed[@]})) && echo "tsan: failed: ${failed[*]}" >&2
  exit 1
fi
echo "tsan: clean"
