#!/usr/bin/env bash
# Runs the fuzz targets of a fuzz build (fuzz/, built with -DQV_FUZZ=ON): each target first once
# over its seed inputs (fuzz/corpus/NAME; every one must pass), then for a fixed time starting
# from them. New inputs found on the way stay in a scratch folder; an input that breaks a target
# is kept as BUILD/fuzz-artifacts/NAME-crash-*. Targets run side by side, one per processor.
# Usage: bash tools/run-fuzz.sh [build dir, default build-fuzz] [seconds per target, default 20]
#        (QV_FUZZ_TARGETS="ini registry" limits the run to those targets, QV_FUZZ_JOBS=N runs N
#        targets at a time)
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${1:-build-fuzz}
seconds=${2:-20}
jobs=${QV_FUZZ_JOBS:-$(nproc 2>/dev/null || echo 2)}
targets=${QV_FUZZ_TARGETS:-$(ls fuzz/corpus)}
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
mkdir -p "$dir/fuzz-artifacts"

export QV_TIME_SCALE=0.01
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:detect_odr_violation=0:verify_asan_link_order=0
export LSAN_OPTIONS=suppressions=$PWD/tools/lsan.supp:print_suppressions=0
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

run_target() {
  local name=$1 bin=$dir/bin/fuzz_$1 seeds=fuzz/corpus/$1 log=$scratch/$1.log
  mkdir -p "$scratch/$name"
  local options=(-timeout=60 -artifact_prefix="$dir/fuzz-artifacts/$name-" -print_final_stats=1)
  if ! "$bin" "${options[@]}" "$seeds"/* >"$log" 2>&1; then
    echo "fuzz $name: a seed input fails"; tail -n 60 "$log"; return 1
  fi
  if ! "$bin" "${options[@]}" -max_total_time="$seconds" -max_len=65536 "$scratch/$name" "$seeds" >>"$log" 2>&1; then
    echo "fuzz $name: an input breaks it"; tail -n 60 "$log"; return 1
  fi
  echo "fuzz $name: $(ls "$seeds" | wc -l) seeds pass; $(grep -o 'stat::number_of_executed_units: [0-9]*' "$log" | tail -n 1 | cut -d' ' -f2) inputs in ${seconds} s"
}

for name in $targets; do
  while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do wait -n || true; done
  (if run_target "$name"; then echo 0 >"$scratch/$name.rc"; fi) >"$scratch/$name.result" 2>&1 &
done
wait
failed=0
for name in $targets; do
  cat "$scratch/$name.result"
  [ "$(cat "$scratch/$name.rc" 2>/dev/null)" = 0 ] || failed=1
done
exit $failed
