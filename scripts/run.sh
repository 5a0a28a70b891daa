#!/usr/bin/env bash
# Builds the demo and starts it on its simulated device, so the whole update
# can be tried on any machine; the device panel beside the window plugs the
# simulated device in and out and injects faults. Needs an X display (a
# Wayland desktop offers one through Xwayland) and installs only what the
# demo needs (scripts/setup.sh demo). Options go to the demo (--help), the
# files they name taken from where it was started.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

if [ -z "${DISPLAY:-}" ]; then
  echo "run.sh: no display (DISPLAY is not set); start it in a desktop session (on a virtual display nobody sees the window: xvfb-run -a scripts/run.sh --replay=FILE --replay-quit checks a record)" >&2
  exit 1
fi

(
  cd "$root"
  scripts/setup.sh demo
  cmake --preset release >/dev/null
  cmake --build --preset release -j "$(nproc)" --target zk19-updater-demo
)
exec "$root/build/release/app/zk19-updater-demo" "$@"
