#!/usr/bin/env bash
# Checks the licence and the third-party notices of a Windows folder (the
# unpacked ZIP, or the folder the MSI installed):
#   - LICENSE.txt is the project's LICENSE;
#   - THIRD-PARTY-NOTICES.txt names every DLL of the folder and says where
#     the source of Qt and of the compiler's runtime is;
#   - every licence file it refers to is in licenses/, and licenses/ holds
#     no file it does not refer to.
#
#   tests/packaging/check_windows_notices.sh FOLDER
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
folder=$1
notices=$folder/THIRD-PARTY-NOTICES.txt
failures=0
fail() { echo "FAIL: $(basename "$folder"): $*" >&2; failures=$((failures + 1)); }

# Line ends aside: Windows editors take either.
cmp -s <(tr -d '\r' <"$root/LICENSE") <(tr -d '\r' <"$folder/LICENSE.txt" 2>/dev/null) \
  || fail "LICENSE.txt is not the project's LICENSE"
if [ ! -s "$notices" ]; then
  fail "no THIRD-PARTY-NOTICES.txt"
else
  text=$(tr -d '\r' <"$notices")
  while IFS= read -r dll; do
    grep -qF "$dll" <<<"$text" || fail "THIRD-PARTY-NOTICES.txt does not name $dll"
  done < <(cd "$folder" && find . -iname '*.dll' | sed 's|^\./||' | sort)
  # One source line for Qt, and on MinGW one for each runtime.
  sources=$(grep -c '^Source: ' <<<"$text" || true)
  expected=1
  [ -e "$folder/libstdc++-6.dll" ] && expected=3
  [ "$sources" = "$expected" ] || fail "$sources source lines in THIRD-PARTY-NOTICES.txt, expected $expected"
  # Every licence file it or the Qt list refers to is there, and only those.
  referred=$(cat "$notices" "$folder"/licenses/*.txt 2>/dev/null | tr -d '\r' |
             grep -o 'licenses/[A-Za-z0-9.+-]*\.txt' | sort -u)
  present=$(cd "$folder" && find licenses -type f 2>/dev/null | sort)
  [ "$referred" = "$present" ] \
    || fail "licence files referred to and present differ: $(diff <(echo "$referred") <(echo "$present") | grep '^[<>]' | tr '\n' ' ')"
  for file in $present; do
    [ -s "$folder/$file" ] || fail "$file is empty"
  done
fi
[ "$failures" -eq 0 ] || exit 1
echo "-- $(basename "$folder"): LICENSE.txt and THIRD-PARTY-NOTICES.txt cover its $(cd "$folder" && find . -iname '*.dll' | wc -l) DLLs"
