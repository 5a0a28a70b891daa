#!/usr/bin/env bash
# The fault sweep in full (tests/rig/test_fault_sweep.cpp): every transfer
# of an update times every kind of fault, on both test images and both
# block checksum rules of the simulated device, every point of each; and
# every kind (those that lose a whole exchange, drop or delay one command
# or reset the device included) over each variant of the device, with the
# variants' no-fault runs. The test command sweeps the same at strides.
#
#   scripts/fault-sweep.sh [COMBINATION]...
#
# COMBINATION is IMAGE:RULE (the single-transfer kinds on the plain device)
# or IMAGE:RULE:VARIANT (every kind on that device variant); IMAGE is
# carried or erased-blocks, RULE read-back or received, VARIANT one of
# those the sweep names (plain, cleared-buffer, slow, slow-dropping,
# slow-deferring, eeprom-unstored, changing-identity). Without arguments:
# the four IMAGE:RULE combinations, then every variant on each of them
# (some 6 CPU-hours; pick combinations for less). Builds test_fault_sweep in
# the plain build, runs its tests side by side (ZK_JOBS of them, default:
# the number of cores; ZK_STRIDE=n: every n-th point only, for a quick
# look), shows a progress line, and prints tables of the
# points and of how the update with the fault ended. Exits non-zero when a
# point broke a rule; its story is in build/fault-sweep/<...>.log (and
# ZK_SWEEP_AT=<transfer> ZK_SWEEP_TRACE=1 replays one point with its log).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
jobs=${ZK_JOBS:-$(nproc)}
stride=${ZK_STRIDE:-1}  # every n-th point only: a quick look
out=$root/build/fault-sweep
variants="plain cleared-buffer slow slow-dropping slow-deferring eeprom-unstored changing-identity"
combinations="carried:read-back erased-blocks:read-back carried:received erased-blocks:received"

if [ $# -eq 0 ]; then
  set -- $combinations
  for v in $variants; do
    for c in $combinations; do set -- "$@" "$c:$v"; done
  done
fi
for arg in "$@"; do
  case $arg in
    *:*:* | *:*) ;;
    *)
      echo "usage: scripts/fault-sweep.sh [IMAGE:RULE[:VARIANT]]..." >&2
      exit 2
      ;;
  esac
done

cmake --preset plain >/dev/null
cmake --build --preset plain -j "$jobs" --target test_fault_sweep >/dev/null
sweep=$root/build/plain/tests/rig/test_fault_sweep
tests_of() {  # the full names of a gtest filter's tests, one a line
  "$sweep" --gtest_list_tests --gtest_filter="$1" | awk '/^[^ ]/ {suite=$1} /^  / {print suite $1}'
}
mapfile -t points < <(tests_of 'Points/*')
mapfile -t kinds < <(tests_of 'Variants/VariantSweep.*')

rm -rf "$out"
mkdir -p "$out"

# The sum of "run all" over the progress files of the running combination.
progress() {
  cat "$1"/*.done 2>/dev/null | awk '{run += $1; all += $2} END {printf "%d %d\n", run, all}'
}

failed=0
summary=()
# Every variant with no fault, once: it is updated at the first try, or it
# keeps its firmware.
if "$sweep" --gtest_filter='Variants/VariantAlone.*' >"$out/variants-alone.log" 2>&1; then
  echo "each variant alone: as it should"
else
  failed=1
  echo "each variant alone: broken, see $out/variants-alone.log" >&2
  grep '^\[  FAILED  \].*,' "$out/variants-alone.log" | sed 's/^/  /' >&2 || true
fi
for combination in "$@"; do
  IFS=: read -r image rule variant <<<"$combination"
  if [ -n "$variant" ]; then
    dir=$out/$image-$rule@$variant
    shards=("${kinds[@]}")
  else
    dir=$out/$image-$rule
    shards=("${points[@]}")
  fi
  mkdir -p "$dir"
  started=$(date +%s)
  # Up to $jobs tests at once; each writes its progress and tally to $dir.
  printf '%s\n' "${shards[@]}" |
    ZK_SWEEP=$image:$rule:$stride:0${variant:+:$variant} ZK_SWEEP_REPORT=$dir/ \
      xargs -P "$jobs" -I{} sh -c \
      'name=$(echo "$1" | tr -c "[:alnum:]\n" _); "$2" --gtest_filter="$1" >"$3/$name.log" 2>&1 || echo "$1" >>"$3/failed"' \
      _ {} "$sweep" "$dir" &
  runner=$!
  while kill -0 "$runner" 2>/dev/null; do
    read -r run all < <(progress "$dir")
    printf '\r%s: %d of %d points, %d s ' "$combination" "$run" "$all" $(($(date +%s) - started))
    sleep 2
  done
  wait "$runner" || true
  seconds=$(($(date +%s) - started))
  read -r run all < <(progress "$dir")
  printf '\r%s: %d of %d points in %d s\n' "$combination" "$run" "$all" "$seconds"
  summary+=("| $image | $rule | ${variant:-plain, single-transfer kinds} | $run | $seconds s |")
  if [ -s "$dir/failed" ]; then
    failed=1
    echo "broken rules in:" >&2
    sed 's/^/  /' "$dir/failed" >&2
  fi
done

echo
echo "| image | checksum rule | device | points | time ($jobs processes) |"
echo "|---|---|---|---:|---:|"
printf '%s\n' "${summary[@]}"
# The update's outcome: succeeded; failed ("Сбой прошивки"); refused (its
# preparation stopped with "Сбой очистки" or "Биты записи не установлены");
# stopped (the device gone or forgotten, or the marking before the erase
# unconfirmed).
shopt -s nullglob
plain=("$out"/*-read-back/*.tally "$out"/*-received/*.tally)
varied=("$out"/*@*/*.tally)
if [ ${#plain[@]} -gt 0 ]; then
  echo
  # The single-transfer kinds on the plain device, over its combinations,
  # by kind and stage.
  cat "${plain[@]}" | awk '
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
fi
if [ ${#varied[@]} -gt 0 ]; then
  echo
  # Every kind over each variant, over its combinations, by kind (all
  # stages together).
  for f in "${varied[@]}"; do
    d=${f%/*}
    awk -v variant="${d##*@}" '{print variant, $0}' "$f"
  done | awk -v order="$variants" '
    {
      key = $1 SUBSEP $2
      if (!(key in seen)) { seen[key] = 1; keys[++n] = key }
      count[key, $4] += $5
      points[key] += $5
    }
    END {
      print "| device | kind | points | succeeded | failed | refused | stopped |"
      print "|---|---|---:|---:|---:|---:|---:|"
      # Devices in the order of the sweep, kinds in the order they first appear.
      m = split(order, device, " ")
      for (d = 1; d <= m; ++d) {
        for (i = 1; i <= n; ++i) {
          split(keys[i], part, SUBSEP)
          if (part[1] != device[d]) continue
          printf "| %s | %s | %d | %d | %d | %d | %d |\n", part[1], part[2], points[keys[i]],
                 count[keys[i], "succeeded"], count[keys[i], "failed"], count[keys[i], "refused"],
                 count[keys[i], "stopped"]
          total += points[keys[i]]
        }
      }
      printf "| all | | %d | | | | |\n", total
    }'
fi
exit "$failed"
