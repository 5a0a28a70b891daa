#!/usr/bin/env bash
# Makes docs/screenshot.png: the main window with the simulated device
# plugged in, drawn by the X server of Xvfb on a screen the size of the
# window's client area (no window manager, so no title bar), once the
# status poll has filled it in.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

scripts/setup.sh
dir="$root/build/plain"
cmake --preset plain >/dev/null
cmake --build --preset plain -j "$(nproc)" --target zk19-window-on-sim
mkdir -p "$root/docs"

export ZK_SHOT_PROGRAM="$dir/tests/ui/zk19-window-on-sim"
export ZK_SHOT_FILE="$root/docs/screenshot.png"
env -u QT_QPA_PLATFORM -u WAYLAND_DISPLAY xvfb-run -a -s "-screen 0 570x157x24" bash -c '
  set -euo pipefail
  "$ZK_SHOT_PROGRAM" & program=$!
  trap "kill $program 2>/dev/null || true" EXIT
  # The window is up once a 570x157 window is mapped ...
  for _ in $(seq 100); do
    xwininfo -root -tree 2>/dev/null | grep -q "570x157+0+0" && break
    sleep 0.1
  done
  # ... and filled in after the first poll ticks (500 ms apart).
  sleep 1.5
  import -window root "$ZK_SHOT_FILE"
'
echo "saved $ZK_SHOT_FILE"
