#!/usr/bin/env bash
# The fault sweep in full: every transfer of an update times every kind of
# fault (tests/core/test_fault_sweep.cpp), on both test images and both
# block checksum rules of the simulated device, every point of each (the
# test command sweeps the carried image on the device's own rule in full,
# the other combinations at a stride).
#
#   scripts/fault-sweep.sh [IMAGE RULE]...
#
# IMAGE is carried or erased-blocks, RULE read-back or received; without
# arguments all four combinations. Builds test_fault_sweep in the plain
# build, runs its shards side by side (ZK_JOBS of them, default: the number
# of cores), shows a progress line, and prints a table of the points and of
# how the update with the fault ended, by kind and by stage. Exits non-zero
# when a point broke a rule; its story is in build/fault-sweep/<...>.log.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
jobs=${ZK_JOBS:-$(nproc)}
out=$root/build/fault-sweep

if [ $# -eq 0 ]; then
  set -- carried read-back erased-blocks read-back carried received erased-blocks received
fi
if [ $(($# % 2)) -ne 0 ]; then
  echo "usage: scripts/fault-sweep.sh [IMAGE RULE]..." >&2
  exit 2
fi

cmake --preset plain >/dev/null
cmake --build --preset plain -j "$jobs" --target test_fault_sweep >/dev/null
sweep=$root/build/plain/tests/core/test_fault_sweep
mapfile -t shards < <("$sweep" --gtest_list_tests | awk '/^[^ ]/ {suite=$1} /^  / {print suite $1}')

rm -rf "$out"
mkdir -p "$out"

# The sum of "run all" over the progress files of the running combination.
progress() {
  cat "$1"/*.done 2>/dev/null | awk '{run += $1; all += $2} END {printf "%d %d\n", run, all}'
}

failed=0
summary=()
while [ $# -gt 0 ]; do
  image=$1 rule=$2
  shift 2
  dir=$out/$image-$rule
  mkdir -p "$dir"
  started=$(date +%s)
  # Up to $jobs shards at once; each writes its progress and tally to $dir.
  printf '%s\n' "${shards[@]}" |
    ZK_SWEEP=$image:$rule:1:0 ZK_SWEEP_REPORT=$dir/ \
      xargs -P "$jobs" -I{} sh -c \
      'name=$(echo "$1" | tr -c "[:alnum:]\n" _); "$2" --gtest_filter="$1" >"$3/$name.log" 2>&1 || echo "$1" >>"$3/failed"' \
      _ {} "$sweep" "$dir" &
  runner=$!
  while kill -0 "$runner" 2>/dev/null; do
    read -r run all < <(progress "$dir")
    printf '\r%s, %s: %d of %d points, %d s ' "$image" "$rule" "$run" "$all" $(($(date +%s) - started))
    sleep 2
  done
  wait "$runner" || true
  seconds=$(($(date +%s) - started))
  read -r run all < <(progress "$dir")
  printf '\r%s, %s: %d of %d points in %d s\n' "$image" "$rule" "$run" "$all" "$seconds"
  summary+=("| $image | $rule | $run | $seconds s |")
  if [ -s "$dir/failed" ]; then
    failed=1
    echo "broken rules in:" >&2
    sed 's/^/  /' "$dir/failed" >&2
  fi
done

echo
echo "| image | checksum rule | points | time ($jobs processes) |"
echo "|---|---|---:|---:|"
printf '%s\n' "${summary[@]}"
echo
# Every run of every combination, by kind and stage; the update's outcome:
# succeeded, failed ("Сбой прошивки"), refused (its preparation stopped
# with "Сбой очистки" or "Биты записи не установлены") or stopped (the
# device gone or forgotten, or the marking before the erase unconfirmed).
cat "$out"/*/*.tally | awk '
  {
    key = $1 SUBSEP $2
    if (!(key in seen)) { seen[key] = 1; keys[++n] = key }
    count[key, $3] += $4
    points[key] += $4
  }
  END {
    split("preparation streaming completion", order, " ")
    print "| kind | stage | points | succeeded | failed | refused | stopped |"
    print "|---|---|---:|---:|---:|---:|---:|"
    # Kinds in the order they first appear, stages in the order of an update.
    for (i = 1; i <= n; ++i) {
      split(keys[i], part, SUBSEP)
      if (part[1] in done) continue
      done[part[1]] = 1
      for (s = 1; s <= 3; ++s) {
        key = part[1] SUBSEP order[s]
        if (!(key in seen)) continue
        printf "| %s | %s | %d | %d | %d | %d | %d |\n", part[1], order[s], points[key],
               count[key, "succeeded"], count[key, "failed"], count[key, "refused"],
               count[key, "stopped"]
        total += points[key]
      }
    }
    printf "| all | | %d | | | | |\n", total
  }'
exit "$failed"
