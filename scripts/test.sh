#!/usr/bin/env bash
# Builds and runs every test: a plain build, then one under AddressSanitizer
# and UndefinedBehaviorSanitizer, then the Debian packages and their checks,
# then the Windows cross build with its tests under wine
# (scripts/test-windows.sh), then the releases (twice unsigned and
# compared, signed, the demo's: tests/packaging/check_release.sh), then a
# bounded fuzz run where clang exists.
# ZK_JOBS limits the parallelism (default: the number of cores).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

scripts/setup.sh

jobs=${ZK_JOBS:-$(nproc)}
export ZK_JOBS=$jobs

# On a new machine the Windows part's Qt takes longest to build. It builds at
# the lowest priority beside the Linux suites, filling the time they leave
# the processors idle; the Windows part waits for it (scripts/mingw-deps.sh
# holds a lock) and, if it failed, builds on from where it stopped and shows
# the error. Its own session (so that it can be ended whole) is also its own
# scheduling group where the kernel groups by session, and there nice alone
# would leave it an equal share: the group's own nice value lowers it too.
mkdir -p build
setsid bash -c '{ echo 19 >/proc/self/autogroup; } 2>/dev/null || true
                exec nice -n 19 scripts/mingw-deps.sh' >build/mingw-deps.log 2>&1 &
deps=$!
trap 'kill -- -$deps 2>/dev/null || true' EXIT
export QT_QPA_PLATFORM=offscreen
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

run_suite() {  # preset (CMakePresets.json)
  cmake --preset "$1" >/dev/null
  cmake --build --preset "$1" -j "$jobs"
  ctest --preset "$1" -j "$jobs"
}

echo "== plain build"
run_suite plain
echo "== AddressSanitizer + UndefinedBehaviorSanitizer"
run_suite sanitizers
echo "== Debian packages"
tests/packaging/check_packages.sh "$jobs"
echo "== Windows: MinGW-w64 cross build, tests under wine"
scripts/test-windows.sh
echo "== Releases: scripts/release.sh twice unsigned and compared, signed, the demo's"
tests/packaging/check_release.sh "$jobs"

if command -v clang++ >/dev/null; then
  echo "== fuzzing (bounded)"
  fuzz/run.sh "${ZK_FUZZ_SECONDS:-60}"
fi
