#!/usr/bin/env bash
# Builds the benchmarks optimised and runs one or all: scripts/bench.sh [bench_NAME] [benchmark args]
set -euo pipefail
cd "$(dirname "$0")/.."
# Peers the benchmarks time in the same run: OpenCV and libvips in-process, python3-opencv and
# jpegoptim as outside programs.
./scripts/install-deps.sh libopencv-dev libvips-dev python3-opencv jpegoptim
build=build-bench
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DDV_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" -- -j"$(nproc)"
if [[ $# -gt 0 && "$1" == bench_* ]]; then
  target=$1; shift
  exec "$build/bench/$target" "$@"
fi
for b in "$build"/bench/bench_*; do "$b" "$@"; done
