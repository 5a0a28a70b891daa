#!/usr/bin/env bash
# Makes a release: every package for real devices, from a clean tree.
# See --help; docs/building.md#releases says what it does and why.
set -euo pipefail
me=scripts/release.sh

usage() {
  cat <<EOF
usage: $me [OPTIONS] IMAGE [VERSION]
       $me [OPTIONS] --demo

Builds, from the commit checked out (the tree must be clean), every package
of the program for real devices into dist/ at the top of the tree (emptied
first):
  zk19-updater-<v>-win64.msi   the Windows installer
  zk19-updater-<v>-win64.zip   the Windows folder, to unpack and run
  zk19-updater_<v>_<arch>.deb  the Debian package
  SHA256SUMS                   the packages' SHA-256 sums (sha256sum -c)
  SHA256SUMS.sig               its signature (signed runs only)
  winget/                      the winget manifest of the MSI
<v> is the program's version (project() in CMakeLists.txt). The MSI, its
programs and those of the ZIP are signed with an RFC 3161 timestamp when a
key is given; without one the packages are unsigned, and it says so.

Two runs on the same commit and image give the same files, byte for byte,
wherever the tree is and whenever they run (signatures aside): the time of
every file is the commit's (SOURCE_DATE_EPOCH), and the build runs in a
fresh folder of its own.

  IMAGE    the firmware image the program carries: exactly 106496 bytes
  VERSION  the image's version, shown in the window title (default H1.06)
  --demo   the demo's packages instead (zk19-updater-demo…): no image, the
           program on its simulated device, which never touches a real one

Options (each also from the environment variable named):
  --out DIR              where the packages go (ZK_RELEASE_OUT; default dist/)
  --sign-pkcs12 FILE     PKCS#12 file of the signing key and certificate
                         (ZK_SIGN_PKCS12)
  --sign-password-file FILE  file holding its password (ZK_SIGN_PASSWORD_FILE)
  --tsa URL              RFC 3161 timestamp authority the signatures are
                         stamped by (ZK_SIGN_TSA_URL); needed to sign
  --url URL              where dist/ is published, for the winget manifest's
                         download address (ZK_RELEASE_URL; default
                         https://zk19-updater.example.org/releases/<v>)
  --jobs N               parallel build jobs (ZK_JOBS; default: the cores)
  -h, --help             this text
Keys and passwords must lie outside the tree.
EOF
}

die() { echo "$me: $*" >&2; exit 1; }

root=$(cd "$(dirname "$0")/.." && pwd -P)
out=${ZK_RELEASE_OUT:-$root/dist}
pkcs12=${ZK_SIGN_PKCS12:-}
password_file=${ZK_SIGN_PASSWORD_FILE:-}
tsa=${ZK_SIGN_TSA_URL:-}
url=${ZK_RELEASE_URL:-}
jobs=${ZK_JOBS:-$(nproc)}
demo=""
args=()
while [ $# -gt 0 ]; do
  case $1 in
    -h | --help) usage; exit 0 ;;
    --demo) demo=yes ;;
    --out | --sign-pkcs12 | --sign-password-file | --tsa | --url | --jobs)
      [ $# -ge 2 ] || die "$1 needs a value (see --help)"
      case $1 in
        --out) out=$2 ;;
        --sign-pkcs12) pkcs12=$2 ;;
        --sign-password-file) password_file=$2 ;;
        --tsa) tsa=$2 ;;
        --url) url=$2 ;;
        --jobs) jobs=$2 ;;
      esac
      shift ;;
    --) shift; args+=("$@"); break ;;
    -*) die "unknown option $1 (see --help)" ;;
    *) args+=("$1") ;;
  esac
  shift
done

