#!/usr/bin/env bash
# The programs' command line, from outside: --version names the program's
# version, the firmware version it carries and the SHA-256 of the carried
# image, computed here from the image file or, for a build without one,
# from the generated test pattern spelt here; --help lists the program's
# own options and nothing else; an unknown option, a stray argument or a
# value that will not do is refused with one line that names it and points
# to --help, exit status 2, before the display is looked for; where Qt
# cannot start (no display, no such platform plugin) the program says why
# in one line, exit status 1. None of them
# shows the window or ends a process, and --version and the refusals
# answer while another copy holds the instance guard.
#
#   check_command_line.sh PROGRAM NAME PROJECT_VERSION FIRMWARE_VERSION IMAGE|- [GUARD_HOLDER]
#
# IMAGE - means the generated pattern. ZK_RUNNER starts the programs: for a
# Windows build wine-run.sh with message_box_reader, which reads the
# message box the answer comes in there and presses OK. GUARD_HOLDER is a build of the program that
# says "shown" when its window is up and ends when its stdin does (Linux
# only: it takes the guard and ends "Qelvar.exe" processes at start-up).
set -uo pipefail
program=$1 name=$2 version=$3 firmware=$4 image=$5 holder=${6:-}
runner=${ZK_RUNNER:-}
boxed=${runner:+yes}  # the answers come in a message box
# A window that did open by mistake needs no display.
[ -n "$runner" ] || export QT_QPA_PLATFORM=offscreen
work=$(mktemp -d)
trap 'exec 8>&- 2>/dev/null; kill $stand_in 2>/dev/null; rm -rf "$work"' EXIT
stand_in=
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

if [ "$image" = - ]; then
  # The pattern of a build without an image: 106,496 bytes, each the top
  # byte of the 32-bit LCG x = x * 1664525 + 1013904223 from 0x5A4B3119.
  perl -e 'my $x = 0x5A4B3119; my $s = "";
           for (1 .. 106496) { $x = ($x * 1664525 + 1013904223) & 0xFFFFFFFF; $s .= chr($x >> 24) }
           print $s' >"$work/image.bin"
  image=$work/image.bin
fi
[ "$(stat -c %s "$image")" = 106496 ] || { echo "the image is not 106496 bytes" >&2; exit 1; }
sha=$(sha256sum "$image" | cut -d' ' -f1)

run() {  # expected exit status, name, arguments...; output in $work/out, $work/err
  local expected=$1 what=$2 status; shift 2
  timeout 60 $runner "$program" "$@" >"$work/out" 2>"$work/err"
  status=$?
  tr -d '\r' <"$work/out" >"$work/out.unix"; mv "$work/out.unix" "$work/out"
  tr -d '\r' <"$work/err" >"$work/err.unix"; mv "$work/err.unix" "$work/err"
  if [ "$expected" = nonzero ]; then
    [ "$status" -ne 0 ] && [ "$status" -ne 124 ] || fail "$what: exit status $status, expected non-zero"
  else
    [ "$status" -eq "$expected" ] || fail "$what: exit status $status, expected $expected"
  fi
}

# A stand-in named Qelvar.exe, which a start of the window would end.
if [ -z "$runner" ]; then
  cp "$(command -v sleep)" "$work/Qelvar.exe"
  "$work/Qelvar.exe" 300 & stand_in=$!
fi

expected_version="$name $version
firmware $firmware
firmware SHA-256 $sha"
for option in --version -v; do
  run 0 "$option" "$option"
  [ "$(cat "$work/out")" = "$expected_version" ] \
    || fail "$option says (expected: $expected_version):
$(cat "$work/out" "$work/err")"
done

# The options each program takes, as --help lists them.
options="-h --help -v --version --record --record-serial"
case $name in
  *-demo) options="$options --plugged --latency-us --replay --replay-lenient --replay-fast --replay-quit --replay-image" ;;
esac
run 0 --help --help
listed=$(grep -oE -- '(^|[ ,])--?[a-z][a-z-]*' "$work/out" | grep -oE -- '--?[a-z-]+' | sort -u)
[ "$listed" = "$(tr ' ' '\n' <<<"$options" | sort -u)" ] \
  || fail "--help lists $(echo $listed), expected $options: $(cat "$work/out")"

# A refusal: exit status 2, one line naming what was wrong, the hint to
# --help, and nothing else.
refused() {  # what the line names, arguments...
  local named=$1; shift
  run 2 "$*" "$@"
  local said
  said=$(cat "$work/out" "$work/err")
  if [ -n "$boxed" ]; then
    # In a box each clause on a line of its own: the box never breaks the
    # hint that ends it.
    [ "$(printf '%s\n' "$said" | tail -n 1)" = "see --help" ] \
      || fail "$*: the hint is not on a line of its own: $said"
    said=$(printf '%s\n' "$said" | tr '\n' ' ')
  fi
  [ "$(printf '%s\n' "$said" | wc -l)" -eq 1 ] || fail "$*: not one line: $said"
  grep -qF -- "'$named" <<<"$said" || fail "$*: does not name $named: $said"
  grep -qF -- "--help" <<<"$said" || fail "$*: no hint to --help: $said"
}
refused --no-such-option --no-such-option
refused stray-argument stray-argument
refused -platform -platform offscreen
refused --help-all --help-all
refused --version --version=1
refused stray-argument --version stray-argument
refused --record "--record=$work/no-folder/x.rec"
refused --record --record "$work"
# Files that are not what a record is: opened to write, the FIFO would
# hold the start until something read it. (Linux's own: under wine a FIFO
# or /dev/zero of the Unix side is no file Windows could name.)
if [ -z "$runner" ]; then
  mkfifo "$work/record.fifo"
  refused --record "--record=$work/record.fifo"
  refused --record --record=/dev/zero
