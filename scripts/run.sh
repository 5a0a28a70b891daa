#!/usr/bin/env bash
# Builds the demo and starts it on its simulated device, so the whole update
# can be tried on any machine; the device panel beside the window plugs the
# simulated device in and out and injects faults. Needs an X display (a
# Wayland desktop offers one through Xwayland) and installs only what the
# demo needs (scripts/setup.sh demo). Options go to the demo (--help).
set -euo pipefail
cd "$(dirname "$0")/.."

if [ -z "${DISPLAY:-}" ]; then
  echo "run.sh: no display (DISPLAY is not set); start it in a desktop session, or on a virtual one: xvfb-run -a scripts/run.sh" >&2
  exit 1
fi

scripts/setup.sh demo
cmake --preset release >/dev/null
cmake --build --preset release -j "$(nproc)" --target zk19-updater-demo
exec build/release/app/zk19-updater-demo "$@"
