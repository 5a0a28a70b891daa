#!/usr/bin/env bash
# Bounded fuzz runs: fuzz/run.sh [SECONDS] (default 60).
# Configures and builds the clang build in build/fuzz when needed, then runs
# the fuzz targets side by side for about SECONDS seconds each:
# - fuzz_core on build/fuzz/corpus, seeded from fuzz/corpus;
# - fuzz_descriptor on build/fuzz/descriptor-corpus, seeded with the
#   descriptors of the parser's tests (written by descriptor_seeds);
# - fuzz_record and fuzz_replay on build/fuzz/record-corpus and
#   build/fuzz/replay-corpus, seeded from fuzz/record-corpus (the kept
#   records' first kilobytes and broken records);
# - fuzz_capture on build/fuzz/capture-corpus, seeded with the short kept
#   records' first events exported as captures of each link type.
# Prints the executions each ran and exits non-zero when one found a crash;
# the crashing input is then in build/fuzz/artifacts/.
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

mkdir -p "$build/corpus" "$build/artifacts" "$build/descriptor-corpus" "$build/descriptor-seeds" \
  "$build/record-corpus" "$build/replay-corpus"
"$build/fuzz/descriptor_seeds" "$build/descriptor-seeds"
mkdir -p "$build/capture-corpus" "$build/capture-seeds"
for record in busy failed-reads corrupt-echoes input-report; do
  head -n 40 "$root/tests/records/$record.rec" >"$build/capture-seeds/$record.rec"
  for link in usbpcap usbmon usbmon-mmapped; do
    for format in pcapng pcap; do
      "$build/tools/capture/zk19-capture" export "$build/capture-seeds/$record.rec" \
        "$build/capture-seeds/$record-$link.$format" --link=$link --format=$format >/dev/null
    done
  done
  rm "$build/capture-seeds/$record.rec"
done
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

# name, options and corpus folders...; log in $build/name.log
start() {
  local name=$1
  shift
  "$build/fuzz/$name" -max_total_time="$seconds" -timeout=60 -print_final_stats=1 -artifact_prefix="$build/artifacts/$name-" "$@" >"$build/$name.log" 2>&1
}

# name, exit status: reports one run
report() {
  local name=$1 status=$2 log=$build/$1.log executions
  executions=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n1)
  echo "$name: ${executions:-?} executions in about ${seconds} s; log in $log"
  if [ "$status" -ne 0 ]; then
    echo "$name found a crash (exit $status):" >&2
    grep -E 'broken rule|differ in|ERROR: |SUMMARY|Test unit written' "$log" >&2 || tail -n 40 "$log" >&2
    return 1
  fi
  echo "$name: nothing found"
}

start fuzz_core -max_len=256 -len_control=0 "$build/corpus" "$root/fuzz/corpus" &
core=$!
# The kernel hands out descriptors of up to 4096 bytes.
start fuzz_descriptor -max_len=4096 "$build/descriptor-corpus" "$build/descriptor-seeds" &
descriptor=$!
# Longer than a record's longest line, so that the bound is met.
start fuzz_record -max_len=12000 "$build/record-corpus" "$root/fuzz/record-corpus" &
record=$!
start fuzz_replay -max_len=8192 "$build/replay-corpus" "$root/fuzz/record-corpus" &
replay=$!
start fuzz_capture -max_len=16384 "$build/capture-corpus" "$build/capture-seeds" &
capture=$!

core_status=0
descriptor_status=0
record_status=0
replay_status=0
capture_status=0
wait "$core" || core_status=$?
wait "$descriptor" || descriptor_status=$?
wait "$record" || record_status=$?
wait "$replay" || replay_status=$?
wait "$capture" || capture_status=$?
failed=0
report fuzz_core "$core_status" || failed=1
report fuzz_descriptor "$descriptor_status" || failed=1
report fuzz_record "$record_status" || failed=1
report fuzz_replay "$replay_status" || failed=1
report fuzz_capture "$capture_status" || failed=1
exit "$failed"
