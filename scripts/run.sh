#!/usr/bin/env bash
# Builds the program and starts it on its simulated device (the demo), so
# the whole update can be tried on any machine. The device panel beside the
# window plugs the simulated device in and out and injects faults.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh
cmake --preset release >/dev/null
cmake --build --preset release -j "$(nproc)" --target zk19-updater-demo

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "No display found. Start it on a virtual one with: xvfb-run -a scripts/run.sh" >&2
  exit 1
fi
exec build/release/app/zk19-updater-demo "$@"
