#!/usr/bin/env bash
# Makes docs/screenshot.png: the main window with the simulated device
# plugged in, drawn by the X server of Xvfb on a screen the size of the
# window's client area (no window manager, so no title bar), once the
# status poll has filled it in; then docs/screenshot-windows.png, the
# Windows build of the window under wine beside it; then the demo's device
# panel with faults armed, docs/screenshot-panel.png on Linux and
# docs/screenshot-panel-windows.png under wine; then the window at the
# display scales 100, 150 and 200 %, docs/screenshot-scale-<percent>.png on
# Linux (the X server's Xft.dpi) and docs/screenshot-windows-scale-<percent>.png
# under wine (the prefix's LogPixels). ZK_JOBS limits the
# parallelism of the builds (default: the number of cores).
#
#   scripts/screenshot.sh --bar   makes only the window after an update and
#                                 after an unplug halfway through one, to
#                                 look at the progress bar: build/shots/
#                                 bar-updated.png, bar-unplugged.png and
#                                 their -windows.png under wine
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
jobs=${ZK_JOBS:-$(nproc)}

scripts/setup.sh
dir="$root/build/plain"
export ZK_WAIT_WINDOW="$root/scripts/wait-for-window.sh"
cmake --preset plain >/dev/null
cmake --build --preset plain -j "$jobs" --target zk19-window-on-sim zk19-panel-on-sim
mkdir -p "$root/docs"

if [ "${1:-}" = --bar ]; then
  ZK_MINGW_PREFIX=$(scripts/mingw-deps.sh)
  export ZK_MINGW_PREFIX
  cmake --preset mingw-cross >/dev/null
  cmake --build --preset mingw-cross -j "$jobs" --target zk19-window-on-sim
  export ZK_WINE_RUN="$root/build/mingw-cross/wine-run.sh"
  mkdir -p "$root/build/shots"
  # The window once it says it has shown the end a while, cut out of the
  # screen where it was placed.
  for end in updated unplugged-midway; do
    for system in linux windows; do
      name=bar-${end%-midway}$([ $system = linux ] || echo -windows).png
      program=$dir/tests/ui/zk19-window-on-sim
      [ $system = linux ] || program="$ZK_WINE_RUN $root/build/mingw-cross/tests/ui/zk19-window-on-sim.exe"
      ZK_SHOT_FILE="$root/build/shots/$name" ZK_SHOT_PROGRAM="$program" ZK_SHOT_END=$end ZK_SHOT_SYSTEM=$system \
        env -u QT_QPA_PLATFORM -u WAYLAND_DISPLAY xvfb-run -a -s "-screen 0 800x300x24" bash -c '
        set -euo pipefail
        $ZK_SHOT_PROGRAM --$ZK_SHOT_END >"$ZK_SHOT_FILE.out" & program=$!
        trap "kill $program 2>/dev/null || true; [ $ZK_SHOT_SYSTEM = linux ] || \"$ZK_WINE_RUN\" --stop" EXIT
        for _ in $(seq 600); do
          grep -q "^shown" "$ZK_SHOT_FILE.out" && break
          sleep 0.1
        done
        grep -q "^shown" "$ZK_SHOT_FILE.out" || { echo "the window did not show the end" >&2; exit 1; }
        geometry=$("$ZK_WAIT_WINDOW" --size 570x157 zk19-window-on-sim) || { echo "no window" >&2; exit 1; }
        import -window root -crop "$geometry" +repage "$ZK_SHOT_FILE"
        rm -f "$ZK_SHOT_FILE.out"
      '
      echo "saved $root/build/shots/$name"
    done
  done
  exit 0
fi

export ZK_SHOT_PROGRAM="$dir/tests/ui/zk19-window-on-sim"
export ZK_SHOT_FILE="$root/docs/screenshot.png"
env -u QT_QPA_PLATFORM -u WAYLAND_DISPLAY xvfb-run -a -s "-screen 0 570x157x24" bash -c '
  set -euo pipefail
  "$ZK_SHOT_PROGRAM" & program=$!
  trap "kill $program 2>/dev/null || true" EXIT
  # The window is up once a 570x157 window is mapped ...
  "$ZK_WAIT_WINDOW" --seconds 10 --pid $program "570x157+0+0" >/dev/null || true
  # ... and filled in after the first poll ticks (500 ms apart).
  sleep 1.5
  import -window root "$ZK_SHOT_FILE"
'
echo "saved $ZK_SHOT_FILE"

# docs/screenshot-windows.png: the Windows build of the same window under
# wine (Qt's Windows platform, wine's fonts), beside the Linux one. The
# window is cut out of a larger screen, where wine places it.
ZK_MINGW_PREFIX=$(scripts/mingw-deps.sh)
export ZK_MINGW_PREFIX
cmake --preset mingw-cross >/dev/null
cmake --build --preset mingw-cross -j "$jobs" --target zk19-window-on-sim zk19-panel-on-sim
wine_dir="$root/build/mingw-cross"
export ZK_WINE_RUN="$wine_dir/wine-run.sh"
export ZK_SHOT_PROGRAM="$wine_dir/tests/ui/zk19-window-on-sim.exe"
export ZK_SHOT_WINDOWS="$root/build/screenshot-windows-only.png"
env -u QT_QPA_PLATFORM -u WAYLAND_DISPLAY xvfb-run -a -s "-screen 0 800x300x24" bash -c '
  set -euo pipefail
  "$ZK_WINE_RUN" "$ZK_SHOT_PROGRAM" & program=$!
  trap "kill $program 2>/dev/null || true; \"$ZK_WINE_RUN\" --stop" EXIT
  geometry=$("$ZK_WAIT_WINDOW" --size 570x157 zk19-window-on-sim.exe) ||
    { echo "no window of the Windows build" >&2; exit 1; }
  sleep 1.5
  import -window root -crop "$geometry" +repage "$ZK_SHOT_WINDOWS"
