#!/usr/bin/env bash
# Builds the Debian packages and checks them as a user's machine would see
# them:
#   - zk19-updater-demo from the default build, in build/package (it stays);
#   - zk19-updater from a scratch build with a throwaway image, in
#     build/package-scratch, which is deleted at the end whatever happens, so
#     no installable package of a test image is left behind.
# Checks: the install of --component updater from a build without an
# image fails, saying so; the file name and control fields, exactly the expected files with
# their modes and owners, desktop-file-validate, appstreamcli validate
# --no-net, lintian, the maintainer scripts, the licence and notices in
# the copyright file, SHA256SUMS beside each package, the packaged
# programs' --version against the SHA-256 of the image they carry, and
# both packages installed into a throwaway root with dpkg and purged again.
#
#   tests/packaging/check_packages.sh [JOBS]
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
jobs=${1:-$(nproc)}
build=$root/build/package
scratch=$root/build/package-scratch
work=$(mktemp -d)
trap 'rm -rf "$scratch" "$work"' EXIT

failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

version=$(sed -n 's/^project(zk19-updater VERSION \([0-9.]*\).*/\1/p' "$root/CMakeLists.txt")
arch=$(dpkg --print-architecture)
[ -n "$version" ] || { echo "no project version in CMakeLists.txt" >&2; exit 1; }

# The package preset: Release, only what the packages hold, hardened; here
# with warnings as errors, so that the optimised build stays warning-free
# as the others are (a user's own build of a release does not stop on one).
build_packages() {  # dir, cmake options...
  local dir=$1; shift
  (cd "$root" && cmake --preset package -B "$dir" -DZK_WERROR=ON "$@") >/dev/null 2>"$work/configure.err" \
    || { cat "$work/configure.err" >&2; exit 1; }
  cmake --build "$dir" -j "$jobs" >/dev/null
  rm -f "$dir"/*.deb
  (cd "$dir" && cpack -G DEB) >"$work/cpack.out" 2>&1 || { cat "$work/cpack.out" >&2; exit 1; }
}

# The package's files, each as "mode owner path"; every directory on their
# way is expected as drwxr-xr-x, and nothing else.
expected_listing() {  # "mode path" lines
  local mode path dir
  while read -r mode path; do
    [ -n "$path" ] || continue
    echo "$mode root/root ./$path"
    dir=$(dirname "$path")
    while [ "$dir" != "." ]; do
      echo "drwxr-xr-x root/root ./$dir/"
      dir=$(dirname "$dir")
    done
  done | sort -u -k3
}

check_listing() {  # deb, expected listing
  local actual
  actual=$(dpkg-deb -c "$1" | awk '{print $1, $2, $6}' | sort -k3)
  if ! diff <(echo "$2") <(echo "$actual") >"$work/listing.diff"; then
    fail "$(basename "$1"): contents differ from the expected files (< expected, > package):"
    cat "$work/listing.diff" >&2
  fi
}

check_control() {  # deb, package, depends-on...
  local deb=$1 package=$2 field; shift 2
  [ "$(basename "$deb")" = "${package}_${version}_${arch}.deb" ] || fail "file name $(basename "$deb")"
  [ "$(dpkg-deb -f "$deb" Package)" = "$package" ] || fail "$package: Package field"
  [ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || fail "$package: Version is not the project's $version"
  field=$(dpkg-deb -f "$deb" Depends)
  for lib in libc6 "$@"; do
    [[ ", $field," == *", $lib "* ]] || fail "$package: Depends lacks $lib (computed from the binary): $field"
  done
  # Version of the newest changelog entry.
  [ "$(zcat "$work/$package/usr/share/doc/$package/changelog.gz" | sed -n '1s/^[^(]*(\([^)]*\)).*/\1/p')" \
    = "$version" ] || fail "$package: the changelog's newest entry is not $version"
}

# The copyright file holds the project's licence and names every package
# the program depends on, with the notice of that library.
check_notices() {  # deb, package
  local copyright=$work/$2/usr/share/doc/$2/copyright dep
  [[ "$(cat "$copyright")" == *"$(cat "$root/LICENSE")"* ]] \
    || fail "$2: the copyright file does not hold LICENSE"
  for dep in $(dpkg-deb -f "$1" Depends | tr ',|' '\n\n' | sed 's/(.*)//'); do
    grep -qFw -- "$dep" "$copyright" || fail "$2: the copyright file does not name its dependency $dep"
  done
}

