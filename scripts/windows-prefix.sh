#!/usr/bin/env bash
# Builds what the Windows cross-build needs and Debian ships no mingw-w64 build of: libusb, from
# Debian's own source package, and GoogleTest, from /usr/src/googletest. Both go into BUILD_DIR/prefix,
# once: a stamp there names what was built, and a run that finds it builds nothing (it only copies
# the header-only libraries again).
# Usage: scripts/windows-prefix.sh BUILD_DIR
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
[ $# -eq 1 ] || { echo "usage: $0 BUILD_DIR" >&2; exit 2; }
mkdir -p "$1"
build=$(cd "$1" && pwd)
prefix=$build/prefix
stamp=$prefix/.built
toolchain=$root/cmake/mingw-w64-x86_64.cmake
jobs=${FERROW_JOBS:-$(nproc)}
# What the prefix holds; another recipe here builds it anew.
recipe="libusb-1.0 from Debian source with its licence, GoogleTest from /usr/src/googletest, recipe 2"

# Header-only libraries work for Windows as Debian ships them: their headers and CMake package
# files are copied into the prefix (the toolchain file lets no host header in), every run, so
# that they follow the host's packages.
header_only() {
  mkdir -p "$prefix/include" "$prefix/share/cmake"
  rm -rf "$prefix/include/CLI" "$prefix/share/cmake/CLI11"
  cp -r /usr/include/CLI "$prefix/include/CLI"
  cp -r /usr/share/cmake/CLI11 "$prefix/share/cmake/CLI11"
}

# Header-only libraries work for Windows as Debian ships them: their headers and CMake package
# files are copied into the prefix (the toolchain file lets no host header in), every run, so
# that they follow the host's packages.
header_only() {
  mkdir -p "$prefix/include" "$prefix/share/cmake"
  rm -rf "$prefix/include/CLI" "$prefix/share/cmake/CLI11"
  cp -r /usr/include/CLI "$prefix/include/CLI"
  cp -r /usr/share/cmake/CLI11 "$prefix/share/cmake/CLI11"
  rm -rf "$prefix/include/asio" "$prefix/include/asio.hpp"
  cp -r /usr/include/asio /usr/include/asio.hpp "$prefix/include/"
}

if [ -f "$stamp" ] && [ "$(cat "$stamp")" = "$recipe" ]; then
  header_only
  exit 0
fi

sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then
  sudo_cmd=(sudo)
fi

# apt-get source needs deb-src entries. They are added to the machine's own sources, beside the
# deb entries already there, so the sources come from the same archive as the packages.
add_deb_src() {
  local added=0 file
  for file in /etc/apt/sources.list.d/*.sources; do
    [ -f "$file" ] || continue
    if grep -Eq '^Types:.*\bdeb\b' "$file" && grep -E '^Types:' "$file" | grep -vq 'deb-src'; then
      "${sudo_cmd[@]}" sed -i -E '/^Types:/{/deb-src/!s/\bdeb\b/deb deb-src/}' "$file"
      added=1
    fi
  done
  for file in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
    [ -f "$file" ] || continue
    local line
    while IFS= read -r line; do
      if ! grep -Fxq "deb-src${line#deb}" "$file"; then
        echo "deb-src${line#deb}" | "${sudo_cmd[@]}" tee -a "$file" > /dev/null
        added=1
      fi
    done < <(grep -E '^deb\s' "$file" || true)
  done
  [ "$added" = 1 ]
}

if ! apt-cache showsrc libusb-1.0 > /dev/null 2>&1; then
  if add_deb_src; then
    echo "Added deb-src to the apt sources; updating the package lists"
    "${sudo_cmd[@]}" apt-get update -qq
  fi
fi

rm -rf "$prefix" "$build/prefix-src"
mkdir -p "$build/prefix-src"
cd "$build/prefix-src"

echo "== libusb for Windows, from Debian's source package"
apt-get source -qq libusb-1.0 > apt-source.log 2>&1 || { cat apt-source.log; exit 1; }
source_dir=$(find . -maxdepth 1 -type d -name 'libusb-1.0-*' | head -n 1)
[ -n "$source_dir" ] || { echo "apt-get source gave no libusb-1.0-* folder" >&2; exit 1; }
echo "   ${source_dir#./}"
mkdir -p libusb-build
(
  cd libusb-build
  "../$source_dir/configure" -q --host=x86_64-w64-mingw32 --prefix="$prefix" --disable-static --enable-shared \
    CC=x86_64-w64-mingw32-gcc-posix LDFLAGS=-static-libgcc
  make -s -j "$jobs"
  make -s install
) > libusb-build.log 2>&1 || { tail -n 40 libusb-build.log; exit 1; }
# The Windows package ships libusb-1.0.dll, and with it its licence (LGPL 2.1) and authors.
mkdir -p "$prefix/share/licenses/libusb-1.0"
cp "$source_dir/COPYING" "$source_dir/AUTHORS" "$prefix/share/licenses/libusb-1.0/"

echo "== GoogleTest for Windows"
cmake -S /usr/src/googletest -B gtest-build -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
  -DFERROW_WINDOWS_PREFIX="$prefix" -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" \
  -Dgtest_disable_pthreads=ON > gtest-build.log 2>&1 &&
  cmake --build gtest-build -j "$jobs" >> gtest-build.log 2>&1 &&
  cmake --install gtest-build >> gtest-build.log 2>&1 || { tail -n 40 gtest-build.log; exit 1; }

header_only
echo "$recipe" > "$stamp"
echo "Windows prefix ready: $prefix"