'
convert "$ZK_SHOT_WINDOWS" -size 12x157 xc:white "$ZK_SHOT_FILE" +append \
  "$root/docs/screenshot-windows.png"
echo "saved $root/docs/screenshot-windows.png"

# The device panel, cut out of a larger screen by its geometry: on Linux,
# then the Windows build under wine.
shoot_panel() {  # output, then the command that shows the panel
  ZK_SHOT_FILE="$1" env -u QT_QPA_PLATFORM -u WAYLAND_DISPLAY \
    xvfb-run -a -s "-screen 0 1400x700x24" bash -c '
    set -euo pipefail
    "$@" & program=$!
    trap "kill $program 2>/dev/null || true; [ -z \"${ZK_WINE_RUN:-}\" ] || \"$ZK_WINE_RUN\" --stop" EXIT
    geometry=$("$ZK_WAIT_WINDOW" "Панель устройства") || { echo "no device panel" >&2; exit 1; }
    # After the first polls, shown in the panel'"'"'s transfer view.
    sleep 2
    import -window root -crop "$geometry" +repage "$ZK_SHOT_FILE"
  ' _ "${@:2}"
  echo "saved $1"
}
ZK_WINE_RUN="" shoot_panel "$root/docs/screenshot-panel.png" "$dir/tests/e2e/zk19-panel-on-sim"
shoot_panel "$root/docs/screenshot-panel-windows.png" \
  "$ZK_WINE_RUN" "$wine_dir/tests/e2e/zk19-panel-on-sim.exe"

# The window at each display scale: on Linux on a screen the size of its
# window, the scale set through the X server's Xft.dpi (the server is not
# reset when xrdb leaves); under wine in the scale tests' prefix of that
# scale, whose LogPixels is set, cut out of a larger screen.
for scale_dpi in 1:96:100 1.5:144:150 2:192:200; do
  IFS=: read -r scale dpi percent <<<"$scale_dpi"
  size=$(awk -v s="$scale" 'BEGIN { printf "%dx%d", int(570 * s + 0.5), int(157 * s + 0.5) }')
  ZK_SHOT_FILE="$root/docs/screenshot-scale-$percent.png" ZK_SHOT_DPI=$dpi ZK_SHOT_SIZE=$size \
    ZK_SHOT_PROGRAM="$dir/tests/ui/zk19-window-on-sim" \
    env -u QT_QPA_PLATFORM -u WAYLAND_DISPLAY xvfb-run -a -s "-noreset -screen 0 ${size}x24" bash -c '
    set -euo pipefail
    printf "Xft.dpi: %s\n" "$ZK_SHOT_DPI" | xrdb -nocpp -merge
    "$ZK_SHOT_PROGRAM" & program=$!
    trap "kill $program 2>/dev/null || true" EXIT
    for _ in $(seq 100); do
      xwininfo -root -tree 2>/dev/null | grep -q "$ZK_SHOT_SIZE+0+0" && break
      sleep 0.1
    done
    sleep 1.5
    import -window root "$ZK_SHOT_FILE"
  '
  echo "saved $root/docs/screenshot-scale-$percent.png"

  ZK_SHOT_FILE="$root/docs/screenshot-windows-scale-$percent.png" ZK_SHOT_DPI=$dpi \
    ZK_SHOT_SIZE=$size ZK_SHOT_PROGRAM="$wine_dir/tests/ui/zk19-window-on-sim.exe" \
    ZK_WINEPREFIX="$wine_dir/wine-prefix-dpi$dpi" \
    env -u QT_QPA_PLATFORM -u WAYLAND_DISPLAY xvfb-run -a -s "-screen 0 1600x900x24" bash -c '
    set -euo pipefail
    for key in "HKCU\\Control Panel\\Desktop" \
               "HKLM\\System\\CurrentControlSet\\Hardware Profiles\\Current\\Software\\Fonts"; do
      "$ZK_WINE_RUN" reg add "$key" /v LogPixels /t REG_DWORD /d "$ZK_SHOT_DPI" /f >/dev/null 2>&1
    done
    "$ZK_WINE_RUN" "$ZK_SHOT_PROGRAM" & program=$!
    trap "kill $program 2>/dev/null || true; \"$ZK_WINE_RUN\" --stop" EXIT
    geometry=""
    for _ in $(seq 300); do
      geometry=$(xwininfo -root -tree 2>/dev/null | grep "zk19-window-on-sim.exe" |
                 grep -o "$ZK_SHOT_SIZE+[0-9]*+[0-9]*" | head -1) && [ -n "$geometry" ] && break
      sleep 0.1
    done
    [ -n "$geometry" ] || { echo "no window of the Windows build at $ZK_SHOT_SIZE" >&2; exit 1; }
    sleep 1.5
    import -window root -crop "$geometry" +repage "$ZK_SHOT_FILE"
  '
  echo "saved $root/docs/screenshot-windows-scale-$percent.png"
done
