#!/usr/bin/env bash
# Runs the accessibility tests' driver (its arguments follow the Python
# interpreter) in a space of its own: a session bus of its own, on which
# the accessibility bus starts; a runtime folder of its own; no display but
# the one the driver starts. Another run beside it meets none of them.
set -euo pipefail
python=$1
shift
runtime=$(mktemp -d "${TMPDIR:-/tmp}/zk-a11y.XXXXXX")
trap 'rm -rf "$runtime"' EXIT
env -u DISPLAY -u WAYLAND_DISPLAY -u DBUS_SESSION_BUS_ADDRESS -u AT_SPI_BUS_ADDRESS \
  -u QT_QPA_PLATFORM XDG_RUNTIME_DIR="$runtime" NO_AT_BRIDGE=1 \
  timeout -k 5 100 dbus-run-session -- "$python" "$@"
