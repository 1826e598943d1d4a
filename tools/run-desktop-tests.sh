#!/usr/bin/env bash
# Runs the desktop tests (desktop_test) of a build on Xvfb, its cases split into shards that run
# side by side, each on an X server of its own: a case spends most of its time waiting for a
# window, for the printer or for an installation, not computing. Prints each shard's output in
# turn; fails when a shard fails.
# Usage: bash tools/run-desktop-tests.sh BUILD_DIR [SHARDS] [GTEST_FILTER]
#   SHARDS defaults to the number of processors, at least 2 and at most 4.
set -euo pipefail
cd "$(dirname "$0")/.."
build=$1
shards=${2:-}
filter=${3:-}
if [[ -z $shards ]]; then
  shards=$(nproc 2>/dev/null || echo 2)
  ((shards < 2)) && shards=2
  ((shards > 4)) && shards=4
fi
args=()
[[ -n $filter ]] && args+=(--gtest_filter="$filter")
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
pids=()
for ((i = 0; i < shards; i++)); do
  # Each shard looks for a free display from a number of its own, so that two starting at once do
  # not take the same one. -noreset: between two cases no client is connected, and a server that
  # resets then refuses the next case's connection for a moment.
  GTEST_TOTAL_SHARDS=$shards GTEST_SHARD_INDEX=$i QV_DESKTOP_BUILD=$build \
    xvfb-run -a -n $((100 + 20 * i)) -s "-screen 0 1280x1024x24 -nolisten tcp -noreset" \
    "$build/bin/desktop_test" "${args[@]}" >"$out/$i" 2>&1 &
  pids+=($!)
done
failed=0
for ((i = 0; i < shards; i++)); do
  wait "${pids[$i]}" || failed=1
done
for ((i = 0; i < shards; i++)); do
  echo "-- desktop shard $((i + 1)) of $shards"
  cat "$out/$i"
done
exit $failed
