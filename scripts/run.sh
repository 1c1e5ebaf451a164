#!/usr/bin/env bash
# Installs what is missing, builds, and starts NimbarCheck on the bundled sample
# IRC client folder (or the folder given as the first argument).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh"
"$root/scripts/build.sh"
build=${NMC_BUILD_DIR:-$root/build}
sample=${1:-}
if [ -z "$sample" ]; then
  # The bundled sample, copied once into the build folder (the program writes
  # to its files). Its paths lie on drive M:, mapped to the copy through the
  # [Drives] section of the program's start-up file.
  sample=$build/sample-ircclient
  [ -d "$sample" ] || cp -r "$root/tests/fixtures/ircclient" "$sample"
  startup=$build/ui/main/nimbarcheck.ini
  if [ -d "$build/ui/main" ] && ! grep -qi '^\[Drives\]' "$startup" 2>/dev/null; then
    printf '[Drives]\r\nM=%s\r\n' "$sample" >> "$startup"
  fi
fi
if [ -x "$build/ui/main/NimbarCheck" ]; then
  if [ -z "${DISPLAY:-}" ]; then
    exec xvfb-run -a "$build/ui/main/NimbarCheck" "$sample"
  fi
  exec "$build/ui/main/NimbarCheck" "$sample"
fi
if [ -x "$build/model/nmc-load" ]; then
  echo "run: the NimbarCheck window is not built; loading the folder headless" >&2
  exec "$build/model/nmc-load" "$sample" --in-place
fi
echo "run: the NimbarCheck program is not built yet" >&2
exit 1
