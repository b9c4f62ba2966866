#!/usr/bin/env bash
# Builds with ThreadSanitizer and runs every test that starts threads (the algorithm thread and
# its tile workers, the render and window threads, the decoders' thread tests, the album's
# thumbnail loaders, folder watcher and scan, the photo list, the history's background step writer,
# and the recovery and close that wait for or give up its steps)
# several times. Any report fails the run, and so does an entry that selects no test or whose tests
# all skip (the virtual X server's cases skip here): a check that runs nothing must not pass.
#
# The build compiles every source of the programs it runs on its own (no unity batches, no
# precompiled headers), so a source that leans on a header another file of its batch happened to
# include fails here instead of on the day the batches shift. Clang builds it. Neither GCC 12's
# runtime nor clang 14's knows pthread_mutex_clocklock, and both take std::timed_mutex::try_lock_for
# for an unlock of a mutex that is not locked: the test programs of this build carry
# tests/support/tsan_clocklock.cpp, which takes that lock where the runtime sees it.
#
#   scripts/tsan.sh [runs] [program=filter ...]
#
# runs defaults to 5; JOBS sets the parallelism (default 4). Entries on the command line replace the
# list below, e.g. scripts/tsan.sh 2 album_tests=ThumbnailLoader.*
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-5}
shift || true
jobs=${JOBS:-4}
build=build-tsan
if ! [[ $runs =~ ^[1-9][0-9]*$ ]]; then
    echo "tsan.sh: runs must be a positive count, not '$runs'" >&2
    exit 2
fi

# A test program and the GoogleTest filter of its tests that start threads ("*": all of them).
entries=(
    "core_tests=*"
    "photo_filters_tests=*"
    "filters_resample_tests=*"
    "variations_tests=*"
    "resample_tests=*"
    "tone_tests=*"
    "platform_tests=*"
    "ui_skin_tests=*"
    "ui_spine_tests=*"
    "masking_tests=*"
    "codecs_tests=CodecThreads.*"
    "open_tests=RawDevelopment.*"
    "album_tests=ThumbnailLoader.*:FolderWatcher.*:PhotoScanTest.*:PhotoSearchTest.*"
    # The virtual X server's cases skip here; they run under xvfb_run from ctest.
    "album_view_tests=-AlbumViewXvfbTest.*"
    "app_history_tests=*"
    # Pages whose steps land late, recoveries that wait for them, a close that gives one up.
    "app_crash_recovery_tests=*"
    "app_main_window_tests=*StepStillBeingWritten*"
)
if (($# > 0)); then
    entries=("$@")
fi
programs=()
for entry in "${entries[@]}"; do
    if [[ $entry != *=* || -z ${entry%%=*} || -z ${entry#*=} ]]; then
        echo "tsan.sh: '$entry' is not program=filter" >&2
        exit 2
    fi
    programs+=("${entry%%=*}")
done

compilers=(-DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++)
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DDV_TSAN=ON -DDV_SANITIZE=OFF \
    -DDV_BUILD_BENCH=OFF -DCMAKE_CXX_FLAGS_DEBUG="-g1 -O1" "${compilers[@]}" \
    -DDV_LIB_UNITY_BATCH=0 -DDV_UNITY_BATCH=0 -DCMAKE_DISABLE_PRECOMPILE_HEADERS=ON
cmake --build "$build" -j"$jobs" --target $(printf '%s\n' "${programs[@]}" | sort -u)

export TSAN_OPTIONS="suppressions=$PWD/scripts/tsan.supp halt_on_error=0 second_deadlock_stack=1 history_size=4"
export QT_QPA_PLATFORM=offscreen
export DV_TEST_DATA=$PWD/tests/data
unset GTEST_FILTER GTEST_TOTAL_SHARDS GTEST_SHARD_INDEX
logs=$PWD/$build/tsan-logs
rm -rf "$logs"
mkdir -p "$logs"
started=$SECONDS

# Each entry runs in shards of about 25 tests (GoogleTest's own sharding), as ctest runs them.
shards=()
names=()
owners=()
total=0
for e in "${!entries[@]}"; do
    entry=${entries[$e]}
    program=${entry%%=*}
    filter=${entry#*=}
    path=$(find "$PWD/$build/tests" -type f -name "$program" -perm -u+x | head -n 1)
    if [[ -z $path ]]; then
        echo "tsan.sh: test program $program was not built" >&2
        exit 1
    fi
    count=$("$path" --gtest_filter="$filter" --gtest_list_tests | grep -c '^  ' || true)
    if ((count == 0)); then
        echo "tsan.sh: $program --gtest_filter=$filter selects no test" >&2
        exit 1
    fi
    total=$((total + count))
    n=$(((count + 24) / 25))
    ((n > 8)) && n=8
    for ((index = 0; index < n; ++index)); do
        shards+=("$e.$program.$index" "$path" "$filter" "$index" "$n")
        names+=("$e.$program.$index")
        owners+=("$e")
    done
done

# Runs one shard `runs` times, a process each; its log ends in a line "ok N" (tests that ran and
# passed, skipped ones not counted) or "failed".
run_shard() {
    local runs=$1 logs=$2 name=$3 path=$4 filter=$5 index=$6 count=$7
    local log=$logs/$name.log
    local ran=0 round status good
    for ((round = 1; round <= runs; ++round)); do
        status=0
        (cd "$(dirname "$path")" &&
            GTEST_TOTAL_SHARDS=$count GTEST_SHARD_INDEX=$index XDG_CONFIG_HOME=$logs/settings/$name \
                timeout --kill-after=10 1200 "$path" --gtest_filter="$filter") >>"$log" 2>&1 || status=$?
        if ((status != 0)) || grep -q '^WARNING: ThreadSanitizer' "$log"; then
            echo "failed (round $round, exit status $status)" >>"$log"
            return 0
        fi
        good=$(sed -n 's/^\[  PASSED  \] \([0-9]*\) tests\?\..*/\1/p' "$log" | tail -n 1)
        ran=$((ran + ${good:-0}))
    done
    echo "ok $ran" >>"$log"
}
export -f run_shard

printf '%s\0' "${shards[@]}" | xargs -0 -n 5 -P "$jobs" bash -c 'run_shard "$@"' _ "$runs" "$logs"

failed=0
ran=0
declare -A passed=()
for i in "${!names[@]}"; do
    name=${names[$i]}
    log=$logs/$name.log
    last=$(tail -n 1 "$log" 2>/dev/null || true)
    if [[ $last == "ok "* ]]; then
        ran=$((ran + ${last#ok }))
        passed[${owners[$i]}]=$((${passed[${owners[$i]}]:-0} + ${last#ok }))
    else
        echo "==== $name: ${last:-no result}" >&2
        cat "$log" >&2 2>/dev/null || true
        failed=1
    fi
done
if ((failed)); then
    echo "tsan.sh: a test failed or ThreadSanitizer reported (logs in $logs)" >&2
    exit 1
fi
# An entry whose every test skipped ran nothing under the check, as an empty selection does.
for e in "${!entries[@]}"; do
    if ((${passed[$e]:-0} == 0)); then
        echo "tsan.sh: ${entries[$e]%%=*} --gtest_filter=${entries[$e]#*=} runs no test: every test it" \
             "selects skipped (logs in $logs)" >&2
        failed=1
    fi
done
if ((failed)); then
    exit 1
fi
echo "tsan.sh: $total tests of ${#entries[@]} entries ran $runs times ($ran runs) with no report" \
     "in $((SECONDS - started)) s"
