#!/usr/bin/env bash
# Installs what is missing, builds the three programs (NimbarCheck, Lumeread
# and crashwatch; not the tests), and starts NimbarCheck on the bundled sample
# IRC client folder (or the folder given as the first argument).
#
# The sample's own paths lie on drive M:. The first run copies it to
# build/sample-ircclient (the program writes to its files) and maps M: to that
# copy in the program's start-up file (section [Drives]); later runs keep what
# earlier ones left there.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh"
"$root/scripts/build.sh" NimbarCheck lumeread crashwatch
build=${NMC_BUILD_DIR:-$root/build}
sample=${1:-}
if [ -z "$sample" ]; then
  # The bundled sample, copied once into the build folder (the program writes
  # to its files). Its paths lie on drive M:, mapped to the copy through the
  # [Drives] section of the program's start-up file.
  sample="$build/sample-ircclient"
  if [ ! -d "$sample" ]; then
    cp -r "$root/tests/fixtures/ircclient" "$sample"
  fi
  ini="$build/ui/main/nimbarcheck.ini"
  mkdir -p "$(dirname "$ini")"
  touch "$ini"
  # [Drives] M=<the copy>, replacing an earlier M= of that section.
  awk -v root="$sample" '
    BEGIN { done = 0; in_drives = 0 }
    /^\[/ {
      if (in_drives && !done) { print "M=" root "\r"; done = 1 }
      in_drives = (tolower($0) ~ /^\[drives\]/)
    }
    in_drives && tolower($0) ~ /^m[ \t]*=/ { if (!done) { print "M=" root "\r"; done = 1 }; next }
    { print }
    END {
      if (!done) { if (!in_drives) print "[Drives]\r"; print "M=" root "\r" }
    }' "$ini" > "$ini.new" && mv "$ini.new" "$ini"
fi
if [ -z "${DISPLAY:-}" ]; then
  exec xvfb-run -a "$build/ui/main/NimbarCheck" "$sample"
fi
exec "$build/ui/main/NimbarCheck" "$sample"
