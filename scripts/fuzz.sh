#!/usr/bin/env bash
# Builds one libFuzzer target with clang and runs it: scripts/fuzz.sh NAME SECONDS [libFuzzer args]
# The corpus lives in fuzz/corpus/NAME (seeds committed there are used and new finds kept in
# build-fuzz/corpus/NAME). An input that runs longer than 10 s fails the run, and every input over
# 1 s is reported, so no small file may keep a decoder busy. Every source is compiled on its own
# (no unity batches, no precompiled headers): a missing include cannot hide behind a neighbour.
set -euo pipefail
cd "$(dirname "$0")/.."
name=${1:?usage: scripts/fuzz.sh NAME SECONDS}
seconds=${2:-60}
shift 2 || true
./scripts/install-deps.sh
# Several fuzzers may be started at once: one build at a time in the shared folder.
mkdir -p build-fuzz
exec 9>build-fuzz/.build.lock
flock 9
# Targets that run the user-interface toolkit need the folders above the engine.
app=OFF
grep -Eq "^ *dv_add_fuzzer\(fuzz_${name} .*DEPENDS.* ui( |\)|$)" fuzz/CMakeLists.txt && app=ON
cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DDV_FUZZ=ON -DDV_BUILD_APP=$app \
  -DDV_LIB_UNITY_BATCH=0 -DDV_UNITY_BATCH=0 -DCMAKE_DISABLE_PRECOMPILE_HEADERS=ON >/dev/null
cmake --build build-fuzz --target "fuzz_$name" -- -j"$(nproc)"
flock -u 9
mkdir -p "build-fuzz/corpus/$name" "build-fuzz/artifacts/$name"
seeds=()
[[ -d "fuzz/corpus/$name" ]] && seeds+=("fuzz/corpus/$name")
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-halt_on_error=1:print_stacktrace=1}
exec "build-fuzz/fuzz_$name" -max_total_time="$seconds" -timeout=10 -report_slow_units=1 -rss_limit_mb=4096 -artifact_prefix="build-fuzz/artifacts/$name/" \
  "build-fuzz/corpus/$name" "${seeds[@]}" "$@"