# The menu entry validates, starts this package's program and shows its icon.
check_desktop_entry() {  # package, program
  local tree=$work/$1 entry=$work/$1/usr/share/applications/$2.desktop exec icon
  # Clean: its warnings and hints exit 0 too.
  desktop-file-validate "$entry" >"$work/desktop.out" 2>&1 && [ ! -s "$work/desktop.out" ] \
    || { fail "$1: desktop-file-validate $2.desktop"; cat "$work/desktop.out" >&2; }
  exec=$(sed -n 's/^Exec=\([^ ]*\).*/\1/p' "$entry")
  icon=$(sed -n 's/^Icon=//p' "$entry")
  [ "$exec" = "$2" ] && [ -x "$tree/usr/bin/$exec" ] || fail "$1: Exec=$exec is not the package's $2"
  [ -f "$tree/usr/share/icons/hicolor/scalable/apps/$icon.svg" ] || fail "$1: no icon $icon"
}

# The metainfo validates and names this package's entry, program and device.
check_metainfo() {  # package
  local tree=$work/$1 file id vendor product
  file=$(echo "$tree"/usr/share/metainfo/*.metainfo.xml)
  appstreamcli validate --no-net "$file" >"$work/appstream.out" 2>&1 \
    || { fail "$1: appstreamcli validate --no-net"; cat "$work/appstream.out" >&2; }
  id=$(sed -n 's:.*<id>\(.*\)</id>.*:\1:p' "$file")
  [ "$(basename "$file")" = "$id.metainfo.xml" ] || fail "$1: metainfo file not named after its id $id"
  [ -f "$tree/usr/share/applications/$(sed -n 's:.*<launchable type="desktop-id">\(.*\)</launchable>.*:\1:p' "$file")" ] \
    || fail "$1: the metainfo's launchable is not the package's desktop entry"
  [ -x "$tree/usr/bin/$(sed -n 's:.*<binary>\(.*\)</binary>.*:\1:p' "$file")" ] \
    || fail "$1: the metainfo's binary is not in the package"
  # The device the udev rule opens, in the kernel's USB modalias form.
  vendor=$(sed -n 's/.*ATTRS{idVendor}=="\([0-9a-f]*\)".*/\1/p' "$tree"/usr/lib/udev/rules.d/*.rules)
  product=$(sed -n 's/.*ATTRS{idProduct}=="\([0-9a-f]*\)".*/\1/p' "$tree"/usr/lib/udev/rules.d/*.rules)
  grep -qF "<modalias>usb:v${vendor^^}p${product^^}d*</modalias>" "$file" \
    || fail "$1: no modalias usb:v${vendor^^}p${product^^}d* for the udev rule's device"
}

# postinst and postrm reload the rules and re-trigger the hidraw nodes where
# udevadm exists, never fail, and leave the system alone for another root.
check_maintainer_scripts() {  # deb
  local ctl=$work/control fake=$work/fakebin empty=$work/emptybin script action log=$work/udevadm.log
  dpkg-deb -e "$1" "$ctl"
  [ "$(cd "$ctl" && echo *)" = "control md5sums postinst postrm" ] \
    || fail "zk19-updater: control members are $(cd "$ctl" && echo *)"
  mkdir -p "$fake" "$empty"
  # udevadm as in a chroot or a container: there, but failing.
  printf '#!/bin/sh\necho "$*" >>"%s"\nexit 1\n' "$log" >"$fake/udevadm"
  chmod +x "$fake/udevadm"
  local calls="control --reload-rules
trigger --action=change --subsystem-match=hidraw"
  for script in postinst:configure postrm:remove; do
    action=${script#*:}; script=$ctl/${script%:*}
    [ "$(stat -c %a "$script")" = 755 ] || fail "$(basename "$script") is not mode 755"
    rm -f "$log"
    PATH=$fake DPKG_ROOT= "$script" "$action" || fail "$(basename "$script") $action fails with a failing udevadm"
    [ "$(cat "$log" 2>/dev/null)" = "$calls" ] \
      || fail "$(basename "$script") $action ran udevadm as: $(cat "$log" 2>/dev/null)"
    PATH=$empty DPKG_ROOT= "$script" "$action" || fail "$(basename "$script") $action fails without udevadm"
    rm -f "$log"
    PATH=$fake DPKG_ROOT=/target "$script" "$action" || fail "$(basename "$script") $action fails for another root"
    [ ! -e "$log" ] || fail "$(basename "$script") $action ran udevadm for another root"
  done
}

# dpkg installs both packages side by side into an empty root, with every
# path and mode as listed, and purges them without a trace. Maintainer
# scripts run outside the root with DPKG_ROOT set.
check_install() {  # expected listing, debs...
  local expected=$1 target=$work/root installed; shift
  local -a asroot=()
  [ "$(id -u)" -eq 0 ] || asroot=(fakeroot -s "$work/fakeroot" -i "$work/fakeroot")
  local -a dpkg=("${asroot[@]}" dpkg --root="$target" --log=/dev/null --force-script-chrootless)
  mkdir -p "$target/var/lib/dpkg/info" "$target/var/lib/dpkg/updates"
  touch "$target/var/lib/dpkg/status" "$work/fakeroot"
  # The libraries are the host's; only the packages' own files are checked.
  "${dpkg[@]}" --force-depends -i "$@" >"$work/dpkg.out" 2>&1 \
    || { fail "dpkg -i into a throwaway root"; cat "$work/dpkg.out" >&2; return; }
  installed=$(cd "$target" && "${asroot[@]}" find usr \( -type d -printf '%M %u/%g ./%p/\n' \) \
              -o -printf '%M %u/%g ./%p\n' | sort -k3)
  diff <(echo "$expected") <(echo "$installed") >"$work/install.diff" \
    || { fail "installed files differ (< expected, > installed):"; cat "$work/install.diff" >&2; }
  "${dpkg[@]}" --purge zk19-updater zk19-updater-demo >"$work/dpkg.out" 2>&1 \
    || { fail "dpkg --purge"; cat "$work/dpkg.out" >&2; }
  [ ! -e "$target/usr" ] || fail "purging left $(cd "$target" && find usr | tr '\n' ' ')"
}

echo "packages: building zk19-updater-demo (default build)"
build_packages "$build" -DZK_FIRMWARE_IMAGE=
# Asked for the real program's component, the install of a build without
# an image fails and says why in one line (installing nothing); the
# install of every component still installs the demo.
status=0
cmake --install "$build" --prefix "$work/no-image" --component updater >"$work/install.out" 2>&1 || status=$?
[ "$status" -ne 0 ] && [ ! -e "$work/no-image" ] \
  && [ "$(grep -c "^  No zk19-updater: the build has no firmware image (-DZK_FIRMWARE_IMAGE=)$" "$work/install.out")" = 1 ] \
  || { fail "installing --component updater without an image: exit $status"; cat "$work/install.out" >&2; }
cmake --install "$build" --prefix "$work/every-component" >"$work/install.out" 2>&1 \
  && [ -x "$work/every-component/bin/zk19-updater-demo" ] && [ ! -e "$work/every-component/bin/zk19-updater" ] \
  || { fail "installing every component without an image"; cat "$work/install.out" >&2; }
rm -rf "$work/every-component"

echo "packages: building zk19-updater (scratch build with a throwaway image)"
mkdir -p "$scratch"
head -c 106496 /dev/urandom >"$scratch/throwaway-image.bin"
build_packages "$scratch" -DZK_FIRMWARE_IMAGE="$scratch/throwaway-image.bin" -DZK_FIRMWARE_VERSION=T9.87

demo=$build/zk19-updater-demo_${version}_${arch}.deb
real=$scratch/zk19-updater_${version}_${arch}.deb
# Only a build with an image makes the real package.
[ "$(cd "$build" && echo *.deb)" = "$(basename "$demo")" ] || fail "default build made: $(cd "$build" && echo *.deb)"
[ "$(cd "$scratch" && echo *.deb)" = "$(basename "$real")" ] || fail "image build made: $(cd "$scratch" && echo *.deb)"
[ -f "$demo" ] && [ -f "$real" ] || { echo "FAIL: packages missing" >&2; exit 1; }

demo_files=$(expected_listing <<'EOF'
-rwxr-xr-x usr/bin/zk19-updater-demo
-rw-r--r-- usr/share/applications/zk19-updater-demo.desktop
-rw-r--r-- usr/share/icons/hicolor/scalable/apps/zk19-updater-demo.svg
-rw-r--r-- usr/share/man/man1/zk19-updater-demo.1.gz
-rw-r--r-- usr/share/doc/zk19-updater-demo/copyright
-rw-r--r-- usr/share/doc/zk19-updater-demo/changelog.gz
EOF
)
real_files=$(expected_listing <<'EOF'
-rwxr-xr-x usr/bin/zk19-updater
-rwxr-xr-x usr/bin/zk19-updater-cli
-rw-r--r-- usr/lib/udev/rules.d/70-zk19-updater.rules
-rw-r--r-- usr/share/applications/zk19-updater.desktop
-rw-r--r-- usr/share/icons/hicolor/scalable/apps/zk19-updater.svg
-rw-r--r-- usr/share/metainfo/org.example.zk19_updater.metainfo.xml
-rw-r--r-- usr/share/man/man1/zk19-updater.1.gz
-rw-r--r-- usr/share/man/man1/zk19-updater-cli.1.gz
-rw-r--r-- usr/share/doc/zk19-updater/copyright
-rw-r--r-- usr/share/doc/zk19-updater/changelog.gz
EOF
)

echo "packages: checking $(basename "$demo") and $(basename "$real")"
dpkg-deb -x "$demo" "$work/zk19-updater-demo"
dpkg-deb -x "$real" "$work/zk19-updater"

check_listing "$demo" "$demo_files"
check_listing "$real" "$real_files"
check_control "$demo" zk19-updater-demo libqt6widgets6
check_control "$real" zk19-updater libqt6widgets6 libhidapi-hidraw0 libudev1
dpkg-deb -f "$real" Description | grep -q "firmware version T9\.87\." \
  || fail "zk19-updater: the description does not name the carried firmware version"
[ "$(cd "$work" && dpkg-deb -e "$demo" demo-control && ls demo-control | tr '\n' ' ')" = "control md5sums " ] \
  || fail "zk19-updater-demo has maintainer scripts or other control members"
check_notices "$demo" zk19-updater-demo
check_notices "$real" zk19-updater
check_desktop_entry zk19-updater-demo zk19-updater-demo
check_desktop_entry zk19-updater zk19-updater
check_metainfo zk19-updater
check_maintainer_scripts "$real"
cmp -s "$root/packaging/linux/70-zk19-updater.rules" "$work/zk19-updater/usr/lib/udev/rules.d/70-zk19-updater.rules" \
  || fail "the packaged udev rule is not packaging/linux/70-zk19-updater.rules"
# SHA256SUMS beside each package names it and checks.
for deb in "$demo" "$real"; do
  sums=$(dirname "$deb")/SHA256SUMS
  [ "$(cut -d' ' -f3 "$sums" 2>/dev/null)" = "$(basename "$deb")" ] || fail "$sums does not list just $(basename "$deb")"
  (cd "$(dirname "$deb")" && sha256sum --quiet -c SHA256SUMS) || fail "$sums does not check"
done
# The packaged program says which firmware it carries: the throwaway
# image's SHA-256, computed here.
image_sha=$(sha256sum "$scratch/throwaway-image.bin" | cut -d' ' -f1)
printf 'zk19-updater %s\nfirmware T9.87\nfirmware SHA-256 %s\n' "$version" "$image_sha" >"$work/version.expected"
QT_QPA_PLATFORM=offscreen timeout 30 "$work/zk19-updater/usr/bin/zk19-updater" --version >"$work/version.out" 2>&1 \
  && cmp -s "$work/version.expected" "$work/version.out" \
  || { fail "the packaged zk19-updater --version:"; diff "$work/version.expected" "$work/version.out" >&2; }
printf 'zk19-updater-cli %s\nfirmware T9.87\nfirmware SHA-256 %s\n' "$version" "$image_sha" >"$work/cli-version.expected"
timeout 30 "$work/zk19-updater/usr/bin/zk19-updater-cli" --version >"$work/cli-version.out" 2>&1 \
  && cmp -s "$work/cli-version.expected" "$work/cli-version.out" \
  || { fail "the packaged zk19-updater-cli --version:"; diff "$work/cli-version.expected" "$work/cli-version.out" >&2; }
# The stripped demo still starts (its help needs no display).
QT_QPA_PLATFORM=offscreen timeout 30 "$work/zk19-updater-demo/usr/bin/zk19-updater-demo" --help \
  >"$work/demo.out" 2>&1 || { fail "the packaged demo does not start"; cat "$work/demo.out" >&2; }

# Errors and warnings fail; informational tags are shown and do not.
lintian --fail-on error,warning --display-info "$demo" "$real" >"$work/lintian.out" 2>&1 \
  || fail "lintian reports errors or warnings"
grep -v 'running with root privileges' "$work/lintian.out" | sed 's/^/lintian: /' >&2 || true

check_install "$(printf '%s\n%s\n' "$demo_files" "$real_files" | sort -u -k3)" "$demo" "$real"

if [ "$failures" -ne 0 ]; then
  echo "packages: $failures check(s) failed" >&2
  exit 1
fi
echo "packages: all checks passed; $(basename "$demo") is in build/package"
