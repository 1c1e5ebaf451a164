#!/usr/bin/env bash
# Keeps the tests compiling with clang 14 as well as with GCC, which builds
# and runs them: clang++-14 parses each test source with the flags of its GCC
# compile command (compile_commands.json of build/ or $NMC_BUILD_DIR), in
# parallel ($NMC_JOBS), without making code, through ccache where it is
# installed (a source parsed before and unchanged costs nothing). Prints
# clang's errors and fails when a source does not compile; does nothing where
# clang++-14 is not installed. Run it after the GCC build (scripts/test.sh
# does).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${NMC_BUILD_DIR:-$root/build}
clang=${NMC_CLANG:-clang++-14}
if ! command -v "$clang" >/dev/null 2>&1; then
  echo "clang check: $clang is not installed, skipped"
  exit 0
fi
launcher=$(command -v ccache || true)
exec python3 - "$build/compile_commands.json" "$root/tests" "$clang" "${NMC_JOBS:-$(nproc)}" "$launcher" <<'EOF'
import concurrent.futures, json, os, shlex, subprocess, sys, time

commands, tests, clang, jobs = sys.argv[1], os.path.realpath(sys.argv[2]) + os.sep, sys.argv[3], int(sys.argv[4])
launcher = [sys.argv[5]] if sys.argv[5] else []
start = time.monotonic()
with open(commands) as f:
    entries = [e for e in json.load(f) if os.path.realpath(e["file"]).startswith(tests)]
if not entries:
    sys.exit("clang check: no test source in " + commands + " (build with NMC_BUILD_TESTS=ON first)")
entries.sort(key=lambda e: -os.path.getsize(e["file"]))  # the longest first: no long one is left for the end

def clang_args(entry):
    args = entry["arguments"] if "arguments" in entry else shlex.split(entry["command"])
    while args and os.path.basename(args[0]) in ("ccache", "sccache"):  # the compiler launcher
        args = args[1:]
    out, skip = launcher + [clang, "-fsyntax-only", "-w"], False
    for a in args[1:]:
        if skip:
            skip = False
        elif a in ("-o", "-MF", "-MT", "-MQ"):
            skip = True  # and its value
        elif a not in ("-c", "-MD", "-MMD"):
            out.append(a)
    return out

def check(entry):
    r = subprocess.run(clang_args(entry), cwd=entry["directory"], capture_output=True, text=True)
    return entry["file"], r.returncode, r.stderr

failed = 0
with concurrent.futures.ThreadPoolExecutor(max_workers=max(1, jobs)) as pool:
    for file, code, errors in pool.map(check, entries):
        if code != 0:
            failed += 1
            print("clang check: " + os.path.relpath(file) + " does not compile with " + clang + ":\n" + errors,
                  file=sys.stderr)
print("clang check: %d test sources, %d failed, %.0f s" % (len(entries), failed, time.monotonic() - start))
sys.exit(1 if failed else 0)
EOF
