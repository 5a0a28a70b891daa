#!/usr/bin/env bash
# Checks that what `scripts/setup.sh demo` installs is all scripts/run.sh
# needs: a minimal root of this machine's Debian release (debootstrap's
# minbase) gets only those packages, through setup.sh itself, and runs
# run.sh there on a virtual display of this machine, which must show the
# demo's window. The test command's machine has every package installed,
# so it cannot see a package missing from the demo's list; run this after
# changing what the demo's build needs.
#
#   scripts/check-demo-setup.sh
#
# Needs root, Xvfb and xwininfo (scripts/setup.sh) and the machine's Debian
# archive; installs debootstrap when missing. Takes some minutes and about
# 1.5 GB in a temporary folder, removed at the end.
set -euo pipefail
cd "$(dirname "$0")/.."
[ "$(id -u)" -eq 0 ] || { echo "check-demo-setup.sh: needs root (debootstrap, chroot)" >&2; exit 2; }
command -v debootstrap >/dev/null || DEBIAN_FRONTEND=noninteractive apt-get install -y -qq debootstrap

codename=$(. /etc/os-release && echo "$VERSION_CODENAME")
# The machine's own mirror: the first "deb" line of its release.
mirror=$(grep -hE "^[[:space:]]*deb[[:space:]].*[[:space:]]$codename[[:space:]]" \
           /etc/apt/sources.list /etc/apt/sources.list.d/*.list 2>/dev/null | awk '{print $2}' | head -1 || true)
if [ -z "$mirror" ]; then
  mirror=$(awk -v c="$codename" '/^URIs:/ {u=$2} /^Suites:/ && $0 ~ ("[ \t]" c "([ \t]|$)") {print u; exit}' \
             /etc/apt/sources.list.d/*.sources 2>/dev/null || true)
fi
[ -n "$mirror" ] || { echo "check-demo-setup.sh: no mirror for $codename in the apt sources" >&2; exit 2; }

work=$(mktemp -d /tmp/zk-demo-setup.XXXXXX)
target=$work/root
demo="" xvfb=""
cleanup() {
  [ -n "$demo" ] && kill "$demo" 2>/dev/null || true
  [ -n "$xvfb" ] && kill "$xvfb" 2>/dev/null || true
  wait 2>/dev/null || true
  for m in tmp/.X11-unix dev proc; do
    mountpoint -q "$target/$m" 2>/dev/null && umount -l "$target/$m"
  done
  # Never remove through a mount: /dev and the X sockets are this machine's.
  if grep -qF " $target/" /proc/self/mounts; then
    echo "check-demo-setup.sh: $target still has mounts; left in place" >&2
  else
    rm -rf --one-file-system "$work"
  fi
}
trap cleanup EXIT

echo "-- a minimal $codename root"
debootstrap --variant=minbase "$codename" "$target" "$mirror" >"$work/debootstrap.log" 2>&1 \
  || { tail -20 "$work/debootstrap.log" >&2; exit 1; }
mkdir -p "$target/src" "$target/tmp/.X11-unix"
(git ls-files -co --exclude-standard | tar cf - -T -) | tar xf - -C "$target/src"
cp /etc/resolv.conf "$target/etc/resolv.conf"
mount -t proc proc "$target/proc"
mount --bind /dev "$target/dev"
mount --bind /tmp/.X11-unix "$target/tmp/.X11-unix"

echo "-- scripts/setup.sh demo there"
chroot "$target" /bin/bash -c 'cd /src && scripts/setup.sh demo' >"$work/setup.log" 2>&1 \
  || { tail -20 "$work/setup.log" >&2; exit 1; }
echo "   $(chroot "$target" dpkg-query -W | wc -l) packages installed in all"

# A display of this machine whose socket the root sees; no access control
# is needed on a display nobody else knows of.
Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp -ac 3>"$work/display" >"$work/xvfb.log" 2>&1 &
xvfb=$!
display=""
for _ in $(seq 100); do
  display=$(cat "$work/display")
  [ -n "$display" ] && break
  sleep 0.1
done
[ -n "$display" ] || { echo "Xvfb did not start" >&2; cat "$work/xvfb.log" >&2; exit 1; }
echo "-- scripts/run.sh there, on display :$display"
chroot "$target" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root DISPLAY=":$display" \
  /bin/bash -c 'cd /src && exec scripts/run.sh --plugged' >"$work/run.log" 2>&1 &
demo=$!
# The build comes first: some minutes.
if DISPLAY=":$display" scripts/wait-for-window.sh --seconds 600 --pid "$demo" --size 570x157 zk19-updater-demo >/dev/null; then
  echo "-- the demo built from the demo's packages alone shows its window"
  exit 0
fi
echo "FAIL: no window of the demo; run.sh said:" >&2
tail -30 "$work/run.log" >&2
exit 1
