#!/usr/bin/env bash
# scripts/release.sh as a maintainer runs it, on the tree under test (its
# tracked files, committed or not, as one commit cloned twice):
#   - what it refuses, each in one line: a wrong image (sizes either side
#     of 106496, a FIFO, /dev/zero, a folder, no file), a tree with changes,
#     a missing tool, half the signing inputs, a key inside the tree, an
#     output folder of other files, an image with --demo;
#   - two unsigned runs with a throwaway image of this test's own, from two
#     clones in different folders, at different times, under another umask,
#     locale and time zone: diffoscope finds no difference in dist/; dist/
#     holds exactly the packages, SHA256SUMS (which checks) and the winget
#     manifest (valid by winget's JSON schema, with the MSI's SHA-256 and
#     ProductCode); the packaged program carries the image; the metainfo's
#     release is the package's version, appstreamcli validate --pedantic;
#   - a signed run, started from another folder with the image and the
#     output folder relative to it, against a timestamp authority of this
#     test's own on 127.0.0.1 (openssl ts behind
#     tests/packaging/tsa_server.py, with a CA made here): the MSI and the programs verify with their timestamps
#     against the test CA, SHA256SUMS.sig verifies, and with the signatures
#     taken out the files are those of the unsigned run;
#   - the demo's release: the demo's packages, and nothing for real devices.
#
#   tests/packaging/check_release.sh [JOBS]
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
here=$root/tests/packaging
jobs=${1:-$(nproc)}
work=$(mktemp -d)
tsa_pid=""
cleanup() {
  [ -z "$tsa_pid" ] || kill "$tsa_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
started=$SECONDS

version=$(sed -n 's/^project(zk19-updater VERSION \([0-9.]*\).*/\1/p' "$root/CMakeLists.txt")
arch=$(dpkg --print-architecture)
msi=zk19-updater-$version-win64.msi
zip=zk19-updater-$version-win64.zip
deb=zk19-updater_${version}_$arch.deb
id=zk19-updater.zk19-updater

# The tree under test as one commit: its tracked changes, if any, on HEAD.
commit=$(git -C "$root" -c user.name=check_release -c user.email=check_release@invalid stash create)
[ -n "$commit" ] || commit=$(git -C "$root" rev-parse HEAD)
clone() {  # folder
  git clone -q --shared --no-checkout "$root" "$1"
  git -C "$1" checkout -q --detach "$commit"
}
clone "$work/one/zk19-updater"
clone "$work/another place/second clone"
first=$work/one/zk19-updater
second="$work/another place/second clone"

image=$work/test-image.bin
head -c 106496 /dev/urandom >"$image"

# --- Refusals: exit 1 and one line on stderr, before anything is built.
refuses() {  # what, expected text, command...
  local what=$1 text=$2 status=0; shift 2
  "$@" >"$work/refusal.out" 2>"$work/refusal.err" </dev/null || status=$?
  if [ "$status" -ne 1 ] || [ "$(wc -l <"$work/refusal.err")" -ne 1 ] \
     || ! grep -qF -- "$text" "$work/refusal.err" || [ -s "$work/refusal.out" ] || [ -e "$first/dist" ]; then
    fail "$what: exit $status, not refused in one line with \"$text\":"
    cat "$work/refusal.out" "$work/refusal.err" >&2
  fi
}
release() { "$first/scripts/release.sh" "$@"; }
head -c 106495 /dev/urandom >"$work/short.bin"
head -c 106497 /dev/urandom >"$work/long.bin"
mkfifo "$work/fifo"
mkdir "$work/folder"
refuses "an image a byte short" "is 106495 bytes" release "$work/short.bin"
refuses "an image a byte long" "is 106497 bytes" release "$work/long.bin"
refuses "a FIFO" "not a regular file" release "$work/fifo"
refuses "/dev/zero" "not a regular file" release /dev/zero
refuses "a folder" "not a regular file" release "$work/folder"
refuses "no file" "no such image" release "$work/none.bin"
refuses "no image" "give the firmware image" release
refuses "an image and --demo" "--demo takes no image" release --demo "$image"
refuses "a key without its password and authority" "signing needs all of" \
  release --sign-pkcs12 "$image" "$image"
refuses "a key inside the tree" "inside the tree; keep keys" release --sign-pkcs12 "$first/LICENSE" \
  --sign-password-file "$first/LICENSE" --tsa http://127.0.0.1:9 "$image"
mkdir "$work/papers" && touch "$work/papers/letter.txt"
refuses "an output folder of other files" "holds files but no SHA256SUMS" release --out "$work/papers" "$image"
[ -f "$work/papers/letter.txt" ] || fail "the refused release emptied a folder of other files"
# Every tool on PATH but wixl (the first of each name, as PATH finds it).
mkdir "$work/path"
IFS=: read -ra dirs <<<"$PATH"
for dir in "${dirs[@]}"; do
  [ -d "$dir" ] && ln -s "$dir"/* "$work/path/" 2>/dev/null || true
done
rm -f "$work/path/wixl"
refuses "a missing tool" "missing tool: wixl" env PATH="$work/path" "$first/scripts/release.sh" "$image"
echo "// a change" >>"$first/README.md"
refuses "a changed file" "changes not committed" release "$image"
git -C "$first" checkout -q README.md
touch "$first/new-file"
refuses "a new file" "changes not committed" release "$image"
rm "$first/new-file"
release --help | grep -q -- "--sign-pkcs12" || fail "--help does not name the signing inputs"
echo "-- release: the refusals ($((SECONDS - started)) s)"

# --- Two unsigned runs, as different as a maintainer's two machines.
runs=$work/runs
mkdir -p "$runs/tmp-a" "$runs/tmp-b"
built() {  # name: says how long the run took
  echo "-- release: $1 ($((SECONDS - run_started)) s)"
}
run_started=$SECONDS
(umask 022 && cd "$first" && TMPDIR=$runs/tmp-a LC_ALL=C TZ=UTC \
  scripts/release.sh --jobs "$jobs" "$image" T9.87) >"$work/a.log" 2>&1 \
  || { cat "$work/a.log" >&2; echo "FAIL: the first release run" >&2; exit 1; }
built "the first unsigned run"
grep -qx -- "-- release: not signed: no key given (--sign-pkcs12, --sign-password-file, --tsa)" "$work/a.log" \
  || fail "an unsigned run does not say so"
run_started=$SECONDS
(umask 077 && cd "$second" && TMPDIR=$runs/tmp-b LC_ALL= LANG=ru_RU.UTF-8 TZ=Asia/Vladivostok \
  scripts/release.sh --jobs "$jobs" "$image" T9.87) >"$work/b.log" 2>&1 \
  || { cat "$work/b.log" >&2; echo "FAIL: the second release run" >&2; exit 1; }
built "the second unsigned run"
a=$first/dist
b=$second/dist
diffoscope --no-progress --exclude-directory-metadata=yes --text "$work/diffoscope.txt" "$a" "$b" >/dev/null 2>&1 \
  || { fail "two unsigned runs differ:"; head -c 20000 "$work/diffoscope.txt" >&2; }

listed() { find "$1" -type f -printf '%P\n' | LC_ALL=C sort; }
expected=$(printf '%s\n' SHA256SUMS "$deb" "$msi" "$zip" "winget/$id.installer.yaml" \
           "winget/$id.locale.en-US.yaml" "winget/$id.yaml" | LC_ALL=C sort)
[ "$(listed "$a")" = "$expected" ] \
  || fail "dist/ holds: $(cd "$a" && find . -type f -printf '%P ')"
[ "$(cut -d' ' -f3 "$a/SHA256SUMS")" = "$(printf '%s\n' "$deb" "$msi" "$zip" | LC_ALL=C sort)" ] \
  || fail "SHA256SUMS lists $(cut -d' ' -f3 "$a/SHA256SUMS" | tr '\n' ' ')"
(cd "$a" && sha256sum --quiet -c SHA256SUMS) || fail "SHA256SUMS does not check"

# The winget manifest: valid, and true of the MSI beside it.
/usr/bin/python3 - "$here/winget-schema" "$a/winget" <<'EOF' || fail "the winget manifest is not valid"
import json, pathlib, sys
import jsonschema, yaml
schemas, manifests = map(pathlib.Path, sys.argv[1:])
kinds = {"version": "version", "installer": "installer", "defaultLocale": "defaultLocale"}
for path in sorted(manifests.glob("*.yaml")):
    manifest = yaml.safe_load(path.read_text())
    kind = manifest["ManifestType"]
    schema = json.loads((schemas / f"manifest.{kinds[kind]}.{manifest['ManifestVersion']}.json").read_text())
    try:
        jsonschema.validate(manifest, schema)
    except jsonschema.ValidationError as e:
        sys.exit(f"{path.name}: {e.message}")
EOF
installer=$a/winget/$id.installer.yaml
sha=$(sha256sum "$a/$msi" | cut -d' ' -f1)
product_code=$(cd "$work" && msiinfo export "$a/$msi" Property | sed -n 's/^ProductCode\t\(.*\)\r\?$/\1/p' | tr -d '\r')
grep -qix "  InstallerSha256: $sha" "$installer" || fail "winget: InstallerSha256 is not the MSI's $sha"
grep -qx "  ProductCode: '$product_code'" "$installer" || fail "winget: ProductCode is not the MSI's $product_code"
grep -qx "  InstallerUrl: https://.*/$msi" "$installer" || fail "winget: InstallerUrl is not of $msi"
grep -qx "PackageVersion: $version" "$installer" || fail "winget: PackageVersion is not $version"

# The Debian package: its program carries the image; the metainfo's
# release is the package's version, on the changelog's day.
dpkg-deb -x "$a/$deb" "$work/deb"
printf 'zk19-updater %s\nfirmware T9.87\nfirmware SHA-256 %s\n' "$version" "$(sha256sum "$image" | cut -d' ' -f1)" \
  >"$work/version.expected"
QT_QPA_PLATFORM=offscreen timeout 30 "$work/deb/usr/bin/zk19-updater" --version >"$work/version.out" 2>&1 \
  && cmp -s "$work/version.expected" "$work/version.out" \
  || { fail "the released zk19-updater --version:"; diff "$work/version.expected" "$work/version.out" >&2; }
metainfo=$(echo "$work"/deb/usr/share/metainfo/*.metainfo.xml)
# Clean: its pedantic notes exit 0 too.
appstreamcli validate --pedantic --no-net "$metainfo" >"$work/appstream.out" 2>&1 \
  && ! grep -q '^[EWIP]: ' "$work/appstream.out" \
  || { fail "appstreamcli validate --pedantic"; cat "$work/appstream.out" >&2; }
day=$(date -u -d "$(sed -n 's/^ -- .*  //p' "$root/packaging/linux/changelog" | head -1)" +%F)
grep -qF "<release version=\"$(dpkg-deb -f "$a/$deb" Version)\" date=\"$day\"/>" "$metainfo" \
  || fail "the metainfo's release is not version $(dpkg-deb -f "$a/$deb" Version) of $day"
# The Windows packages: the command line beside the window's program in
# the ZIP and in the MSI, a console program (PE subsystem 3) where the
# window's is a windowed one (2); the Start-menu shortcut is the window's.
subsystem() {  # program: its PE subsystem, or nothing if it is none
  python3 - "$1" <<'EOF' 2>/dev/null
import struct, sys
head = open(sys.argv[1], "rb").read(4096)
pe = struct.unpack_from("<I", head, 0x3C)[0]
if head[pe:pe + 4] == b"PE\0\0":
    print(struct.unpack_from("<H", head, pe + 24 + 68)[0])
EOF
}
programs_in() {  # folder, what: the window's program and the command line beside it
  local window cli
  window=$(find "$1" -name zk19-updater.exe)
  cli=$(find "$1" -name zk19-updater-cli.exe)
  [ -n "$window" ] && [ -n "$cli" ] && [ "$(dirname "$cli")" = "$(dirname "$window")" ] \
    || fail "$2: no zk19-updater-cli.exe beside zk19-updater.exe"
  [ -z "$window" ] || [ "$(subsystem "$window")" = 2 ] || fail "$2: zk19-updater.exe is not a windowed program"
  [ -z "$cli" ] || [ "$(subsystem "$cli")" = 3 ] || fail "$2: zk19-updater-cli.exe is not a console program"
}
mkdir -p "$work/zip-programs" "$work/msi-programs"
(cd "$work/zip-programs" && unzip -q "$a/$zip")
programs_in "$work/zip-programs" "the ZIP"
(cd "$work/msi-programs" && msiextract -C . "$a/$msi" >/dev/null)
programs_in "$work/msi-programs" "the MSI"
shortcut_file=$(cd "$work" && msiinfo export "$a/$msi" Shortcut | tr -d '\r' \
  | awk -F'\t' '$1 == "StartMenuShortcut" {print $5}' | sed -n 's/^\[#\(.*\)\]$/\1/p')
shortcut_name=$(cd "$work" && msiinfo export "$a/$msi" File | tr -d '\r' \
  | awk -F'\t' -v id="$shortcut_file" 'id != "" && $1 == id {print $3}')
[ "${shortcut_name#*|}" = zk19-updater.exe ] \
  || fail "the MSI's shortcut points at ${shortcut_name:-nothing}, not zk19-updater.exe"

echo "-- release: two unsigned runs, identical ($((SECONDS - started)) s in all)"

# --- A signed run, stamped by an authority of the test's own.
pki=$work/pki
"$here/make_test_pki.sh" "$pki"
python3 "$here/tsa_server.py" "$pki/tsa.cnf" "$pki/port" 2>"$work/tsa.log" &
tsa_pid=$!
for _ in $(seq 100); do [ -s "$pki/port" ] && break; sleep 0.1; done
[ -s "$pki/port" ] || { cat "$work/tsa.log" >&2; echo "FAIL: the timestamp authority did not start" >&2; exit 1; }
tsa=http://127.0.0.1:$(cat "$pki/port")
run_started=$SECONDS
# From another folder, with the image and the output folder relative to it.
(cd "$work" && ZK_SIGN_TSA_URL=$tsa "$second/scripts/release.sh" --jobs "$jobs" --out signed \
  --sign-pkcs12 "$pki/signer.p12" --sign-password-file "$pki/signer.password" "$(basename "$image")" T9.87) \
  >"$work/c.log" 2>&1 || { cat "$work/c.log" "$work/tsa.log" >&2; echo "FAIL: the signed release run" >&2; exit 1; }
built "the signed run"
c=$work/signed

verified() {  # file: signed by the test signer, stamped by the test authority
  osslsigncode verify -in "$1" -CAfile "$pki/ca.pem" -TSA-CAfile "$pki/ca.pem" >"$work/verify.out" 2>&1 \
    && grep -qx "Signature verification: ok" "$work/verify.out" \
    && grep -qx "Timestamp Server Signature verification: ok" "$work/verify.out" \
    && grep -q "Subject: /CN=zk19-updater test timestamp authority" "$work/verify.out" \
    || { fail "$(basename "$1"): signature or timestamp does not verify:"; cat "$work/verify.out" >&2; }
}
# Takes the signature out of a program or an MSI; `osslsigncode sign` pads
# a program and sets its checksum, which taking the signature out keeps,
# so an unsigned file is signed first and then taken the signature out of.
unsigned() {  # file out
  osslsigncode remove-signature -in "$1" -out "$2" >/dev/null 2>&1
}
normalised() {  # unsigned file, out
  osslsigncode sign -pkcs12 "$pki/signer.p12" -readpass "$pki/signer.password" -h sha256 \
    -in "$1" -out "$2.signed" >/dev/null
  unsigned "$2.signed" "$2"
  rm "$2.signed"
}
unzip_to() { mkdir -p "$2" && (cd "$2" && unzip -q "$1"); }

[ "$(listed "$c")" = "$(printf '%s\nSHA256SUMS.sig\n' "$expected" | LC_ALL=C sort)" ] \
  || fail "signed dist/ holds: $(cd "$c" && find . -type f -printf '%P ')"
verified "$c/$msi"
unzip_to "$a/$zip" "$work/zip-a"
unzip_to "$c/$zip" "$work/zip-c"
programs=$(cd "$work/zip-c" && find . -name '*.exe' -printf '%P\n')
[ -n "$programs" ] || fail "the signed ZIP holds no program"
for program in $programs; do
  verified "$work/zip-c/$program"
  unsigned "$work/zip-c/$program" "$work/c.exe" && mv "$work/c.exe" "$work/zip-c/$program"
  normalised "$work/zip-a/$program" "$work/a.exe" && mv "$work/a.exe" "$work/zip-a/$program"
done
(cd "$c" && sha256sum --quiet -c SHA256SUMS) || fail "the signed run's SHA256SUMS does not check"
openssl cms -verify -binary -inform DER -in "$c/SHA256SUMS.sig" -content "$c/SHA256SUMS" \
  -CAfile "$pki/ca.pem" -purpose any -out /dev/null 2>"$work/cms.out" \
  || { fail "SHA256SUMS.sig does not verify"; cat "$work/cms.out" >&2; }

# Signatures taken out: the Debian package and the manifest's other files
# are the same bytes; the ZIP holds the same files in the same order with
# the same names, modes and times; the MSI the same tables and files.
for same in "$deb" "winget/$id.yaml" "winget/$id.locale.en-US.yaml"; do
  cmp -s "$a/$same" "$c/$same" || fail "$same differs between a signed and an unsigned run"
done
diff <(grep -v InstallerSha256 "$a/winget/$id.installer.yaml") <(grep -v InstallerSha256 "$c/winget/$id.installer.yaml") \
  >&2 || fail "the winget installer manifests differ in more than the MSI's SHA-256"
listing() { zipinfo -l "$1" | sed '1,2d;$d' | awk '{print $1, $2, $3, $5, $7, $8, $9, $10}'; }
diff <(listing "$a/$zip") <(listing "$c/$zip") >&2 || fail "the ZIPs' entries differ beyond their sizes"
diffoscope --no-progress --exclude-directory-metadata=yes --text "$work/zip.txt" "$work/zip-a" "$work/zip-c" >/dev/null 2>&1 \
  || { fail "the signed ZIP's files differ from the unsigned ones:"; head -c 20000 "$work/zip.txt" >&2; }

unsigned "$c/$msi" "$work/c.msi"
tables() {  # msi out: every table (with its streams, which msiinfo writes
            # into the folder it runs in) and the summary, but the package code
  mkdir -p "$2"
  for table in $(msiinfo tables "$1"); do
    [ "$table" = _SummaryInformation ] || (cd "$2" && msiinfo export "$1" "$table" >"$table.idt")
  done
  msiinfo suminfo "$1" | grep -v '^Revision number' >"$2/summary"
}
tables "$a/$msi" "$work/msi-a"
tables "$work/c.msi" "$work/msi-c"
# A program's size and hash in the File and MsiFileHash tables change
# with its signature.
for file in $(awk -F'\t' '$3 ~ /\.exe$/ {print $1}' "$work/msi-a/File.idt"); do
  sed -i "s/^\($file\t[^\t]*\t[^\t]*\)\t[0-9]*\t/\1\tSIZE\t/" "$work"/msi-[ac]/File.idt
  sed -i "s/^\($file\t[^\t]*\)\t.*/\1\tHASH/" "$work"/msi-[ac]/MsiFileHash.idt
done
diff -r "$work/msi-a" "$work/msi-c" >&2 || fail "the MSIs' tables differ beyond the programs' sizes"
(mkdir -p "$work/files-a" && cd "$work/files-a" && msiextract -C . "$a/$msi" >/dev/null)
(mkdir -p "$work/files-c" && cd "$work/files-c" && msiextract -C . "$work/c.msi" >/dev/null)
for program in $(cd "$work/files-c" && find . -name '*.exe' -printf '%P\n'); do
  verified "$work/files-c/$program"
  unsigned "$work/files-c/$program" "$work/c.exe" && mv "$work/c.exe" "$work/files-c/$program"
  normalised "$work/files-a/$program" "$work/a.exe" && mv "$work/a.exe" "$work/files-a/$program"
done
diffoscope --no-progress --exclude-directory-metadata=yes --text "$work/msi.txt" "$work/files-a" "$work/files-c" >/dev/null 2>&1 \
  || { fail "the signed MSI's files differ from the unsigned ones:"; head -c 20000 "$work/msi.txt" >&2; }
echo "-- release: the signed run verifies and differs only in its signatures ($((SECONDS - started)) s in all)"

# --- The demo's release: its packages alone, saying they are the demo.
run_started=$SECONDS
(cd "$first" && scripts/release.sh --jobs "$jobs" --out "$work/demo" --demo) >"$work/demo.log" 2>&1 \
  || { cat "$work/demo.log" >&2; echo "FAIL: the demo's release run" >&2; exit 1; }
built "the demo's run"
[ "$(listed "$work/demo")" = "$(printf '%s\n' SHA256SUMS "zk19-updater-demo-$version-win64.msi" \
  "zk19-updater-demo-$version-win64.zip" "zk19-updater-demo_${version}_$arch.deb" | LC_ALL=C sort)" ] || fail "the demo's dist/ holds: $(cd "$work/demo" && find . -type f -printf '%P ')"
grep -q "the demo" "$work/demo.log" || fail "the demo's release does not say it is the demo"

if [ "$failures" -ne 0 ]; then
  echo "release: $failures check(s) failed" >&2
  exit 1
fi
echo "-- release: all checks passed ($((SECONDS - started)) s)"
