#!/usr/bin/env bash
# Builds the benchmarks optimised and runs one or all: scripts/bench.sh [bench_NAME] [benchmark args]
#   scripts/bench.sh interactive [ROUNDS [PROGRAM]]  times the real program's window on a virtual X
#   server (bench/interactive/): the program as run.sh builds it unless another is given.
# JOBS sets how many compilers the build runs at once (default: one per core). A filter that selects
# no benchmark fails the run, as a check that measures nothing must not pass.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=${JOBS:-$(nproc)}
if ! [[ $jobs =~ ^[1-9][0-9]*$ ]]; then
  echo "bench.sh: JOBS must be a positive count, not '$jobs'" >&2
  exit 2
fi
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
    cmake --build build-release --target dorvantis -- -j"$jobs"
    program=build-release/bin/dorvantis
  fi
  exec bench/interactive/interactive_bench.sh "$program" build-bench/interactive/damage_timer \
    build-bench/interactive "$rounds"
fi
# Peers the benchmarks time in the same run: OpenCV and libvips in-process (their development
# packages, which only the benchmarks link), python3-opencv and jpegoptim as outside programs.
./scripts/install-deps.sh libopencv-dev libvips-dev python3-opencv jpegoptim
build=build-bench
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DDV_BUILD_TESTS=OFF >/dev/null
# A build folder made before the packages were installed keeps what it found then: look again.
for peer in OPENCV VIPS; do
  if ! grep -q "^DV_${peer}_FOUND:INTERNAL=1" "$build/CMakeCache.txt"; then
    cmake -S . -B "$build" -U "DV_${peer}*" -U "__pkg_config_checked_DV_${peer}" >/dev/null
    grep -q "^DV_${peer}_FOUND:INTERNAL=1" "$build/CMakeCache.txt" ||
      { echo "bench.sh: the build does not find the peer library $peer (pkg-config: opencv4, vips-cpp)" >&2; exit 1; }
  fi
done
# Runs one benchmark program: its exit code, or 3 when its filter selected none of its benchmarks
# (Google Benchmark says so and still ends with success: a run that measured nothing).
log=$(mktemp)
trap 'rm -f "$log"' EXIT
run_bench() {
  local status
  set +e
  "$@" 2>&1 | tee "$log"
  status=${PIPESTATUS[0]}
  set -e
  if ((status == 0)) && grep -q '^Failed to match any benchmarks' "$log"; then
    return 3
  fi
  return "$status"
}
if [[ $# -gt 0 && "$1" == bench_* ]]; then
  target=$1; shift
  cmake --build "$build" --target "$target" -- -j"$jobs"
  status=0
  run_bench "$build/bench/$target" "$@" || status=$?
  if ((status == 3)); then
    echo "bench.sh: $target ran no benchmark: its filter selects none" >&2
    exit 1
  fi
  exit "$status"
fi
cmake --build "$build" -- -j"$jobs"
ran=0
for b in "$build"/bench/bench_*; do
  status=0
  run_bench "$b" "$@" || status=$?
  if ((status == 0)); then
    ran=$((ran + 1))
  elif ((status != 3)); then
    exit "$status"
  fi
done
if ((ran == 0)); then
  echo "bench.sh: no benchmark ran: the filter selects none in any program" >&2
  exit 1
fi
