#!/usr/bin/env bash
# Builds the benchmarks (Release) and prints their figures:
#  - host cost of one verified block exchange and of one whole update
#    against the simulated device with no latency, with heap allocations
#    per block (Google Benchmark);
#  - one whole update in the real event loop with 1 ms per feature-report
#    transfer against its floor, the longest stall of the event loop and
#    the CPU time of idle polling (bench_update_loop, offscreen): first
#    with transfers that take exactly 1 ms, then with the simulated
#    device's own plain sleep of 1 ms, which oversleeps.
# ZK_BENCH_IDLE_SECONDS sets the span of idle polling measured (60 by
# default, so the per-minute figure is measured, not scaled).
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
