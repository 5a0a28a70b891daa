#!/bin/sh
# run_at_scale_wine.sh WINE_RUN DPI PROGRAM.exe [ARGUMENTS]: runs a Windows
# program under wine in a prefix of its own (made once beside the tests'
# prefix) whose LogPixels is DPI, as the display settings set it on
# Windows (96 is 100 %, 144 is 150 %, 192 is 200 %). Its windows are drawn
# on the X display of the test run, through Qt's Windows platform.
set -eu
wine_run=$1
dpi=$2
shift 2
base=$(dirname "$wine_run")
export ZK_WINEPREFIX="$base/wine-prefix-dpi$dpi"
for key in 'HKCU\Control Panel\Desktop' \
           'HKLM\System\CurrentControlSet\Hardware Profiles\Current\Software\Fonts'; do
  "$wine_run" reg add "$key" /v LogPixels /t REG_DWORD /d "$dpi" /f >/dev/null 2>&1
done
status=0
"$wine_run" "$@" || status=$?
"$wine_run" --stop
exit $status
