#!/usr/bin/env bash
# Builds with ThreadSanitizer and runs every test that starts threads (the algorithm thread and
# its tile workers, the render and window threads, the decoders' thread tests) several times. Any
# report fails the run. Not part of CI: it takes a while.
#
# The build compiles every source of the tree on its own (no unity batches, no precompiled
# headers), so a source that leans on a header another file of its batch happened to include
# fails here instead of on the day the batches shift.
#
#   scripts/tsan.sh [runs]     runs defaults to 5; JOBS sets the parallelism (default 4)
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-5}
jobs=${JOBS:-4}
build=build-tsan

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DDV_TSAN=ON -DDV_SANITIZE=OFF \
    -DDV_BUILD_BENCH=OFF -DCMAKE_CXX_FLAGS_DEBUG="-g -O1" \
    -DDV_LIB_UNITY_BATCH=0 -DDV_UNITY_BATCH=0 -DCMAKE_DISABLE_PRECOMPILE_HEADERS=ON
cmake --build "$build" -j"$jobs"

# Test programs whose tests start threads, run whole; and single suites of the others.
programs=(core_tests photo_filters_tests filters_resample_tests variations_tests resample_tests
          tone_tests platform_tests ui_skin_tests ui_spine_tests masking_tests)
suites=(CodecThreads RawDevelopment PhotoScanTest)

names=()
for program in "${programs[@]}"; do
    path=$(find "$build/tests" -type f -name "$program" -perm -u+x | head -n 1)
    if [[ -z $path ]]; then
        echo "tsan.sh: test program $program was not built" >&2
        exit 1
    fi
    # --gtest_list_tests prints "Suite." lines followed by indented case names.
    while IFS= read -r suite; do
        names+=("${suite%.}")
    done < <(QT_QPA_PLATFORM=offscreen "$path" --gtest_list_tests | grep -v '^ ' | sed 's/ .*//')
done
names+=("${suites[@]}")
regex="^($(IFS='|'; echo "${names[*]}"))\\."

export TSAN_OPTIONS="suppressions=$PWD/scripts/tsan.supp halt_on_error=0 second_deadlock_stack=1 history_size=4"
export QT_QPA_PLATFORM=offscreen
ctest --test-dir "$build" -R "$regex" -j"$jobs" --timeout 1200 --repeat until-fail:"$runs" \
    --output-on-failure
echo "tsan.sh: ${#names[@]} suites ran $runs times with no report"
