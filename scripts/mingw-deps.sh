#!/usr/bin/env bash
# Builds what the Windows cross build links against, for x86_64-w64-mingw32:
# qtbase (shared, Release) from Debian's source package of the version
# installed on this machine, GoogleTest from /usr/src/googletest and Google
# Benchmark from its Debian source package. The Windows back end talks to
# hid.dll itself, so no hidapi is built.
#
# The result goes once into a cache folder outside any build tree,
#   ${ZK_MINGW_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/zk19-updater}/mingw-<key>
# where <key> is a hash of the versions, the compiler and the build options;
# later runs (and other clones) find it there. A change of any of them gives
# a new key and a new build. Prints the prefix on stdout.
#
# Sources come through a private apt configuration: a deb-src list made from
# the machine's own Debian mirror and suite, with its own lists and cache
# below the cache folder. Nothing of the system's apt set-up is changed.
#
# ZK_JOBS limits the build's parallelism (default: the number of cores).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
toolchain=$root/cmake/mingw-w64-x86_64.cmake
jobs=${ZK_JOBS:-$(nproc)}
cache_root=${ZK_MINGW_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/zk19-updater}

log() { echo "mingw-deps: $*" >&2; }
version_of() { dpkg-query -W -f='${Version}' "$1"; }

qt_version=$(version_of qt6-base-dev)          # host tools must match exactly
gtest_version=$(version_of googletest)
bench_version=$(version_of libbenchmark-dev)
gcc_version=$(x86_64-w64-mingw32-g++-posix -dumpfullversion)

# What the build is made of. The key changes with any version or option, or
# with the recipe's revision, to be raised when the steps below change.
recipe=3
# qtbase: Debian's host Qt provides moc, rcc, uic and the other host tools.
# OpenGL is off entirely; Debian's tarball has no wintab, so no tablet events;
# direct2d stays on (qwindows.dll does not link without it in 6.4), but
# direct2d1_1 is off: it only adds the qdirect2d platform plugin, a second
# build of the Windows plugin's sources that nothing loads. The modules the
# program does not use are off, but Qt Test is on for the window's tests;
# every 3rd-party library is the bundled one.
#
# Off besides, as nothing here uses them (the code, its tests, the Windows
# folder): the JPEG, GIF and ICO image plugins (the window's icon comes from
# the program's resources; PNG and XPM stay, the styles' icons are made of
# them), the PDF and ODF writers, the graphics view, style sheets and the
# widgets and dialogs the window never shows (but QInputDialog, which the
# Windows Vista style includes). The Fusion style stays: the
# offscreen platform, which the tests under wine draw on, asks for it.
# FreeType and HarfBuzz stay too: offscreen draws text through FreeType,
# and every platform shapes it with HarfBuzz.
qt_features=(
  -DINPUT_opengl=no -DFEATURE_opengl=OFF -DFEATURE_opengl_dynamic=OFF
  -DFEATURE_tabletevent=OFF
  -DFEATURE_network=OFF -DFEATURE_sql=OFF -DFEATURE_dbus=OFF
  -DFEATURE_printsupport=OFF -DFEATURE_xml=OFF -DFEATURE_concurrent=OFF
  -DFEATURE_icu=OFF -DFEATURE_glib=OFF -DFEATURE_zstd=OFF -DFEATURE_pkg_config=OFF
  -DFEATURE_system_zlib=OFF -DFEATURE_system_pcre2=OFF -DFEATURE_system_harfbuzz=OFF
  -DFEATURE_system_freetype=OFF -DFEATURE_system_png=OFF -DFEATURE_system_jpeg=OFF
  -DFEATURE_system_textmarkdownreader=OFF -DFEATURE_system_doubleconversion=OFF
  -DFEATURE_system_libb2=OFF -DFEATURE_system_sqlite=OFF
  -DFEATURE_direct2d1_1=OFF
  -DFEATURE_jpeg=OFF -DFEATURE_gif=OFF -DFEATURE_ico=OFF
  -DFEATURE_pdf=OFF -DFEATURE_textodfwriter=OFF
  -DFEATURE_graphicsview=OFF -DFEATURE_style_stylesheet=OFF
  -DFEATURE_mdiarea=OFF -DFEATURE_dockwidget=OFF -DFEATURE_toolbox=OFF
  -DFEATURE_calendarwidget=OFF -DFEATURE_datetimeedit=OFF -DFEATURE_wizard=OFF
  -DFEATURE_colordialog=OFF -DFEATURE_filedialog=OFF -DFEATURE_fontdialog=OFF
  -DFEATURE_fontcombobox=OFF -DFEATURE_errormessage=OFF
  -DFEATURE_progressdialog=OFF -DFEATURE_columnview=OFF -DFEATURE_undoview=OFF
  -DFEATURE_datawidgetmapper=OFF -DFEATURE_keysequenceedit=OFF
  -DFEATURE_lcdnumber=OFF -DFEATURE_dial=OFF -DFEATURE_commandlinkbutton=OFF
  -DFEATURE_splashscreen=OFF -DFEATURE_textbrowser=OFF
  -DFEATURE_tablewidget=OFF -DFEATURE_treewidget=OFF
)
# Qt builds Release at -O2 and QtCore and QtGui at -O3; -O1 everywhere costs
# far less compile time, and the program asks little speed of Qt (the
# benchmarks under wine keep their figures). Qt's own choice of flags is
# set aside for it, so the flags below are all there is. Precompiled
# headers stay on, as Qt has them: without them the build takes about a
# quarter more CPU time.
qt_flags=(
  -DQT_USE_DEFAULT_CMAKE_OPTIMIZATION_FLAGS=ON
  "-DCMAKE_C_FLAGS_RELEASE=-O1 -DNDEBUG" "-DCMAKE_CXX_FLAGS_RELEASE=-O1 -DNDEBUG"
)
other_options="googletest, benchmark: static"
key=$( { echo "recipe $recipe"
         echo "qt $qt_version gtest $gtest_version"
         echo "benchmark $bench_version gcc $gcc_version"
         echo "${qt_features[*]} ${qt_flags[*]} $other_options"; } | sha256sum | cut -c1-16)
