#!/usr/bin/env bash
# Builds the benchmarks optimised and runs one or all: scripts/bench.sh [bench_NAME] [benchmark args]
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh
build=build-bench
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DDV_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" -- -j"$(nproc)"
if [[ $# -gt 0 && "$1" == bench_* ]]; then
  target=$1; shift
  exec "$build/bench/$target" "$@"
fi
for b in "$build"/bench/bench_*; do "$b" "$@"; done
