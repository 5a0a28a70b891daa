#!/usr/bin/env bash
# Makes the records of tests/records/ anew: the demo's session of a clean
# update, of an update with each fault kind of the device panel, and of an
# unplug mid-stream (tests/records/make_record.cpp). Run it after a change
# of what the program sends: the strict replays of the test command show
# the first difference, and the new records' diff is read in review.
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
du -k tests/records/*.rec
