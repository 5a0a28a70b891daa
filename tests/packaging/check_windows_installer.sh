#!/usr/bin/env bash
# The Windows installer and signing of a cross build, under wine in a
# prefix of this check's own (made afresh each run) on a virtual display:
#
#   - SHA256SUMS beside the ZIP and the MSI holds both and checks;
#   - the MSI: per machine, 64-bit, the ARP icon, no registry value, no
#     service, no custom action;
#   - an MSI of a lower version (made here with cpack from the same build)
#     installs silently, then this one upgrades it: one entry under
#     installed programs, with name, version and publisher; the files of
#     the ZIP's folder in Program Files, with the licence and notices; the
#     Start-menu shortcut with the Russian name and the program's icon; the program started from the
#     shortcut's target shows its window; the same MSI again, and the same
#     version built anew, change nothing; the older one is refused; a silent uninstall leaves no file,
#     folder, shortcut or entry;
#   - signing: a throwaway self-signed certificate (made here, deleted at
#     the end) signs copies of the program and of the MSI with the build's
#     own signing step; osslsigncode verifies them against it, refuses them
#     once a byte is changed, and the signed program shows its window.
#
#   tests/packaging/check_windows_installer.sh BUILD_DIR
# Run by scripts/test-windows.sh after cpack has made the ZIP and the MSI.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
wait_window=$root/scripts/wait-for-window.sh
dir=$(cd "$1" && pwd)

# A display of its own for the programs' windows.
if [ -z "${ZK_INSTALLER_DISPLAY:-}" ]; then
  exec env ZK_INSTALLER_DISPLAY=1 xvfb-run -a -s "-screen 0 1024x768x24" "$0" "$@"
fi

started=$SECONDS
cache() { sed -n "s/^$1:[A-Z]*=//p" "$dir/CMakeCache.txt"; }
wine=$(cache ZK_WINE)
wineserver=$(cache ZK_WINESERVER)
version=$(cache CMAKE_PROJECT_VERSION)
[ -x "$wine" ] && [ -x "$wineserver" ] && [ -n "$version" ] || { echo "no wine or version in $dir" >&2; exit 1; }

msi=$(ls "$dir"/zk19-updater*-"$version"-win64.msi)
zip=$(ls "$dir"/zk19-updater*-"$version"-win64.zip)
program=$(basename "$msi" "-$version-win64.msi")
case $program in
  zk19-updater-demo) name="Прошивка ЗК19 (демо)" ;;
  zk19-updater) name="Прошивка ЗК19" ;;
  *) echo "unknown program $program" >&2; exit 1 ;;
esac
publisher="The zk19-updater developers"
older=0.9.0