prefix=$cache_root/mingw-$key

if [ -f "$prefix/.complete" ]; then echo "$prefix"; exit 0; fi

mkdir -p "$cache_root"
exec 9>"$cache_root/.lock"
log "waiting for the cache lock"
flock 9
if [ -f "$prefix/.complete" ]; then echo "$prefix"; exit 0; fi

# A failed build leaves its work folder; the next run goes on from the last
# finished stage.
work=$cache_root/work-$key
mkdir -p "$work"
dest=$work/dest   # installs go to $dest$prefix, then move into place whole
started=$SECONDS
log "building into $prefix (work folder $work, $jobs jobs)"

# --- sources through a private apt configuration -------------------------
apt_dir=$cache_root/apt
mkdir -p "$apt_dir/lists/partial" "$apt_dir/archives/partial" "$apt_dir/parts"
codename=$(. /etc/os-release && echo "${VERSION_CODENAME:-bookworm}")
: > "$apt_dir/sources.list"
rm -f "$apt_dir/parts/"*
# One-line lists: every "deb" line of this codename's suites as "deb-src".
for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
  [ -f "$f" ] || continue
  grep -E "^[[:space:]]*deb[[:space:]].*[[:space:]]$codename(-[a-z]+)?([[:space:]]|$)" "$f" \
    | sed -E 's/^[[:space:]]*deb[[:space:]]/deb-src /' >> "$apt_dir/sources.list" || true
done
# deb822 files: the stanzas of this codename, with Types: deb-src.
for f in /etc/apt/sources.list.d/*.sources; do
  [ -f "$f" ] || continue
  awk -v RS= -v ORS='\n\n' -v c="$codename" \
      '$0 ~ ("Suites:[^\n]*(^|[ \t])" c "([- \t\n]|$)") && /Types:[^\n]*deb/ {
         sub(/Types:[^\n]*/, "Types: deb-src"); print }' "$f" \
    > "$apt_dir/parts/$(basename "$f")"
