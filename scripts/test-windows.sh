#!/usr/bin/env bash
# The Windows part of the test command: the cross build with MinGW-w64 on
# its own Qt (built once into a cache folder by scripts/mingw-deps.sh), its
# tests under wine, the deployment folder, its ZIP and MSI with the licence
# and notices in them, the demo started from the unpacked ZIP on a virtual
# display, and the MSI installed, upgraded and uninstalled under wine, with
# signing checked.
# The build is the mingw-cross preset of CMakePresets.json, in
# build/mingw-cross. ZK_JOBS limits the parallelism (default: the number of
# cores).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
dir=$root/build/mingw-cross
jobs=${ZK_JOBS:-$(nproc)}

started=$SECONDS
ZK_MINGW_PREFIX=$(scripts/mingw-deps.sh)
export ZK_MINGW_PREFIX
echo "-- Qt, GoogleTest and Benchmark for MinGW: $ZK_MINGW_PREFIX ($((SECONDS - started)) s)"

# The WineHid tests' fixture, which serves the simulated device behind
# wine's own HID stack, is a Linux program: from the plain build.
cmake --preset plain >/dev/null
cmake --build --preset plain -j "$jobs" --target wine_hid_host
cmake --preset mingw-cross -DZK_WINE_HID_HOST="$root/build/plain/tests/wine_hid/wine_hid_host" >/dev/null
cmake --build --preset mingw-cross -j "$jobs"

wine_run="$dir/wine-run.sh"
trap '"$wine_run" --stop' EXIT

# The start-up tests run on Qt's Windows platform, which under wine needs
# an X display; the others draw offscreen. One wineserver serves the whole
# run, started on that display with the prefix made before the tests start
# side by side.
export QT_QPA_PLATFORM=offscreen ZK_WINE_RUN="$wine_run" ZK_JOBS="$jobs"
xvfb-run -a -s "-screen 0 1024x768x24" bash -c '
  set -euo pipefail
  "$ZK_WINE_RUN" --server
  "$ZK_WINE_RUN" cmd /c exit >/dev/null 2>&1 || true
  status=0
  ctest --preset mingw-cross -j "$ZK_JOBS" || status=$?
  "$ZK_WINE_RUN" --stop  # its processes belong to this display
  exit $status
'

# The folder a user unpacks: made by CPack from the install rules.
rm -f "$dir"/zk19-updater*-win64.zip "$dir"/zk19-updater*-win64.msi
(cd "$dir" && cpack -G ZIP >/dev/null)
zip=$(ls "$dir"/zk19-updater*-win64.zip)
echo "-- $(basename "$zip"): $(du -k "$zip" | cut -f1) KiB"
unpacked="$dir/unpacked"
rm -rf "$unpacked" && mkdir -p "$unpacked"
(cd "$unpacked" && cmake -E tar xf "$zip")
for folder in "$unpacked"/*/; do
  tests/packaging/check_windows_notices.sh "${folder%/}"
done
# The sizes docs/building.md gives, within a tenth of this ZIP's.
sizes=$(grep -oE 'about [0-9.]+ MB zipped, [0-9.]+ MB' docs/building.md | grep -oE '[0-9.]+' | tr '\n' ' ' || true)
read -r doc_zipped doc_unpacked <<<"$sizes"
awk -v doc="$doc_zipped $doc_unpacked" -v made="$(stat -c %s "$zip") $(du -sb "$unpacked" | cut -f1)" 'BEGIN {
  split(doc, d, " "); split(made, m, " ")
  for (i = 1; i <= 2; ++i) {
    if (d[i] == "" || (d[i] * 1e6 - m[i]) ^ 2 > (m[i] / 10) ^ 2) {
      printf "docs/building.md says %s MB zipped, %s MB unpacked; the ZIP is %.1f MB, %.1f MB unpacked\n",
             d[1], d[2], m[1] / 1e6, m[2] / 1e6 > "/dev/stderr"
      exit 1
    }
  }
}'

# With only what the folder holds on wine's PATH, each program must start,
# show its window (through Qt's Windows platform plugin) and keep running.
export ZK_WINE_RUN="$wine_run" ZK_WAIT_WINDOW="$root/scripts/wait-for-window.sh"
for program in "$unpacked"/*/zk19-updater*.exe; do
  # The command line beside the window has no window.
  case $program in *-cli.exe) continue ;; esac
  ZK_PROGRAM="$program" env -u QT_QPA_PLATFORM -u WAYLAND_DISPLAY ZK_WINEPATH= \
    xvfb-run -a -s "-screen 0 1024x768x24" bash -c '
    set -euo pipefail
    "$ZK_WINE_RUN" "$ZK_PROGRAM" & program=$!
    shown=""
    "$ZK_WAIT_WINDOW" --pid $program "ЗК19" >/dev/null && shown=yes
    kill $program 2>/dev/null || true
    "$ZK_WINE_RUN" --stop
    [ -n "$shown" ] || { echo "no window of the unpacked $(basename "$ZK_PROGRAM")" >&2; exit 1; }
    echo "-- the unpacked $(basename "$ZK_PROGRAM") shows its window under wine"
  '
done
# The MSI made beside the ZIP: install, upgrade, uninstall; signing.
tests/packaging/check_windows_installer.sh "$dir"
echo "-- Windows part: $((SECONDS - started)) s"
