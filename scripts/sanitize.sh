#!/usr/bin/env bash
# Builds test binaries and benchmarks with a sanitizer in a build folder of
# its own and runs them; scripts/tsan.sh and scripts/asan.sh call it.
#   sanitize.sh thread [binary...]   ThreadSanitizer, in build-tsan/ (or $NMC_TSAN_DIR)
#   sanitize.sh address [binary...]  AddressSanitizer and UndefinedBehaviorSanitizer,
#                                    in build-asan/ (or $NMC_ASAN_DIR)
# Fails when a run fails or the sanitizer reports anything; the reports are
# kept in <build dir>/tsan-logs/ or asan-logs/. Binaries: the test binaries
# or benchmarks to run (default: the headless test binaries). A GoogleTest
# filter may be given in GTEST_FILTER, a benchmark's arguments in
# BENCH_ARGS (bench_known: give a small count, e.g. "500 f5:0"), and
# NMC_TSAN_RUNS / NMC_ASAN_RUNS run each that many times (a fault that shows
# once in ten runs). NMC_JOBS bounds the build's jobs.
#
# A test that needs a process of its own skips itself among others ("run
# alone") and is run here by itself. A test that forks to run work as
# another user skips itself under ThreadSanitizer and is run in build/
# (scripts/build.sh, or $NMC_BUILD_DIR) when that holds the binary.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
mode=${1:-}
shift || true
case $mode in
thread)
  name=tsan
  sanitizer=ThreadSanitizer
  build=${NMC_TSAN_DIR:-$root/build-tsan}
  runs=${NMC_TSAN_RUNS:-1}
  flags="-fsanitize=thread"
  cxxOnly=""
  ;;
address)
  name=asan
  sanitizer=AddressSanitizer
  build=${NMC_ASAN_DIR:-$root/build-asan}
  runs=${NMC_ASAN_RUNS:-1}
  flags="-fsanitize=address,undefined -fno-omit-frame-pointer"
  # No null check of pointers: the linker rewrites the access to a
  # thread-local variable of our static libraries into one that no longer
  # sets the flags the check reads, and every such read is then reported as
  # a load of a null pointer (the read itself is right). A real null
  # pointer still stops the run where it is used, said by AddressSanitizer.
  cxxOnly="-fno-sanitize=null"
  ;;
*)
  echo "usage: $0 thread|address [binary...]" >&2
  exit 2
  ;;
