#!/usr/bin/env bash
# Installs the Debian packages that building, testing, benchmarking,
# packaging and looking at the window need. Does nothing when all of them
# are present.
set -euo pipefail

packages=(
  build-essential cmake pkg-config git
  qt6-base-dev libgl-dev
  libhidapi-dev libudev-dev
  libfuse3-dev fuse3
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  clang libclang-rt-14-dev clang-format
  xvfb xauth x11-apps imagemagick
  fonts-wine fonts-dejavu-core
  dpkg-dev fakeroot lintian appstream desktop-file-utils
  # The Windows cross build: the compilers, the source packages of Qt
  # and Google Benchmark unpacked by dpkg-source, and wine for its tests.
  ninja-build dpkg-dev mingw-w64 g++-mingw-w64-x86-64-posix wine wine64
  # The Windows installer (wixl builds it, msitools' msibuild and msiinfo
  # finish and read it), Authenticode signing and the throwaway
  # certificate of its test.
  wixl msitools osslsigncode openssl
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing: ${missing[*]}"
sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