fi
refused --record-serial --record-serial
# A value that looks like an option is none: no file named "--plugged".
(cd "$work" && refused --record --record --version)
[ ! -e "$work/--version" ] || fail "--record took an option for its file"
[ ! -e "$work/no-folder" ] || fail "a refused --record made its folder"
case $name in
  *-demo)
    for latency in abc -1 20001 1e3 " 5" ""; do
      refused --latency-us "--latency-us=$latency"
    done
    refused --latency-us --plugged --latency-us
    refused --plugged --plugged=yes
    # The record being replayed is never written: refused before anything
    # is opened, by any name of it.
    cp "$(dirname "$0")/../records/busy.rec" "$work/kept.rec"
    ln -s "$work/kept.rec" "$work/link.rec"
    ln "$work/kept.rec" "$work/hard.rec"
    kept=$(cat "$work/kept.rec")
    for same in "$work/kept.rec" "$work/./kept.rec" "$work/link.rec" "$work/hard.rec"; do
      refused --record "--replay=$work/kept.rec" "--record=$same"
    done
    [ "$(cat "$work/kept.rec")" = "$kept" ] || fail "a refused --record touched the replayed record"
    for flag in --replay-lenient --replay-fast --replay-quit "--replay-image=$work/kept.rec"; do
      refused "${flag%%=*}" "$flag"
    done
    refused --replay --replay --replay-fast
    ;;
esac

# Without a display: one line, exit status 1, and the options were
# checked before it was looked for.
if [ -z "$runner" ]; then
  no_display="env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM XDG_SESSION_TYPE="
  accepted=
  case $name in *-demo) accepted="--plugged --latency-us=0 --latency-us 20000" ;; esac
  # Qt's own reason, whichever it is: no X server, no such plugin.
  for start in "$no_display|could not connect to display" \
               "env QT_QPA_PLATFORM=zk-no-such-platform|\"zk-no-such-platform\""; do
    runner=${start%%|*} run 1 "${start%%|*}" $accepted
    said=$(cat "$work/out" "$work/err")
    [ "$(printf '%s\n' "$said" | wc -l)" -eq 1 ] && grep -qF -- "${start#*|}" <<<"$said" \
      || fail "${start%%|*}: not one line with Qt's reason (${start#*|}): $said"
  done
  runner=$no_display refused --no-such-option --no-such-option
fi

if [ -n "$stand_in" ]; then
  kill -0 "$stand_in" 2>/dev/null || fail "a command-line answer ended the process named Qelvar.exe"
fi

# An accepted --latency-us reaches the device: every transfer the demo
# records takes at least that long. The last value given counts; none is
# 500 microseconds. A lower bound only: a busy machine makes them longer.
# After the stand-in's check, which watches the answers: these seconds of
# windows would only leave it longer in reach of other tests' start-ups.
if [ -z "$runner" ]; then
  case $name in
    *-demo)
      for latency_case in "500|" "20000|--latency-us=20000" "20000|--latency-us=0 --latency-us 20000"; do
        least=${latency_case%%|*} given=${latency_case#*|}
        rm -f "$work/latency.rec"
        # The guard's lock in a runtime folder of its own: another test may
        # run this demo at the same time.
        XDG_RUNTIME_DIR=$work timeout 2 "$program" --plugged $given --record "$work/latency.rec" \
          >"$work/latency.out" 2>&1
        took=$(grep -E '^[0-9]+ [0-9]+ (set|get) .* us=[0-9]+$' "$work/latency.rec" 2>/dev/null \
               | sed 's/.* us=//')
        [ "$(printf '%s' "$took" | grep -c .)" -ge 4 ] \
          || fail "--plugged $given: fewer than 4 transfers recorded in 2 s: $(cat "$work/latency.out")"
        shortest=$(printf '%s\n' "$took" | sort -n | head -1)
        [ "${shortest:-0}" -ge "$least" ] \
          || fail "--plugged $given: a transfer took $shortest us, expected at least $least"
      done
      ;;
  esac
fi

# With a copy running from the same file, --version still answers.
if [ -n "$holder" ] && [ -z "$runner" ]; then
  mkfifo "$work/stdin"
  QT_QPA_PLATFORM=offscreen "$holder" <"$work/stdin" >"$work/holder.out" 2>&1 & holder_pid=$!
  exec 8>"$work/stdin"
  for _ in $(seq 200); do
    grep -q '^shown' "$work/holder.out" && break
    sleep 0.05
  done
  grep -q '^shown' "$work/holder.out" || fail "the guard's holder did not show its window"
  program=$holder run 0 "--version beside a running copy" --version
  grep -q "^firmware SHA-256 " "$work/out" || fail "--version beside a running copy: $(cat "$work/out" "$work/err")"
  grep -q '^box' "$work/out" && fail "--version beside a running copy was refused"
  grep -q '^shown' "$work/out" && fail "--version showed the window"
  program=$holder refused stray-argument stray-argument
  grep -q '^box' "$work/out" "$work/err" && fail "a refusal beside a running copy showed the guard's box"
  exec 8>&-
  wait "$holder_pid"
fi

[ "$failures" -eq 0 ] || exit 1
echo "command line of $(basename "$program"): version, help and refusals as expected"
