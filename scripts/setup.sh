#!/usr/bin/env bash
# Installs what a fresh Debian 12 machine lacks to build and run NimbarCheck;
# with --tests, also what the tests need. Idempotent and quiet when
# everything is there.
set -euo pipefail
packages=(
  cmake ninja-build g++ pkg-config
  libwxgtk3.2-dev
  libsqlite3-dev libsqlitecpp-dev
  libarchive-dev libzip-dev zlib1g-dev
  libcurl4-openssl-dev
  nettle-dev
  libisal-dev
  xvfb xauth
  xdg-utils  # xdg-open: the desktop opens reports, folders and web addresses
)
if [ "${1:-}" = "--tests" ]; then
  packages+=(
    libgtest-dev libgmock-dev
    openbox wmctrl x11-utils imagemagick
    rhash python3 python3-pyftpdlib libxml2-utils
    clang-14  # scripts/clang-check.sh: the tests compile with clang 14 too
    exfat-fuse exfatprogs  # a disk that folds case (exFAT through FUSE) for the folder-identity tests
    rclone  # a network share's client through FUSE, for the share tests
  )
fi
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  echo "setup: installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi
