#!/usr/bin/env bash
# Runs the whole test suite N times in a row while every core is kept busy, to show that no test
# depends on how quickly the machine answers. Builds like ./test.sh first. Stops at the first
# failing run and says which run and which tests failed. Not part of CI.
#   scripts/stress-test.sh N [extra ctest arguments...]
#   scripts/stress-test.sh 5 -L roads      the user's roads, five times in a row under the load
# DV_STRESS_LOAD sets the number of busy loops (default: one per core), DV_STRESS_JOBS the tests run
# at once (default: one per core), DV_STRESS_BUILD the build folder (default: build-test, as ./test.sh).
set -euo pipefail
cd "$(dirname "$0")/.."

runs=${1:-}
[[ "$runs" =~ ^[1-9][0-9]*$ ]] || { echo "usage: $0 N [ctest arguments...]" >&2; exit 2; }
shift
cores=$(nproc)
load=${DV_STRESS_LOAD:-$cores}
jobs=${DV_STRESS_JOBS:-$cores}

./scripts/install-deps.sh
build=${DV_STRESS_BUILD:-build-test}
./scripts/same-compiler-tree.sh "$build"
# Configured as ./test.sh configures it, so that a tree it built is not built again.
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DDV_SANITIZE=ON -DDV_BUILD_BENCH=OFF -DCMAKE_CXX_FLAGS_DEBUG="-g1 -O1"
cmake --build "$build" -- -j"$cores"
# The roads' optimised program is built before the first run, outside the timed runs.
if [[ "$*" == *road* ]]; then
  ./scripts/build-release.sh "$cores"
fi
export ASAN_OPTIONS=${ASAN_OPTIONS:-halt_on_error=1:abort_on_error=0:detect_leaks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-halt_on_error=1:print_stacktrace=1}
export LSAN_OPTIONS=${LSAN_OPTIONS:-suppressions=$PWD/tests/support/lsan.supp}
export QT_QPA_PLATFORM=offscreen

# The load: busy loops this script starts, remembers by process id and stops on any exit, together
# with a test run in progress.
loaders=()
tests_pid=
stop_load() {
  [[ -n "$tests_pid" ]] && kill "$tests_pid" 2>/dev/null
  for pid in "${loaders[@]}"; do
    kill "$pid" 2>/dev/null || true
  done
  for pid in "${loaders[@]}"; do
    wait "$pid" 2>/dev/null || true
  done
  loaders=()
}
trap stop_load EXIT
trap 'exit 130' INT TERM
for ((i = 0; i < load; i++)); do
  bash -c 'while :; do :; done' &
  loaders+=("$!")
done
echo "load: $load busy loops (${loaders[*]}); $jobs tests at once; $runs runs"

logs="$build/stress"
mkdir -p "$logs"
for ((run = 1; run <= runs; run++)); do
  log="$logs/run-$run.log"
  start=$SECONDS
  # A list left by an earlier run would name tests this one did not fail.
  rm -f "$build/Testing/Temporary/LastTestsFailed.log"
  # In the background, so that an interrupt stops the run at once instead of after it.
  ctest --test-dir "$build" --no-tests=error --output-on-failure -j"$jobs" --timeout 600 "$@" >"$log" 2>&1 &
  tests_pid=$!
  status=0
  wait "$tests_pid" || status=$?
  tests_pid=
  if [[ $status -eq 0 ]]; then
    echo "run $run of $runs passed ($((SECONDS - start)) s)"
  else
    echo "run $run of $runs FAILED ($((SECONDS - start)) s); output in $log"
    if grep -q "No tests were found" "$log"; then
      echo "the arguments select no test: a run that tests nothing does not pass"
    elif [[ -f "$build/Testing/Temporary/LastTestsFailed.log" ]]; then
      echo "failed tests:"
      sed 's/^[0-9]*:/  /' "$build/Testing/Temporary/LastTestsFailed.log"
    fi
    exit 1
  fi
done
echo "all $runs runs passed under load"
