#!/bin/sh
# startup_at_scale.sh PROGRAM SCALE: the program's own start-up on a
# display of that scale (run_at_scale.sh gives the display): its window is
# 570 x 157 logical pixels, so SCALE times that on the display. PROGRAM is
# a build of the program without devices (updater_under_test), copied to a
# folder of its own so that its instance guard meets no other copy.
set -eu
program=$1
scale=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp "$program" "$work/program"
expected=$(awk -v s="$scale" 'BEGIN { printf "%dx%d", int(570 * s + 0.5), int(157 * s + 0.5) }')

"$work/program" </dev/zero >/dev/null 2>&1 &
pid=$!
geometry=
for _ in $(seq 200); do
  geometry=$(xwininfo -root -tree 2>/dev/null | grep "Прошивка версии" |
             grep -o "[0-9]*x[0-9]*+" | head -1 | tr -d +) || true
  [ -n "$geometry" ] && break
  sleep 0.05
done
kill "$pid" 2>/dev/null || true
wait "$pid" 2>/dev/null || true
if [ "$geometry" != "$expected" ]; then
  echo "FAIL: at scale $scale the window is ${geometry:-not shown}, not $expected" >&2
  exit 1
fi
echo "at scale $scale the window is $geometry"
