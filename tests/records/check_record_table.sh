#!/usr/bin/env bash
# The table of the kept records in the record format's page against the
# records themselves: each record has its row, and each row the record's
# events (the number of its last event) and its size, as the page rounds
# it (within a tenth).
#
#   check_record_table.sh PAGE RECORDS_DIR
set -uo pipefail
page=$1 records=$2
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

rows=$(grep -E '^\| `[a-z-]+\.rec` \|' "$page")
for record in "$records"/*.rec; do
  name=$(basename "$record")
  row=$(grep -F "| \`$name\` |" <<<"$rows")
  [ -n "$row" ] || { fail "$name has no row in $page"; continue; }
  events=$(awk -F'|' '{ gsub(/[ ,]/, "", $4); print $4 }' <<<"$row")
  size=$(awk -F'|' '{ gsub(/^ +| +$/, "", $5); print $5 }' <<<"$row")
  last=$(grep -E '^[0-9]+ ' "$record" | tail -n 1 | cut -d' ' -f1)
  [ "$events" = "$last" ] || fail "$name: $page says $events events, the record has $last"
  bytes=$(stat -c %s "$record")
  awk -v size="$size" -v bytes="$bytes" 'BEGIN {
    split(size, part, " ")
    unit = part[2] == "MB" ? 1000000 : part[2] == "KB" ? 1000 : 0
    if (unit == 0) exit 1
    stated = part[1] * unit
    exit (stated - bytes > bytes / 10 || bytes - stated > bytes / 10) ? 1 : 0
  }' || fail "$name: $page says $size, the record has $bytes bytes"
done
[ "$failures" -eq 0 ] && echo "the page's table holds for every record in $records"
exit $((failures > 0))