if [ -n "$demo" ]; then
  [ ${#args[@]} -eq 0 ] || die "--demo takes no image (see --help)"
else
  [ ${#args[@]} -ge 1 ] && [ ${#args[@]} -le 2 ] || die "give the firmware image, or --demo (see --help)"
fi
[[ $jobs =~ ^[1-9][0-9]*$ ]] || die "--jobs: not a number: $jobs"

# The tools, each named with the Debian package that has it.
need=(git:git faketime:faketime cmake:cmake cpack:cmake ninja:ninja-build g++:g++ dpkg-deb:dpkg
      dpkg-shlibdeps:dpkg-dev x86_64-w64-mingw32-g++-posix:g++-mingw-w64-x86-64-posix
      wixl:wixl msibuild:msitools sha256sum:coreutils)
if [ -n "$pkcs12$password_file$tsa" ]; then
  need+=(osslsigncode:osslsigncode openssl:openssl)
fi
for tool in "${need[@]}"; do
  command -v "${tool%%:*}" >/dev/null \
    || die "missing tool: ${tool%%:*} (Debian package ${tool#*:}; scripts/setup.sh installs it)"
done

image=""
firmware_version=H1.06
if [ -z "$demo" ]; then
  image=${args[0]}
  [ ${#args[@]} -lt 2 ] || firmware_version=${args[1]}
  [ -e "$image" ] || die "no such image: $image"
  # Not a FIFO, a device or a folder: only a file has a size to check.
  [ -f "$image" ] || die "not a regular file: $image"
  image=$(realpath "$image")  # taken from where the user stands
  size=$(stat -c %s "$image")
  [ "$size" -eq 106496 ] || die "$image is $size bytes; a firmware image is exactly 106496 bytes"
  [ -n "$firmware_version" ] || die "the image's VERSION is empty"
fi

signing=""
if [ -n "$pkcs12$password_file$tsa" ]; then
  [ -n "$pkcs12" ] && [ -n "$password_file" ] && [ -n "$tsa" ] \
    || die "signing needs all of --sign-pkcs12, --sign-password-file and --tsa"
  for file in "$pkcs12" "$password_file"; do
    [ -f "$file" ] || die "no such file: $file"
  done
  pkcs12=$(realpath "$pkcs12")
  password_file=$(realpath "$password_file")
  for file in "$pkcs12" "$password_file"; do
    case $file in "$root"/*) die "$file is inside the tree; keep keys and passwords out of it" ;; esac
  done
  signing=yes
fi

out=$(realpath -m "$out")
# dist/ is emptied first: a folder that holds something else is no
# release's to empty.
if [ -d "$out" ] && [ -n "$(ls -A "$out")" ] && [ ! -f "$out/SHA256SUMS" ]; then
  die "$out holds files but no SHA256SUMS of an earlier release: give an empty or new folder"
fi

cd "$root"
git rev-parse --is-inside-work-tree >/dev/null 2>&1 || die "$root is not a git checkout"
[ -z "$(git status --porcelain)" ] || die "the tree has changes not committed: commit or stash them (git status)"
commit=$(git rev-parse HEAD)
release=$(git describe --tags --exact-match 2>/dev/null || git rev-parse --short=12 HEAD)
version=$(sed -n 's/^project(zk19-updater VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
[ -n "$version" ] || die "no project version in CMakeLists.txt"
[ -n "$url" ] || url=https://zk19-updater.example.org/releases/$version

# What makes two builds of one commit differ, taken out: the time (every
# time stamp is the commit's), the locale, the time zone, the umask, and
# the build path (a fresh folder each run, mapped away in what the
# compilers write).
export SOURCE_DATE_EPOCH
SOURCE_DATE_EPOCH=$(git log -1 --format=%ct HEAD)
export LC_ALL=C.UTF-8 TZ=UTC
unset LANG LANGUAGE
umask 022

work=$(mktemp -d "${TMPDIR:-/tmp}/zk19-release.XXXXXXXX")
trap 'rm -rf "$work"' EXIT
git archive --format=tar --prefix=src/ "$commit" | tar -x -C "$work"
src=$work/src
flags="-ffile-prefix-map=$work=."
# Warnings are the test builds' to fail on: a release at -O3 must not stop
# on a compiler's false alarm there.
defines=(-G Ninja -DCMAKE_BUILD_TYPE=Release -DZK_BUILD_TESTS=OFF -DZK_BUILD_BENCH=OFF
         -DZK_WERROR=OFF "-DCMAKE_C_FLAGS=$flags" "-DCMAKE_CXX_FLAGS=$flags")
if [ -z "$demo" ]; then
  cp "$image" "$work/firmware.bin"
  defines+=(-DZK_FIRMWARE_IMAGE="$work/firmware.bin" -DZK_FIRMWARE_VERSION="$firmware_version")
else
  defines+=(-DZK_FIRMWARE_IMAGE=)
fi
staged=$work/dist
mkdir -p "$staged"

step() { echo "-- release: $*"; }
quiet() {  # command...: its output only when it fails
  "$@" >"$work/step.log" 2>&1 || { cat "$work/step.log" >&2; die "failed: $*"; }
}

what="zk19-updater $version with firmware $firmware_version"
[ -z "$demo" ] || what="zk19-updater-demo $version (the demo, on its simulated device)"
step "$what, $release ($commit)"

step "Debian package"
(cd "$src" && quiet cmake --preset package -B "$work/deb" "${defines[@]}")
quiet cmake --build "$work/deb" -j "$jobs"
(cd "$work/deb" && quiet cpack -G DEB)
cp "$work/deb"/*.deb "$staged/"

step "Windows: Qt for MinGW"
ZK_MINGW_PREFIX=$(ZK_JOBS=$jobs "$src/scripts/mingw-deps.sh")
export ZK_MINGW_PREFIX
step "Windows: ZIP and MSI"
windows=("${defines[@]}" "-DCMAKE_EXE_LINKER_FLAGS=-Wl,--no-insert-timestamp")
if [ -n "$signing" ]; then
  windows+=(-DZK_SIGN_PKCS12="$pkcs12" -DZK_SIGN_PASSWORD_FILE="$password_file" -DZK_SIGN_TSA_URL="$tsa")
fi
windows+=(-DZK_RELEASE_URL="$url")
(cd "$src" && quiet cmake --preset mingw-cross -B "$work/win" "${windows[@]}")
quiet cmake --build "$work/win" -j "$jobs"
(cd "$work/win" && quiet cpack -G ZIP)
cp "$work/win"/*-win64.zip "$work/win"/*-win64.msi "$staged/"
[ -n "$demo" ] || cp -R "$work/win/winget" "$staged/"

# The sums of the packages, and their signature: the one check of a
# Debian package's origin, which carries no signature of its own.
(cd "$staged" && find . -maxdepth 1 -type f -printf '%P\n' | sort | xargs -d '\n' sha256sum -- >"$work/SHA256SUMS")
mv "$work/SHA256SUMS" "$staged/"
if [ -n "$signing" ]; then
  (umask 077
   openssl pkcs12 -in "$pkcs12" -passin "file:$password_file" -nokeys -clcerts -out "$work/signer.pem"
   openssl pkcs12 -in "$pkcs12" -passin "file:$password_file" -nocerts -nodes -out "$work/signer.key") \
    2>"$work/step.log" || { cat "$work/step.log" >&2; die "cannot read the key and certificate of $pkcs12"; }
  quiet openssl cms -sign -binary -in "$staged/SHA256SUMS" -signer "$work/signer.pem" \
    -inkey "$work/signer.key" -outform DER -out "$staged/SHA256SUMS.sig"
  rm -f "$work/signer.key"
fi

mkdir -p "$out"
find "$out" -mindepth 1 -delete
cp -R "$staged"/. "$out/"
[ -n "$signing" ] || step "not signed: no key given (--sign-pkcs12, --sign-password-file, --tsa)"
step "done: $(cd "$out" && echo *) in $out"
