#!/usr/bin/env bash
# Builds the benchmarks optimised and runs one or all: scripts/bench.sh [bench_NAME] [benchmark args]
#   scripts/bench.sh interactive [ROUNDS [PROGRAM]]  times the real program's window on a virtual X
#   server (bench/interactive/): the program as run.sh builds it unless another is given.
set -euo pipefail
cd "$(dirname "$0")/.."
if [[ $# -gt 0 && "$1" == interactive ]]; then
  shift
  rounds=${1:-3}
  ./scripts/install-deps.sh libxdamage-dev libxext-dev
  mkdir -p build-bench/interactive
  cc -O2 -Wall -o build-bench/interactive/damage_timer bench/interactive/damage_timer.c \
    -lXdamage -lXfixes -lXext -lX11 -lm
  if [[ $# -gt 1 ]]; then
    program=$2
  else
    cmake -S . -B build-release -G Ninja -DCMAKE_BUILD_TYPE=Release -DDV_BUILD_TESTS=OFF -DDV_BUILD_BENCH=OFF >/dev/null
    cmake --build build-release --target dorvantis -- -j"$(nproc)"
    program=build-release/bin/dorvantis
  fi
  exec bench/interactive/interactive_bench.sh "$program" build-bench/interactive/damage_timer \
    build-bench/interactive "$rounds"
fi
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
