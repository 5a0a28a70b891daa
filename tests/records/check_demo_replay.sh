#!/usr/bin/env bash
# The demo plays every record of tests/records/ back (--replay, fast) to
# its end, strictly and leniently, recording the replay anew: exit status
# 0, and the same transfers with the same bytes and results as the record
# (input reports are recorded when the controller's reader takes them, on
# its own thread: where they fall among the transfers, and whether one the
# replay plays just before its end is taken at all, is the threads'
# affair). The window carries the image the records were made with
# (--replay-image) when the build carries another. A lenient replay
# also serves a record of another image. A record that is not whole is
# refused before the window, naming its line.
#
#   check_demo_replay.sh DEMO RECORDS_DIR MAKE_RECORD
set -uo pipefail
demo=$1 records=$2 maker=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export QT_QPA_PLATFORM=offscreen XDG_RUNTIME_DIR=$work
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
transfers() { grep -E '^[0-9]+ [0-9]+ (set|get) ' "$1" | cut -d' ' -f3-7; }
header() { sed -n "s/^$2 //p" "$1" | head -1; }

"$maker" image "$work/records.img" || fail "the records' image was not written"
records_sha=$(sha256sum "$work/records.img" | cut -d' ' -f1)
carried_sha=$("$demo" --version | sed -n 's/^firmware SHA-256 //p')
image=()
[ "$carried_sha" = "$records_sha" ] || image=(--replay-image="$work/records.img")

replays() {  # record, what, options...
  local record=$1 what=$2 name
  shift 2
  name=$(basename "$record")
  rm -f "$work/again.rec"
  timeout 120 "$demo" --replay "$record" --replay-fast --replay-quit --record "$work/again.rec" \
    "$@" >"$work/out" 2>&1
  status=$?
  [ "$status" -eq 0 ] || fail "$name, $what: exit status $status: $(cat "$work/out")"
  grep -q "^replay: all" "$work/out" || fail "$name, $what: the replay did not end: $(cat "$work/out")"
}

for record in "$records"/*.rec; do
  name=$(basename "$record")
  [ "$(header "$record" image-sha256)" = "$records_sha" ] \
    || fail "$name: not made with the records' image"
  for mode in strict lenient; do
    lenient=()
    [ "$mode" = strict ] || lenient=(--replay-lenient)
    replays "$record" "$mode" "${image[@]}" "${lenient[@]}"
    cmp -s <(transfers "$record") <(transfers "$work/again.rec") \
      || fail "$name, $mode: the replay's transfers differ from the record's"
  done
done

# A record of another image: made by a lenient replay of the clean update
# on it, it replays strictly on that image, and leniently on the records'.
head -c 106496 <(yes 'another image, not the records' | tr -d '\n') >"$work/other.img"
replays "$records/clean.rec" "leniently on another image" --replay-lenient \
  --replay-image="$work/other.img"
mv "$work/again.rec" "$work/other.rec"
[ "$(header "$work/other.rec" image-sha256)" = "$(sha256sum "$work/other.img" | cut -d' ' -f1)" ] \
  || fail "other.rec: not of the other image"
[ "$(grep -cE ' set dev=1 len=25 data=.{48}44 ' "$work/other.rec")" -eq 6656 ] \
  || fail "other.rec: not every block of the image sent"
replays "$work/other.rec" "strictly on its image" --replay-image="$work/other.img"
replays "$work/other.rec" "leniently on the records' image" --replay-lenient "${image[@]}"
timeout 60 "$demo" --replay "$work/other.rec" --replay-fast --replay-quit "${image[@]}" \
  >"$work/out" 2>&1
status=$?
[ "$status" -eq 2 ] || fail "other.rec strictly on the records' image: exit status $status"
grep -qE "^[^ ]+: '--replay=[^']+': [^ ]+: line 3: made with another image \(SHA-256 [0-9a-f]{64}\)" \
  "$work/out" || fail "other.rec strictly on the records' image: $(cat "$work/out")"

# Refused before the window: exit status 2, one line naming the line.
head=$(sed -n '1,8p' "$records/clean.rec")
refused() {  # what, expected words, record text
  printf '%s' "$3" >"$work/bad.rec"
  timeout 60 "$demo" --replay "$work/bad.rec" >"$work/out" 2>&1
  status=$?
  [ "$status" -eq 2 ] || fail "$1: exit status $status"
  grep -qF -- "$2" "$work/out" || fail "$1: does not say '$2': $(cat "$work/out")"
  [ "$(wc -l <"$work/out")" -eq 1 ] || fail "$1: not one line: $(cat "$work/out")"
}
arrive='1 10 arrive dev=1 vid=ff4d pid=f522 path=x'
refused "cut mid-line" "line 9: cut off" "$head
1 10 arr"
refused "wrong length" "line 9: data= holds 2 bytes, len= says 25" "$head
1 10 input dev=1 len=25 data=0102
"
refused "unknown field" "line 9: unknown field 'colour'" "$head
$arrive colour=red
"
refused "another device" "line 6: a record of device 046d:c077" "$(sed 's/^device .*/device vid=046d pid=c077/' <<<"$head")
$arrive
"
# Files that are no record: one line naming the reason, at once.
mkfifo "$work/fifo"
for path in /dev/zero "$work/fifo" "$work" "$records/check_demo_replay.sh"; do
  timeout 20 "$demo" --replay "$path" >"$work/out" 2>&1
  status=$?
  [ "$status" -eq 2 ] || fail "$path: exit status $status"
  grep -qE "(a device|a FIFO|a folder), not|not a zk19 HID record \(the first line must be \"# zk19 HID record 1\"\)" \
    "$work/out" || fail "$path: $(cat "$work/out")"
  [ "$(wc -l <"$work/out")" -eq 1 ] || fail "$path: not one line: $(cat "$work/out")"
done

[ "$failures" -eq 0 ] && echo "every record replays through the demo with the same transfers"
exit $((failures > 0))
