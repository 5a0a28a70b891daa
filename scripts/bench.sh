#!/usr/bin/env bash
# Builds the benchmarks (Release) and prints their figures:
#  - host cost of one verified block exchange and of one whole update
#    against the simulated device with no latency, with heap allocations
#    per block (Google Benchmark);
#  - one whole update in the real event loop with 1 ms per feature-report
#    transfer against its floor, the longest stall of the event loop and
#    the CPU time of idle polling (bench_update_loop, offscreen): first
#    with transfers that take exactly 1 ms, then with the simulated
#    device's own plain sleep of 1 ms, which oversleeps; then again with
#    exact transfers and every one recorded, as --record does.
# ZK_BENCH_IDLE_SECONDS sets the span of idle polling measured (60 by
# default, so the per-minute figure is measured, not scaled). Then the same
# for the Windows build under wine (ZK_BENCH_WINDOWS=0 leaves it out).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

scripts/setup.sh
dir="$root/build/bench"
cmake --preset bench >/dev/null
cmake --build --preset bench -j "$(nproc)" --target bench_exchange bench_update bench_update_loop

echo "== host cost, no latency"
"$dir/bench/bench_exchange" --benchmark_counters_tabular=true
"$dir/bench/bench_update" --benchmark_counters_tabular=true

export QT_QPA_PLATFORM=offscreen
echo
echo "== the event loop, transfers of exactly 1 ms"
"$dir/bench/bench_update_loop" --latency-us=1000 --idle-seconds="${ZK_BENCH_IDLE_SECONDS:-60}"
echo
echo "== the event loop, the simulated device's plain sleep of 1 ms"
"$dir/bench/bench_update_loop" --latency-us=1000 --sleep-latency --idle-seconds=0
echo
echo "== the event loop, transfers of exactly 1 ms, every one recorded (--record)"
record=$(mktemp)
"$dir/bench/bench_update_loop" --latency-us=1000 --idle-seconds=0 --record="$record"
echo "| the record of both updates | $(du -k "$record" | cut -f1) KiB |"
rm -f "$record"

# The command line: 4 devices at once against one, through FUSE hidraw
# nodes (built in the plain build, beside the command line's test build).
echo
echo "== the command line, 4 devices against one, 1 ms a transfer"
cmake --preset plain >/dev/null
cmake --build --preset plain -j "$(nproc)" --target bench_cli_devices
"$root/build/plain/tests/cli/bench_cli_devices" --devices=4 --runs=3 --latency-us=1000

# The same figures of the Windows build under wine (scripts/test-windows.sh
# makes the cross build; here only the benchmarks are built).
if [ "${ZK_BENCH_WINDOWS:-1}" != 0 ]; then
  ZK_MINGW_PREFIX=$(scripts/mingw-deps.sh)
  export ZK_MINGW_PREFIX
  cmake --preset mingw-cross >/dev/null
  cmake --build --preset mingw-cross -j "$(nproc)" --target bench_exchange bench_update bench_update_loop
  wine_run="$root/build/mingw-cross/wine-run.sh"
  wbench="$root/build/mingw-cross/bench"
  trap '"$wine_run" --stop' EXIT
  echo
  echo "== Windows build under wine: host cost, no latency"
  "$wine_run" "$wbench/bench_exchange.exe" --benchmark_counters_tabular=true
  "$wine_run" "$wbench/bench_update.exe" --benchmark_counters_tabular=true
  echo
  echo "== Windows build under wine: the event loop, transfers of exactly 1 ms"
  "$wine_run" "$wbench/bench_update_loop.exe" --latency-us=1000 \
    --idle-seconds="${ZK_BENCH_IDLE_SECONDS:-60}"
  echo
  echo "== Windows build under wine: the event loop, the simulated device's plain sleep of 1 ms"
  "$wine_run" "$wbench/bench_update_loop.exe" --latency-us=1000 --sleep-latency --idle-seconds=0
fi

# The command line's 4 devices against one under wine.
if [ "${ZK_BENCH_WINDOWS:-1}" != 0 ]; then
  echo
  echo "== the command line under wine, 4 devices against one, 1 ms a transfer"
  scripts/bench-cli-wine.sh
fi

# The update through the real HID stacks of both builds, side by side.
if [ "${ZK_BENCH_WINDOWS:-1}" != 0 ]; then
  echo
  echo "== the update through the systems' own HID stacks"
  scripts/bench-hid-stacks.sh
fi
