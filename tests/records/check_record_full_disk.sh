#!/usr/bin/env bash
# A record that stops being written: the demo replays the clean update
# with --record on a disk that fills up (a 256 KiB tmpfs in a mount
# namespace of its own). The update goes on to its end, the standard error
# says it once, naming the file and the last event written, and the file
# is a record cut after that event, which replays to its end.
#
#   check_record_full_disk.sh DEMO RECORDS_DIR MAKE_RECORD
# Exit status 77 (skipped) where no mount namespace can be had.
set -uo pipefail
demo=$1 records=$2 maker=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export QT_QPA_PLATFORM=offscreen XDG_RUNTIME_DIR=$work
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

if ! unshare -rm true 2>/dev/null; then
  echo "no mount namespace here: skipped"
  exit 77
fi
"$maker" image "$work/records.img"
image=(--replay-image="$work/records.img")
disk=$work/disk
mkdir "$disk"
# Inside: the disk, the session on it, and what it left copied out.
unshare -rm bash -c '
  disk=$1 work=$2; shift 2
  mount -t tmpfs -o size=256k tmpfs "$disk" || exit 1
  "$@" --record "$disk/session.rec" >"$work/out" 2>"$work/err"
  echo $? >"$work/status"
  cp "$disk/session.rec" "$work/session.rec"' \
  - "$disk" "$work" timeout 120 "$demo" --replay "$records/clean.rec" --replay-fast --replay-quit \
  "${image[@]}" || fail "the namespace did not run"
[ "$(cat "$work/status")" = 0 ] || fail "exit status $(cat "$work/status"): $(cat "$work/err")"
grep -q "^replay: all 13366 events played" "$work/err" \
  || fail "the update did not go on to its end: $(cat "$work/err")"
told=$(grep -c -- "--record" "$work/err")
[ "$told" -eq 1 ] || fail "told $told times: $(cat "$work/err")"
line=$(grep -- "--record" "$work/err")
grep -qE "^zk19-updater-demo: --record: $disk/session.rec: No space left on device: the record ends after event [0-9]+$" \
  <<<"$line" || fail "not as expected: $line"
last=${line##* }
# What was written is a record cut after that event: it replays to its end.
[ "$(grep -cE '^[0-9]+ ' "$work/session.rec")" = "$last" ] \
  || fail "the file holds $(grep -cE '^[0-9]+ ' "$work/session.rec") events, not $last"
timeout 120 "$demo" --replay "$work/session.rec" --replay-fast --replay-quit "${image[@]}" \
  >"$work/again" 2>&1 || fail "the cut record does not replay: $(cat "$work/again")"
grep -q "^replay: all $last events played" "$work/again" || fail "$(cat "$work/again")"
[ "$failures" -eq 0 ] && echo "told: $line"
exit $((failures > 0))
