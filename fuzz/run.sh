#!/usr/bin/env bash
# Bounded fuzz run of the core: fuzz/run.sh [SECONDS] (default 60).
# Configures and builds the clang build in build/fuzz when needed, runs the
# fuzzer for about SECONDS seconds on build/fuzz/corpus (seeded from
# fuzz/corpus), prints the executions run and exits non-zero when it found
# a crash; the crashing input is then in build/fuzz/artifacts/.
set -euo pipefail
seconds=${1:-60}
root=$(cd "$(dirname "$0")/.." && pwd)
build=$root/build/fuzz

if ! command -v clang++ >/dev/null; then
  echo "fuzz/run.sh: clang++ not found" >&2
  exit 2
fi

mkdir -p "$build"
if [ ! -f "$build/CMakeCache.txt" ]; then
  if ! (cd "$root" && cmake --preset fuzz) >"$build/configure.log" 2>&1; then
    cat "$build/configure.log" >&2
    exit 1
  fi
fi
if ! (cd "$root" && cmake --build --preset fuzz -j "$(nproc)") >"$build/build.log" 2>&1; then
  cat "$build/build.log" >&2
  exit 1
fi

mkdir -p "$build/corpus" "$build/artifacts"
log=$build/fuzz.log
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
status=0
"$build/fuzz/fuzz_core" -max_total_time="$seconds" -timeout=60 -max_len=256 -len_control=0 \
  -print_final_stats=1 \
  -artifact_prefix="$build/artifacts/" "$build/corpus" "$root/fuzz/corpus" >"$log" 2>&1 ||
  status=$?

executions=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n1)
echo "fuzz_core: ${executions:-?} executions in about ${seconds} s; log in $log"
if [ "$status" -ne 0 ]; then
  echo "fuzz_core found a crash (exit $status):" >&2
  grep -E 'broken rule|ERROR: |SUMMARY|Test unit written' "$log" >&2 || tail -n 40 "$log" >&2
  exit "$status"
fi
echo "fuzz_core: nothing found"
