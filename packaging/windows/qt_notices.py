#!/usr/bin/env python3
"""Writes the notices of the third-party code inside the Qt DLLs that the
Windows folder ships (Qt6Core, Qt6Gui, Qt6Widgets, qwindows,
qwindowsvistastyle), from the qt_attribution.json files of a qtbase source
tree and the licence files they name:

    packaging/windows/qt_notices.py <qtbase source> > packaging/windows/licenses/Qt-third-party.txt

Run it again when the Windows part's Qt changes version or options
(scripts/mingw-deps.sh): the list below is what that build compiles in,
found by the symbols of its DLLs (zlib's inflate, pcre2_compile, hb_*,
FT_*, png_*, md_parse, ...). The JPEG code lives in the qjpeg plugin, which
is not shipped; OpenGL, Vulkan, D-Bus and the network module are off."""
import json
import os
import sys

# (folder under src/, Id of the entry)
SHIPPED = [
    ("3rdparty/zlib", "zlib"),
    ("3rdparty/pcre2", "pcre2"),
    ("3rdparty/pcre2", "pcre2-sljit"),
    ("3rdparty/double-conversion", "doubleconversion"),
    ("3rdparty/tinycbor", "tinycbor"),
    ("3rdparty/easing", "easing"),
    ("3rdparty/blake2", "blake2"),
    ("3rdparty/sha3", "sha3_endian"),
    ("3rdparty/sha3", "sha3_keccak"),
    ("3rdparty/rfc6234", "rfc6234"),
    ("3rdparty/sha1", "sha1"),
    ("3rdparty/md4", "md4"),
    ("3rdparty/md5", "md5"),
    ("corelib/tools", "siphash"),
    ("corelib/text", "unicode-character-database"),
    ("corelib/text", "unicode-cldr"),
    ("3rdparty/harfbuzz-ng", "harfbuzz-ng"),
    ("3rdparty/freetype", "freetype"),
    ("3rdparty/freetype", "freetype-zlib"),
    ("3rdparty/freetype", "freetype-bdf"),
    ("3rdparty/freetype", "freetype-pcf"),
    ("3rdparty/libpng", "libpng"),
    ("3rdparty/md4c", "md4c"),
    ("3rdparty/icc", "icc-sRGB-color-profile"),
    ("gui/painting", "grayraster"),
    ("gui/painting", "smooth-scaling-algorithm"),
    ("gui/painting", "xserverhelper"),
    ("gui/text", "aglfn"),
]


def entries(path):
    with open(path, encoding="utf-8") as f:
        data = json.loads(f.read(), strict=False)
    return data if isinstance(data, list) else [data]


def qt_version(tree):
    with open(os.path.join(tree, ".cmake.conf"), encoding="utf-8") as f:
        for line in f:
            if line.startswith('set(QT_REPO_MODULE_VERSION "'):
                return line.split('"')[1]
    sys.exit("no QT_REPO_MODULE_VERSION in .cmake.conf")


def main():
    src = os.path.join(sys.argv[1], "src")
    out = sys.stdout
    out.write("Third-party code inside the Qt libraries of this folder\n"
              "========================================================\n\n"
              f"From the sources of qtbase {qt_version(sys.argv[1])}, by\n"
              "packaging/windows/qt_notices.py of zk19-updater's source.\n\n"
              "Qt6Core.dll, Qt6Gui.dll, Qt6Widgets.dll, platforms/qwindows.dll and\n"
              "styles/qwindowsvistastyle.dll hold, besides Qt's own code (LGPL-3.0,\n"
              "see THIRD-PARTY-NOTICES.txt), the following code of others, each under\n"
              "its own licence.\n")
    for folder, wanted in SHIPPED:
        base = os.path.join(src, folder)
        found = [e for e in entries(os.path.join(base, "qt_attribution.json"))
                 if e.get("Id") == wanted]
        if len(found) != 1:
            sys.exit(f"{folder}: no single entry {wanted}")
        e = found[0]
        title = e["Name"] + (f" {e['Version']}" if e.get("Version") else "")
        out.write("\n\n" + title + "\n" + "-" * len(title) + "\n\n")
        out.write(e.get("QtUsage", "").strip() + "\n\n")
        out.write("Licence: " + e.get("License", "").strip() + "\n\n")
        out.write(e.get("Copyright", "").strip() + "\n")
        files = e.get("LicenseFiles") or ([e["LicenseFile"]] if e.get("LicenseFile") else [])
        for name in files:
            with open(os.path.join(base, name), encoding="utf-8", errors="replace") as f:
                out.write("\n" + f.read().strip() + "\n")


if __name__ == "__main__":
    main()
