#!/usr/bin/env bash
# Makes the records of tests/records/ anew: the demo's session of a clean
# update, of an update with each fault kind of the device panel, and of an
# unplug mid-stream (tests/records/make_record.cpp). Run it after a change
# of what the program sends: the strict replays of the test command show
# the first difference, and the new records' diff is read in review. The
# times of a record are the session's own and change with every run: the
# script says, for each record, how many lines changed besides them.
#
#   scripts/make-records.sh [BUILD_DIR]   (default build/plain)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/plain}
cmake --build "$build" -j "${ZK_JOBS:-4}" --target zk19-make-record >/dev/null
maker=$build/tests/records/zk19-make-record
runtime=$(mktemp -d)
trap 'rm -rf "$runtime"' EXIT
for kind in clean busy failed-reads failed-sends corrupt-echoes wrong-checksums failed-erases \
            input-report unplug; do
  QT_QPA_PLATFORM=offscreen XDG_RUNTIME_DIR=$runtime "$maker" "$kind" "tests/records/$kind.rec"
done
untimed() { grep -v '^# log ' | sed -E 's/^([0-9]+) [0-9]+ /\1 /; s/ us=[0-9]+$//'; }
for record in tests/records/*.rec; do
  if git cat-file -e "HEAD:$record" 2>/dev/null; then
    changed=$(diff <(git show "HEAD:$record" | untimed) <(untimed <"$record") | grep -c '^[<>]' || true)
    echo "$record: $(du -k "$record" | cut -f1) KiB, $changed lines changed besides the times"
  else
    echo "$record: $(du -k "$record" | cut -f1) KiB, new"
  fi
done
