#!/usr/bin/env bash
# The command line's update of 4 devices against one under wine, through
# wine's HID stack: wine_hid_host serves 1 and then 4 devices (1 ms a
# transfer) and bench_wine_cli_devices.exe times `update --all --json` over
# them once it lists them all. Needs the plain build's wine_hid_host and the
# cross build's programs (scripts/test-windows.sh makes both).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
host=$root/build/plain/tests/wine_hid/wine_hid_host
wine_run=$root/build/mingw-cross/wine-run.sh
bench=$root/build/mingw-cross/tests/cli/bench_wine_cli_devices.exe
cmake --build --preset plain --target wine_hid_host >/dev/null
cmake --build --preset mingw-cross --target bench_wine_cli_devices >/dev/null
export QT_QPA_PLATFORM=offscreen
declare -A seconds
for devices in 1 4; do
  seconds[$devices]=$(xvfb-run -a -s "-screen 0 1024x768x24" "$host" \
    --prefix="$root/build/mingw-cross/wine-hid-prefix" --latency-us=1000 \
    --extra-devices=$((devices - 1)) "$wine_run" "$bench" "$devices" | tail -1 | tr -d '\r')
  echo "| $devices device(s) under wine, 1 ms a transfer | ${seconds[$devices]} s |"
done
awk -v four="${seconds[4]}" -v one="${seconds[1]}" 'BEGIN { printf "| ratio 4 devices / 1 | %.3f |\n", four / one }'
