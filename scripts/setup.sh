#!/usr/bin/env bash
# Installs the Debian packages that ferrow needs to build, test and run, and only those that are
# missing. Safe to run again: it does nothing when everything is there.
set -euo pipefail

packages=(
  # toolchain
  build-essential cmake ninja-build pkg-config clang libclang-rt-14-dev
  # libraries
  qt6-base-dev libusb-1.0-0-dev libcli11-dev libasio-dev
  # tests and benchmarks
  libgtest-dev libgmock-dev libbenchmark-dev umockdev libumockdev-dev
  srecord python3 python3-intelhex
  # the locale test of the desktop program makes de_DE.UTF-8 with localedef
  locales
  # GUI tests and screenshots
  fonts-liberation fonts-dejavu-core xvfb xauth imagemagick
  # Debian packages and their checks (devscripts for hardening-check)
  dpkg-dev debhelper lintian devscripts appstream desktop-file-utils bash-completion
  # the Windows cross-build (libusb and GoogleTest are built from Debian's sources) and wine
  g++-mingw-w64-x86-64-posix mingw-w64-x86-64-dev binutils-mingw-w64-x86-64 googletest wine wine64
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

echo "Installing: ${missing[*]}"
sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then
  sudo_cmd=(sudo)
fi
export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get update -qq
"${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
