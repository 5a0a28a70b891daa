#!/bin/sh
# run_at_scale.sh DPI PROGRAM [ARGUMENTS]: runs PROGRAM on an X display of
# its own (Xvfb) whose Xft.dpi is DPI, as a desktop sets it for a scaled
# display (96 is scale 1, 144 is 1.5, 192 is 2), with Qt's X11 platform.
# The server is not reset when xrdb leaves, or the setting would go with it.
set -eu
dpi=$1
shift
unset QT_SCALE_FACTOR QT_SCREEN_SCALE_FACTORS QT_ENABLE_HIGHDPI_SCALING QT_FONT_DPI WAYLAND_DISPLAY
export QT_QPA_PLATFORM=xcb
exec xvfb-run -a -s "-noreset -screen 0 1600x900x24" \
  sh -c 'printf "Xft.dpi: %s\n" "$0" | xrdb -nocpp -merge && exec "$@"' "$dpi" "$@"
