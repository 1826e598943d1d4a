#!/usr/bin/env bash
# Builds the package and runs the main job.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc 2>/dev/null || echo 2)
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j"$jobs"
if [[ -x build/bin/qvprint ]]; then
  exec build/bin/qvprint "$@"
fi
exec build/bin/qv4100-emulator --self-check
