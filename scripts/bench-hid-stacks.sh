#!/usr/bin/env bash
# One whole update through each system's real HID stack, side by side in
# one run, with the simulated device behind the same FUSE hidraw node and
# the same latency (tests/wine_hid/wine_hid_host serves it): the Linux
# build through hidapi and the kernel's hidraw path, the Windows build
# under wine through hid.dll, hidclass and winebus. Each against its floor
# (bench/bench_update_system.cpp). Called by scripts/bench.sh;
# ZK_BENCH_LATENCY_US sets the device's latency (1000 by default).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
jobs=${ZK_JOBS:-$(nproc)}
latency=${ZK_BENCH_LATENCY_US:-1000}

cmake --preset plain >/dev/null
cmake --build --preset plain -j "$jobs" --target wine_hid_host
cmake --preset bench >/dev/null
cmake --build --preset bench -j "$jobs" --target bench_update_system
ZK_MINGW_PREFIX=$(scripts/mingw-deps.sh)
export ZK_MINGW_PREFIX
cmake --preset mingw-cross >/dev/null
cmake --build --preset mingw-cross -j "$jobs" --target bench_update_system

host="$root/build/plain/tests/wine_hid/wine_hid_host"
wine_run="$root/build/mingw-cross/wine-run.sh"
echo "| stack, device latency $latency us | update | floor | ratio | beyond the floor a transfer |"
echo "|---|---|---|---|---|"
QT_QPA_PLATFORM=offscreen "$host" --native --latency-us="$latency" \
  "$root/build/bench/bench/bench_update_system" --latency-us="$latency" \
  --label="Linux: hidapi, hidraw, FUSE node"
xvfb-run -a "$host" --prefix="$root/build/mingw-cross/wine-hid-prefix" --latency-us="$latency" \
  "$wine_run" "$root/build/mingw-cross/bench/bench_update_system.exe" --latency-us="$latency" \
  --label="Windows build under wine: hid.dll, hidclass, winebus, hidraw, FUSE node"
