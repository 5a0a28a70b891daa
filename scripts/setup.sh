#!/usr/bin/env bash
# Installs the Debian packages a task needs, only those missing:
#   scripts/setup.sh demo   what building and showing the demo needs
#                           (scripts/run.sh)
#   scripts/setup.sh        everything: building, testing, benchmarking,
#                           packaging, the Windows cross build and its tests
#                           under wine, looking at the window
# Does nothing when all of them are present.
set -euo pipefail

# The demo: the compiler and CMake, Qt's widgets with their X11 platform
# plugin (qt6-base-dev brings qt6-qpa-plugins and the OpenGL headers Qt's
# CMake files look for), the headers of the Linux HID back end the
# configure step always builds, and the window's Tahoma faces with their
# stand-in.
demo=(
  build-essential cmake pkg-config
  qt6-base-dev
  libhidapi-dev libudev-dev
  fonts-wine fonts-dejavu-core
)

rest=(
  git libgl-dev
  libfuse3-dev fuse3
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  clang libclang-rt-14-dev clang-format
  xvfb xauth x11-apps x11-xserver-utils imagemagick
  # The window as a screen reader meets it: the accessibility bus and its
  # Python clients, on a session bus of the tests' own.
  dbus dbus-bin at-spi2-core python3-pyatspi python3-dbus x11-utils
  dpkg-dev fakeroot lintian appstream desktop-file-utils
  # The Windows cross build: the compilers, the source packages of Qt
  # and Google Benchmark unpacked by dpkg-source, and wine for its tests.
  ninja-build mingw-w64 g++-mingw-w64-x86-64-posix wine wine64
  # The Windows installer (wixl builds it, msitools' msibuild and msiinfo
  # finish and read it), Authenticode signing and the throwaway
  # certificate of its test.
  wixl msitools osslsigncode openssl
  # Wireshark's dissector and mergecap, which read the USB captures that
  # zk19-capture exports.
  tshark
  # The releases (scripts/release.sh): the MSI made on a stopped clock;
  # their test compares two with diffoscope, unpacks the ZIP, serves
  # timestamps (python3) and checks the winget manifest by its schema.
  faketime diffoscope-minimal unzip python3 python3-jsonschema python3-yaml
)

case "${1:-all}" in
  demo) packages=("${demo[@]}") ;;
  all) packages=("${demo[@]}" "${rest[@]}") ;;
  *) echo "usage: scripts/setup.sh [demo]" >&2; exit 2 ;;
esac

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