work=$(mktemp -d)
prefix=$dir/wine-installer-prefix
export WINEPREFIX=$prefix WINEDEBUG=-all WINEARCH=win64 WINEPATH=
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
cleanup() {
  [ -d "$prefix" ] && "$wineserver" -k 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
# Says what passed, when nothing failed since the last report.
reported=0
report() { [ "$failures" -ne "$reported" ] || echo "-- $*"; reported=$failures; }
# Unrandomised, as cmake/wine-run.sh.in starts wine and says why.
w() { setarch -R "$wine" "$@"; }

# Starts a Windows program and waits (up to a minute: a loaded machine is
# slow to start wine) until it shows its window; what wine says is shown
# when it does not.
shows_window() {  # program (Unix path or Windows path)
  local pid shown=""
  (exec setarch -R "$wine" "$1") >"$work/program.log" 2>&1 &
  pid=$!
  "$wait_window" --seconds 60 --pid $pid "ЗК19" >/dev/null && shown=yes
  kill $pid 2>/dev/null || true
  wait $pid 2>/dev/null || true
  "$wineserver" -k 2>/dev/null || true  # the window's process with it
  "$wineserver" -w 2>/dev/null || true
  [ -n "$shown" ] || { echo "no window of $1; wine said:" >&2; cat "$work/program.log" >&2; return 1; }
}

echo "-- installer: $(basename "$msi")"
reported=0

# Checksums beside the packages.
(cd "$dir" && sha256sum --quiet -c SHA256SUMS) || fail "SHA256SUMS does not check"
for package in "$zip" "$msi"; do
  grep -q "  $(basename "$package")\$" "$dir/SHA256SUMS" || fail "SHA256SUMS lacks $(basename "$package")"
done

# What the MSI holds besides the files.
property() { msiinfo export "$1" Property | sed -n "s/^$2\t//p" | tr -d '\r'; }
rows() { msiinfo export "$1" "$2" 2>/dev/null | tail -n +4 | tr -d '\r' | grep -c . || true; }
[ "$(property "$msi" ALLUSERS)" = 1 ] || fail "the MSI does not install per machine"
[ "$(property "$msi" ProductName)" = "$name" ] || fail "product name $(property "$msi" ProductName)"
[ "$(property "$msi" ProductVersion)" = "$version" ] || fail "product version $(property "$msi" ProductVersion)"
[ "$(property "$msi" Manufacturer)" = "$publisher" ] || fail "manufacturer $(property "$msi" Manufacturer)"
[ "$(property "$msi" ARPPRODUCTICON)" = program.ico ] || fail "no icon for the installed programs' list"
msiinfo suminfo "$msi" | grep -q '^Template: x64;' || fail "the MSI is not for 64-bit Windows"
for table in Registry ServiceInstall ServiceControl CustomAction; do
  [ "$(rows "$msi" $table)" = 0 ] || fail "the MSI has rows in $table"
done
msiinfo extract "$msi" Icon.program.ico >"$work/icon.ico" 2>/dev/null
cmp -s "$work/icon.ico" "$root/platform/windows/resources/zk19-updater.ico" || fail "the MSI's icon is not the program's"

# An MSI of a lower version, from the same build.
(cd "$dir" && cpack -G ZIP -D CPACK_PACKAGE_VERSION=$older -B "$work/older" >"$work/cpack.out" 2>&1) \
  || { cat "$work/cpack.out" >&2; exit 1; }
older_msi=$work/older/$program-$older-win64.msi
[ -f "$older_msi" ] || { echo "no $older_msi" >&2; exit 1; }

# A prefix of this check's own.
rm -rf "$prefix"
w wineboot --init >/dev/null 2>&1
"$wineserver" -w

drive=$prefix/drive_c
installed=$drive/Program\ Files/$program
msiexec() {  # arguments...; the exit status of msiexec
  local status=0
  w msiexec "$@" >/dev/null 2>&1 || status=$?
  return $status
}
unix() { printf '%s' "$1" | sed 's|^[Cc]:|'"$drive"'|; s|\\|/|g'; }
windows() { w winepath -w "$1" 2>/dev/null | tr -d '\r'; }

# The entries under installed programs named as this product, one line
# each: key, version, publisher.
entries() {
  local key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall'
  rm -f "$work/uninstall.reg"
  w reg export "$key" "$(windows "$work/uninstall.reg")" /y >/dev/null 2>&1 || true
  [ -f "$work/uninstall.reg" ] || return 0
  iconv -f UTF-16 -t UTF-8 "$work/uninstall.reg" | tr -d '\r' | awk -v name="$name" '
    function flush() { if (display == name) print section "\t" ver "\t" pub; display = ver = pub = "" }
    /^\[/ { flush(); section = $0; next }
    /^"DisplayName"=/ { display = substr($0, 16, length($0) - 16) }
    /^"DisplayVersion"=/ { ver = substr($0, 19, length($0) - 19) }
    /^"Publisher"=/ { pub = substr($0, 14, length($0) - 14) }
    END { flush() }'
}
shortcuts() { find "$drive" -path "*/Start Menu/Programs/$name.lnk" 2>/dev/null; }
# Every file and folder with its size and times; a file written again has a
# new change time even when its modification time is kept.
listing() { (cd "$installed" && find . -printf '%p %s %T@ %C@\n' | sort); }

# Install the older version.
msiexec /i "$(windows "$older_msi")" /qn || fail "the silent install of $older failed"
[ "$(entries | cut -f2)" = "$older" ] || fail "after installing $older: entries $(entries)"

# Upgrade to this one.
msiexec /i "$(windows "$msi")" /qn || fail "the silent upgrade to $version failed"
entries >"$work/entries"
[ "$(wc -l <"$work/entries")" = 1 ] || fail "after the upgrade $(wc -l <"$work/entries") entries: $(cat "$work/entries")"
[ "$(cut -f2 "$work/entries")" = "$version" ] || fail "after the upgrade the entry's version is $(cut -f2 "$work/entries")"
[ "$(cut -f3 "$work/entries")" = "$publisher" ] || fail "the entry's publisher is $(cut -f3 "$work/entries")"

# The installed folder is the ZIP's folder.
mkdir -p "$work/zip" && (cd "$work/zip" && cmake -E tar xf "$zip")
unpacked=$(echo "$work"/zip/*)
diff -r "$unpacked" "$installed" >"$work/files.diff" 2>&1 \
  || { fail "the installed files differ from the ZIP's:"; cat "$work/files.diff" >&2; }
"$root/tests/packaging/check_windows_notices.sh" "$installed" || fail "the installed licence and notices"

# The shortcut: one, the Russian name, pointing at the installed program,
# with the installed program's icon.
mapfile -t links < <(shortcuts)
if [ ${#links[@]} -ne 1 ]; then
  fail "${#links[@]} shortcuts named $name.lnk"
else
  target=$(strings "${links[0]}" | grep -i '^C:\\.*\.exe$' | head -1)
  [ "$(unix "$target")" = "$installed/$program.exe" ] || fail "the shortcut's target is $target"
  icon=$(strings -e l "${links[0]}" | grep -io 'C:\\.*\.ico$' | head -1)
  if [ -z "$icon" ] || ! cmp -s "$(unix "$icon")" "$root/platform/windows/resources/zk19-updater.ico"; then
    fail "the shortcut's icon ${icon:-(none)} is not the program's"
  fi
  shows_window "$target" || fail "the program started from the shortcut's target shows no window"
fi
report "installed, upgraded from $older; started from the shortcut, $program shows its window"

# The same MSI again changes nothing; the older one is refused.
listing >"$work/before"
msiexec /i "$(windows "$msi")" /qn || fail "installing the same version again failed"
listing >"$work/after"
cmp -s "$work/before" "$work/after" || fail "installing the same version again changed the files"
[ "$(entries | wc -l)" = 1 ] || fail "installing the same version again: entries $(entries)"
# So does the same version built anew (another package of the same product).
(cd "$dir" && cpack -G ZIP -B "$work/again" >"$work/cpack.out" 2>&1) || { cat "$work/cpack.out" >&2; exit 1; }
msiexec /i "$(windows "$work/again/$program-$version-win64.msi")" /qn || true  # refused on Windows
listing >"$work/after"
cmp -s "$work/before" "$work/after" || fail "installing the same version built anew changed the files"
[ "$(entries | wc -l)" = 1 ] || fail "installing the same version built anew: entries $(entries)"
if msiexec /i "$(windows "$older_msi")" /qn; then fail "the older version installed over the newer"; fi
[ "$(entries | cut -f2)" = "$version" ] || fail "after the refused downgrade: entries $(entries)"

# A silent uninstall leaves nothing.
msiexec /x "$(windows "$msi")" /qn || fail "the silent uninstall failed"
[ ! -e "$installed" ] || fail "left after the uninstall: $(cd "$drive/Program Files" && find "$program" | head -5 | tr '\n' ' ')"
[ -z "$(shortcuts)" ] || fail "shortcut left after the uninstall: $(shortcuts)"
[ -z "$(entries)" ] || fail "entry left after the uninstall: $(entries)"
report "the same version again changed nothing, the older one was refused; uninstalled: no file, folder, shortcut or entry left"

# Signing, with a throwaway certificate.
keys=$work/keys
mkdir -m 700 "$keys"
openssl req -x509 -newkey rsa:2048 -sha256 -days 2 -nodes -subj "/CN=zk19-updater throwaway test signer" \
  -addext "extendedKeyUsage=codeSigning" -keyout "$keys/key.pem" -out "$keys/cert.pem" >/dev/null 2>&1
head -c 18 /dev/urandom | base64 >"$keys/password"
openssl pkcs12 -export -inkey "$keys/key.pem" -in "$keys/cert.pem" -out "$keys/signer.p12" \
  -passout "file:$keys/password"
password=$(cat "$keys/password")
cp -r "$unpacked" "$work/signed"
cp "$msi" "$work/signed.msi"
for file in "$work/signed/$program.exe" "$work/signed.msi"; do
  cmake -DZK_SIGN_FILE="$file" -DZK_SIGN_PKCS12="$keys/signer.p12" -DZK_SIGN_PASSWORD_FILE="$keys/password" \
    -P "$root/packaging/windows/sign.cmake" >"$work/sign.out" 2>&1 \
    || { fail "signing $(basename "$file")"; cat "$work/sign.out" >&2; continue; }
  ! grep -qF "$password" "$work/sign.out" || fail "signing $(basename "$file") printed the password"
  osslsigncode verify -CAfile "$keys/cert.pem" -in "$file" >"$work/verify.out" 2>&1 \
    || { fail "the signed $(basename "$file") does not verify"; cat "$work/verify.out" >&2; }
  grep -qi 'digest algorithm *: *SHA256' "$work/verify.out" || fail "$(basename "$file") is not signed with SHA-256"
  # One byte changed in the middle of the signed file.
  cp "$file" "$work/changed"
  offset=$(($(stat -c %s "$file") / 2))
  byte=$(od -An -tu1 -j $offset -N1 "$work/changed" | tr -d ' ')
  printf "$(printf '\\%03o' $(((byte + 1) % 256)))" | dd of="$work/changed" bs=1 seek=$offset conv=notrunc 2>/dev/null
  if osslsigncode verify -CAfile "$keys/cert.pem" -in "$work/changed" >/dev/null 2>&1; then
    fail "$(basename "$file") changed after signing still verifies"
  fi
done
osslsigncode verify -CAfile "$keys/cert.pem" -in "$unpacked/$program.exe" >/dev/null 2>&1 \
  && fail "the unsigned program verifies"
shows_window "$work/signed/$program.exe" || fail "the signed program shows no window"
rm -rf "$keys"
report "signed with a throwaway certificate: verified, a changed byte refused, the signed program runs"

echo "-- installer and signing checks: $((SECONDS - started)) s"
[ "$failures" -eq 0 ] || { echo "installer: $failures check(s) failed; the prefix stays: $prefix" >&2; exit 1; }
# The prefix (some 700 MB) only stays when a check failed.
"$wineserver" -k 2>/dev/null || true
"$wineserver" -w 2>/dev/null || true
rm -rf "$prefix"
