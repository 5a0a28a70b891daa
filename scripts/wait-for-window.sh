#!/usr/bin/env bash
# Waits until the X server of $DISPLAY lists a window whose line in
# `xwininfo -root -tree` holds PATTERN (and, with --size, has that size),
# then prints its geometry, WxH+X+Y. Fails after --seconds (default 30),
# or as soon as the process --pid has ended: a program that died shows no
# window.
#
#   wait-for-window.sh [--size WxH] [--seconds N] [--pid PID] PATTERN
set -uo pipefail
size='[0-9]+x[0-9]+' seconds=30 pid=
while [ $# -gt 1 ]; do
  case $1 in
    --size) size=$2; shift 2 ;;
    --seconds) seconds=$2; shift 2 ;;
    --pid) pid=$2; shift 2 ;;
    *) break ;;
  esac
done
[ $# -eq 1 ] || { echo "usage: $0 [--size WxH] [--seconds N] [--pid PID] PATTERN" >&2; exit 2; }
pattern=$1
for _ in $(seq $((seconds * 10))); do
  geometry=$(xwininfo -root -tree 2>/dev/null | grep -F -- "$pattern" |
             grep -oE -- "\b$size\+-?[0-9]+\+-?[0-9]+" | head -1)
  if [ -n "$geometry" ]; then
    echo "$geometry"
    exit 0
  fi
  if [ -n "$pid" ] && ! kill -0 "$pid" 2>/dev/null; then break; fi
  sleep 0.1
done
exit 1
