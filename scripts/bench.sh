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
    ./scripts/same-compiler-tree.sh build-release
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
./scripts/same-compiler-tree.sh "$build"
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
# The benchmark runs in a process group of its own (job control), its output through a pipe to tee
# in this script's group. SIGINT, SIGTERM or SIGHUP to this script goes on to that group, and the
# script waits for the benchmark to end before it ends the same way: the benchmark's own handler
# ends the outside programs it started and removes its folders.
scratch=$(mktemp -d)
log=$scratch/log
trap 'rm -rf "$scratch"' EXIT
bench_pid=
forward_signal() {
  if [[ -n $bench_pid ]]; then
    kill -"$1" -- -"$bench_pid" 2>/dev/null || true
    while kill -0 "$bench_pid" 2>/dev/null; do wait "$bench_pid" || true; done
  fi
  trap - "$1"
  kill -"$1" $$
}
for signal in INT TERM HUP; do
  trap "forward_signal $signal" "$signal"
done
run_bench() {
  local status tee_pid
  rm -f "$scratch/output"
  mkfifo "$scratch/output"
  tee "$log" <"$scratch/output" &
  tee_pid=$!
  set -m
  "$@" >"$scratch/output" 2>&1 &
  bench_pid=$!
  set +m
  set +e
  wait "$bench_pid"
  status=$?
  bench_pid=
  wait "$tee_pid"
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