done
apt_opts=(-o "Dir::Etc::SourceList=$apt_dir/sources.list"
          -o "Dir::Etc::SourceParts=$apt_dir/parts"
          -o "Dir::State=$apt_dir" -o "Dir::State::Lists=$apt_dir/lists"
          -o "Dir::State::status=/var/lib/dpkg/status"
          -o "Dir::Cache=$apt_dir" -o "Dir::Cache::Archives=$apt_dir/archives"
          -o "Debug::NoLocking=1" -o "APT::Sandbox::User=root")
if [ ! -f "$work/src/.done" ]; then
  log "apt-get update (private lists)"
  apt-get "${apt_opts[@]}" update -qq >&2
  rm -rf "$work/src" && mkdir -p "$work/src"
  (cd "$work/src" &&
   apt-get "${apt_opts[@]}" source -qq --download-only \
     "qt6-base=$qt_version" "benchmark=$bench_version" >&2 &&
   for dsc in *.dsc; do dpkg-source --no-check -x "$dsc" >/dev/null 2>&1; done)
  touch "$work/src/.done"
fi
qt_src=$(ls -d "$work"/src/qt6-base-*/)
bench_src=$(ls -d "$work"/src/benchmark-*/)

cross=(-G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Release
       -DCMAKE_INSTALL_PREFIX="$prefix")

# stage NAME SOURCE CMAKE-OPTIONS...: configure, build and install into
# $dest, once; the logs stay in the work folder.
stage() {
  local name=$1 src=$2; shift 2
  [ -f "$work/.done-$name" ] && return 0
  local t0=$SECONDS
  log "$name: configure and build"
  cmake -S "$src" -B "$work/$name" "${cross[@]}" "$@" >"$work/$name-configure.log" 2>&1 \
    || { tail -30 "$work/$name-configure.log" >&2; return 1; }
  cmake --build "$work/$name" -j "$jobs" >"$work/$name-build.log" 2>&1 \
    || { grep -B2 -A12 -m3 -E 'error|FAILED' "$work/$name-build.log" >&2; return 1; }
  DESTDIR=$dest cmake --install "$work/$name" >/dev/null
  touch "$work/.done-$name"
  log "$name: $((SECONDS - t0)) s"
}

stage googletest /usr/src/googletest -DBUILD_SHARED_LIBS=OFF -DINSTALL_GTEST=ON -DBUILD_GMOCK=ON
# Debian's build gives the version, as the tarball has no git history.
stage benchmark "$bench_src" -DBUILD_SHARED_LIBS=OFF -DGIT_VERSION="${bench_version%%-*}" \
  -DBENCHMARK_ENABLE_TESTING=OFF -DBENCHMARK_ENABLE_GTEST_TESTS=OFF \
  -DBENCHMARK_ENABLE_WERROR=OFF -DBENCHMARK_INSTALL_DOCS=OFF
stage qtbase "$qt_src" \
  -DQT_HOST_PATH=/usr -DQT_HOST_PATH_CMAKE_DIR="/usr/lib/$(gcc -print-multiarch)/cmake" \
  -DBUILD_SHARED_LIBS=ON -DQT_BUILD_EXAMPLES=OFF -DQT_BUILD_TESTS=OFF "${qt_features[@]}" "${qt_flags[@]}"

# The prefix is moved into place whole, so a cache folder is either complete
# or absent.
rm -rf "$prefix"
mv "$dest$prefix" "$prefix"
rm -rf "$work"
echo "qt $qt_version, googletest $gtest_version," \
     "benchmark $bench_version, gcc $gcc_version; built in $((SECONDS - started)) s" \
     > "$prefix/.complete"
log "done after $((SECONDS - started)) s: $prefix"
echo "$prefix"
