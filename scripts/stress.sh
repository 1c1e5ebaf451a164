#!/usr/bin/env bash
# Runs the adversary harness (tests/adversary) for as long as asked: seeded
# runs one after another, each failure shrunk to its shortest list of steps
# and printed with the line that replays it.
#   scripts/stress.sh --minutes N [--seed S] [--count STEPS] [--verbose]
# Without --seed the seeds start at one taken from the clock (printed).
# As root the disk actor acts too (bind mounts, tmpfs, file mounts).
#   scripts/stress.sh --faults [--command NAME] [--error E] [--jobs J]
# runs the fault driver's full sweep: every command with its Nth file
# operation refused, N = 1, 2, ... until a run meets no fault (CI runs a
# bounded sweep of it), then the crash sweep: every command killed at its
# Nth file operation, the program started again on the folder and judged
# from the disk (--crash: that sweep alone), then the power sweep.
#   scripts/stress.sh --power [--command NAME[,NAME...]] [--stride S] [--jobs J]
# runs the power sweep alone: every command run to its end, the disk put in
# the state a power cut after each of its durability steps leaves (each disk
# keeping what was made to last or all; a second disk pulled out), the
# program started again on it and judged. The commands that copy to another
# disk and then remove (a move, a hunt, a hunt in an archive, F5's set-aside,
# Move CSV..., Move ALL, the settle of a move cut short) run with either disk
# pulled too (the *-other-disk commands).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${NMC_BUILD_DIR:-$root/build}
args=("$@")
minutes=""
faults=""
crash=""
power=""
for ((i = 0; i < ${#args[@]}; i++)); do
  [ "${args[$i]}" = "--minutes" ] && minutes=${args[$((i + 1))]:-}
  [ "${args[$i]}" = "--faults" ] && faults=1
  [ "${args[$i]}" = "--crash" ] && crash=1
  [ "${args[$i]}" = "--power" ] && power=1
done
if [ -n "$power" ] && [ -z "$faults" ]; then
  args+=(--faults)
  faults=1
fi
if [ -z "$minutes" ] && [ -z "$faults" ]; then
  echo "usage: scripts/stress.sh --minutes N [--seed S] [--count STEPS] [--verbose]" >&2
  echo "       scripts/stress.sh --faults [--command NAME] [--error E] [--jobs J]" >&2
  echo "       scripts/stress.sh --power [--command NAME[,NAME...]] [--stride S] [--jobs J]" >&2
  exit 2
fi
NMC_BUILD_TESTS=ON "$root/scripts/build.sh" nmc-adversary >/dev/null
if [ -n "$faults" ] && [ -z "$crash" ] && [ -z "$power" ]; then
  status=0
  "$build/tests/adversary/nmc-adversary" "${args[@]}" || status=1
  "$build/tests/adversary/nmc-adversary" "${args[@]}" --crash || status=1
  "$build/tests/adversary/nmc-adversary" "${args[@]}" --power || status=1
  exit $status
fi
exec "$build/tests/adversary/nmc-adversary" "${args[@]}"
