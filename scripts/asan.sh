#!/usr/bin/env bash
# Builds test binaries and benchmarks with AddressSanitizer and
# UndefinedBehaviorSanitizer in build-asan/ (or $NMC_ASAN_DIR) and runs
# them. Fails when a run fails or a sanitizer reports anything; the reports
# are kept in <build dir>/asan-logs/. Arguments: the binaries to run
# (default: the headless test binaries); a GoogleTest filter may be given in
# GTEST_FILTER, a benchmark's arguments in BENCH_ARGS (bench_known: give a
# small count, e.g. "500 f5:0"), and NMC_ASAN_RUNS runs each that many times
# (a fault that shows once in ten runs).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${NMC_ASAN_DIR:-$root/build-asan}
jobs=${NMC_JOBS:-$(nproc)}
runs=${NMC_ASAN_RUNS:-1}
all=(platform_tests foundation_tests model_tests filelists_tests tasks_tests links_tests media_tests crashwatch_tests)
binaries=("$@")
((${#binaries[@]})) || binaries=("${all[@]}")

launcher=()
if command -v ccache >/dev/null; then
  launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
flags="-fsanitize=address,undefined -fno-omit-frame-pointer"
if [ ! -f "$build/build.ninja" ]; then
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DNMC_BUILD_TESTS=ON \
    -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" \
    -DCMAKE_EXE_LINKER_FLAGS="$flags" -DCMAKE_SHARED_LINKER_FLAGS="$flags" \
    -DCMAKE_MODULE_LINKER_FLAGS="$flags" "${launcher[@]}" >/dev/null
fi
targets=()
for t in "${binaries[@]}"; do targets+=(--target "$t"); done
cmake --build "$build" "${targets[@]}" -- -j"$jobs"

logs=$build/asan-logs
rm -rf "$logs"
mkdir -p "$logs"
# Children that a test runs as another user write their reports here too.
chmod 1777 "$logs"
# Every process a run starts writes its reports beside the others. A test
# plug-in that faults on purpose (in a child process) leaves a SEGV report,
# which the test itself judges: only what the kinds below name counts.
export ASAN_OPTIONS="log_path=$logs/report detect_leaks=0 abort_on_error=0 ${ASAN_OPTIONS:-}"
export UBSAN_OPTIONS="log_path=$logs/report print_stacktrace=1 ${UBSAN_OPTIONS:-}"
failed=()
for t in "${binaries[@]}"; do
  bin=$(find "$build/tests" "$build/bench" -maxdepth 2 -type f -name "$t" -perm -u+x | head -n1)
  if [ -z "$bin" ]; then
    echo "asan: $t was not built" >&2
    failed+=("$t")
    continue
  fi
  for ((run = 1; run <= runs; ++run)); do
    echo "asan: running $t ($run of $runs)"
    out=$logs/$t.$run.out
    if [[ $t == bench_* ]]; then
      # shellcheck disable=SC2086  # the benchmark's arguments, word by word
      ok=$("$bin" ${BENCH_ARGS:-} >"$out" 2>&1 && echo yes || echo no)
    else
      # Tests find their fixtures from the source tree; each binary runs in
      # its own folder as under CTest.
      ok=$(cd "$(dirname "$bin")" && "$bin" --gtest_brief=1 ${GTEST_FILTER:+--gtest_filter="$GTEST_FILTER"} \
             >"$out" 2>&1 && echo yes || echo no)
    fi
    if [ "$ok" != yes ]; then
      failed+=("$t (run $run)")
      tail -n 30 "$out" >&2
    fi
  done
done

reports=$(grep -lE '^(==[0-9]+==)?ERROR: AddressSanitizer|runtime error:' "$logs"/report.* 2>/dev/null | sort || true)
if [ -n "$reports" ]; then
  echo "asan: the sanitizers reported:" >&2
  # One line per kind of report and the first place in our code it names.
  awk '/ERROR: AddressSanitizer/ { kind = $3; seen = 0; next }
       /runtime error:/ {
         where = $1
         if (match(where, /(^|\/)(platform|foundation|model|filelists|tasks|links|media|crashwatch|tests|bench)\/[^ ]*:[0-9]+/)) {
           where = substr(where, RSTART); sub(/^\//, "", where)
         }
         print "runtime error: " where; kind = ""; next
       }
       kind != "" && !seen && / #[0-9]+ / {
         where = $(NF)
         if (match(where, /(^|\/)(platform|foundation|model|filelists|tasks|links|media|crashwatch|tests|bench)\/[^ ]*:[0-9]+/)) {
           where = substr(where, RSTART); sub(/^\//, "", where)
           print kind ": " where " in " $4; seen = 1
         }
       }' $reports | sort | uniq -c >&2 || true
  echo "asan: full reports in $logs" >&2
fi
if ((${#failed[@]})) || [ -n "$reports" ]; then
  ((${#failed[@]})) && echo "asan: failed: ${failed[*]}" >&2
  exit 1
fi
echo "asan: clean"