esac
# The build without a sanitizer, for the cases that cannot run under it.
plainBuild=${NMC_BUILD_DIR:-$root/build}
jobs=${NMC_JOBS:-$(nproc)}
all=(platform_tests foundation_tests model_tests filelists_tests tasks_tests links_tests media_tests crashwatch_tests)
binaries=("$@")
((${#binaries[@]})) || binaries=("${all[@]}")

launcher=()
if command -v ccache >/dev/null; then
  launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
# (Configured each time: a build folder made with other flags takes these.)
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DNMC_BUILD_TESTS=ON \
  -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags $cxxOnly" \
  -DCMAKE_EXE_LINKER_FLAGS="$flags" -DCMAKE_SHARED_LINKER_FLAGS="$flags" \
  -DCMAKE_MODULE_LINKER_FLAGS="$flags" "${launcher[@]}" >/dev/null
targets=()
for t in "${binaries[@]}"; do targets+=(--target "$t"); done
cmake --build "$build" "${targets[@]}" -- -j"$jobs"

logs=$build/$name-logs
rm -rf "$logs"
mkdir -p "$logs"
# Children that a test runs as another user write their reports here too.
chmod 1777 "$logs"
# Each test binary sets its own XDG data folder in its build tree (what a
# test sends to the Trash stays there); nothing here may reach the user's
# own. Every process a run starts (helpers, the program's own children)
# writes its reports beside the others.
case $mode in
thread)
  export TSAN_OPTIONS="log_path=$logs/report second_deadlock_stack=1 history_size=4 ${TSAN_OPTIONS:-}"
  # Only warnings count: a test plug-in that faults on purpose (in a child
  # process) leaves a SEGV report, which the test itself judges.
  reported='^WARNING: ThreadSanitizer'
  ;;
address)
  export ASAN_OPTIONS="log_path=$logs/report detect_leaks=0 abort_on_error=0 ${ASAN_OPTIONS:-}"
  export UBSAN_OPTIONS="log_path=$logs/report print_stacktrace=1 ${UBSAN_OPTIONS:-}"
  reported='^(==[0-9]+==)?ERROR: AddressSanitizer|runtime error:'
  ;;
esac

# The cases in the XML output $2 that skipped themselves with a message
# holding $1, joined by $3 (":" gives a GoogleTest filter).
skippedWith() {
  awk -v why="$1" -v sep2="$3" '
    /<testcase / { name = ""; c = ""
      if (match($0, / name="[^"]*"/)) name = substr($0, RSTART + 7, RLENGTH - 8)
      if (match($0, / classname="[^"]*"/)) c = substr($0, RSTART + 12, RLENGTH - 13)
      test = c "." name }
    /<skipped message="/ && index($0, why) && test != "" { printf "%s%s", sep, test; sep = sep2 }' \
    "$2" 2>/dev/null || true
}

failed=()
for t in "${binaries[@]}"; do
  bin=$(find "$build/tests" "$build/bench" -maxdepth 2 -type f -name "$t" -perm -u+x 2>/dev/null | head -n1 || true)
  if [ -z "$bin" ]; then
    echo "$name: $t was not built" >&2
    failed+=("$t")
    continue
  fi
  for ((run = 1; run <= runs; ++run)); do
    echo "$name: running $t ($run of $runs)"
    out=$logs/$t.$run.out
    if [[ $t == bench_* ]]; then
      # shellcheck disable=SC2086  # the benchmark's arguments, word by word
      ok=$("$bin" ${BENCH_ARGS:-} >"$out" 2>&1 && echo yes || echo no)
    else
      # Tests find their fixtures from the source tree; each binary runs in
      # its own folder as under CTest.
      ok=$(cd "$(dirname "$bin")" && "$bin" --gtest_brief=1 ${GTEST_FILTER:+--gtest_filter="$GTEST_FILTER"} \
             --gtest_output="xml:$logs/$t.$run.xml" >"$out" 2>&1 && echo yes || echo no)
    fi
    if [ "$ok" != yes ]; then
      failed+=("$t (run $run)")
      tail -n 30 "$out" >&2
    fi
  done
  [[ $t == bench_* ]] && continue
  # A test that needs a process of its own (it sets what the program reads
  # once) skips itself among the others: it runs here alone.
  for one in $(skippedWith "run alone" "$logs/$t.1.xml" " "); do
    echo "$name: running $one alone"
    if ! (cd "$(dirname "$bin")" && "$bin" --gtest_brief=1 --gtest_filter="$one" >"$logs/$t.$one.out" 2>&1); then
      failed+=("$t ($one)")
      tail -n 30 "$logs/$t.$one.out" >&2
    fi
  done
  # A test that runs work as another user in a forked child skips itself
  # under ThreadSanitizer (the child of a process with threads may start
  # none there): it runs in the build without it, when that is built.
  outside=$(skippedWith "$sanitizer" "$logs/$t.1.xml" ":")
  if [ -n "$outside" ]; then
    plain=$(find "$plainBuild/tests" -maxdepth 2 -type f -name "$t" -perm -u+x 2>/dev/null | head -n1 || true)
    if [ -z "$plain" ]; then
      echo "$name: $t: left to the build without $sanitizer (not built in $plainBuild): $outside" >&2
    else
      echo "$name: running $t's skipped cases without $sanitizer: $outside"
      if ! (cd "$(dirname "$plain")" && env -u TSAN_OPTIONS -u ASAN_OPTIONS -u UBSAN_OPTIONS \
              "$plain" --gtest_brief=1 --gtest_filter="$outside" >"$logs/$t.outside.out" 2>&1); then
        failed+=("$t (outside $sanitizer)")
        tail -n 30 "$logs/$t.outside.out" >&2
      fi
    fi
  fi
done

mapfile -t reports < <(grep -lE "$reported" "$logs"/report.* 2>/dev/null | sort || true)
if ((${#reports[@]})); then
  echo "$name: the sanitizers reported:" >&2
  # One line per kind of report and the first place in our code it names.
  # Frames name files by their absolute path (gcc) or relative to the build
  # folder (clang): either way the part from the first folder of ours.
  # ThreadSanitizer's frames read "#N function file:line (binary)",
  # AddressSanitizer's "#N 0xaddress in function file:line".
  awk 'function ours(s) {
         if (!match(s, /(^|\/)(platform|foundation|model|filelists|tasks|links|media|crashwatch|tests|bench)\/[^ ]*:[0-9]+/))
           return ""
         s = substr(s, RSTART); sub(/^\//, "", s); return s
       }
       /(WARNING|ERROR): [A-Za-z]+Sanitizer: / {
         kind = $0; sub(/.*Sanitizer: /, "", kind); sub(/ (\(|on |at ).*/, "", kind); seen = 0; next
       }
       /runtime error:/ {
         where = ours($1); print "runtime error: " (where != "" ? where : $1); kind = ""; next
       }
       kind != "" && !seen && / #[0-9]+ / {
         for (i = 3; i <= NF; ++i) {
           where = ours($i)
           if (where == "") continue
           fn = ($2 ~ /^0x/) ? $4 : $2
           print kind ": " where " in " fn; seen = 1; break
         }
       }' "${reports[@]}" | sort | uniq -c >&2 || true
  echo "$name: full reports in $logs" >&2
fi
if ((${#failed[@]})) || ((${#reports[@]})); then
  ((${#failed[@]})) && echo "$name: failed: ${failed[*]}" >&2
  exit 1
fi
echo "$name: clean"
