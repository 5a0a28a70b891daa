#!/usr/bin/env bash
# The demo plays every record of tests/records/ back (--replay, strict and
# fast) to its end, recording the replay anew: exit status 0, and the same
# transfers with the same bytes and results as the record (input reports
# are recorded when the controller's reader takes them, on its own thread:
# where they fall among the transfers, and whether one the replay plays
# just before its end is taken at all, is the threads' affair). A record that is
# not whole is refused before the window, naming its line.
#
#   check_demo_replay.sh DEMO RECORDS_DIR
set -uo pipefail
demo=$1 records=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export QT_QPA_PLATFORM=offscreen XDG_RUNTIME_DIR=$work
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
transfers() { grep -E '^[0-9]+ [0-9]+ (set|get) ' "$1" | cut -d' ' -f3-7; }

for record in "$records"/*.rec; do
  name=$(basename "$record")
  timeout 120 "$demo" --replay "$record" --replay-fast --replay-quit --record "$work/$name" \
    >"$work/out" 2>&1
  status=$?
  [ "$status" -eq 0 ] || fail "$name: exit status $status: $(cat "$work/out")"
  grep -q "replay: all" "$work/out" || fail "$name: the replay did not end: $(cat "$work/out")"
  cmp -s <(transfers "$record") <(transfers "$work/$name") \
    || fail "$name: the replay's transfers differ from the record's"
done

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
[ "$failures" -eq 0 ] && echo "every record replays through the demo with the same transfers"
exit $((failures > 0))
