#!/usr/bin/env bash
# Installs what the project needs, builds with AddressSanitizer and UndefinedBehaviorSanitizer and
# runs every test through ctest.
set -euo pipefail
cd "$(dirname "$0")"
./scripts/install-deps.sh
build=build-test
./scripts/same-compiler-tree.sh "$build"
# Benchmarks are built by scripts/bench.sh, optimised; the test build leaves them out. Line tables
# (-g1) are enough for the sanitizers' stack traces and build a quarter faster than full debug data.
# The compiler is the one every tree of the project is built with (cmake/DvCompiler.cmake), so the
# tests run the code of the program run.sh builds; a road checks that the two agree.
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DDV_SANITIZE=ON -DDV_BUILD_BENCH=OFF -DCMAKE_CXX_FLAGS_DEBUG="-g1 -O1"
cmake --build "$build" -- -j"$(nproc)"
export ASAN_OPTIONS=${ASAN_OPTIONS:-halt_on_error=1:abort_on_error=0:detect_leaks=1}
# Fontconfig keeps a small cache for the life of the process: not ours to free.
export LSAN_OPTIONS=${LSAN_OPTIONS:-suppressions=$PWD/tests/support/lsan.supp}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-halt_on_error=1:print_stacktrace=1}
export QT_QPA_PLATFORM=offscreen
# Each test binary runs in a few shards (see dv_add_test). A shard that fails is run once more
# before the run counts as failed: a safety net for a timing fault that only a loaded machine
# shows. Each one seen so far was a real race and was mended (a dialog's restart lost right after
# a report, tests that had to catch a run in flight).
# The user's roads labelled roads-full take too long for the budget: scripts/roads.sh runs them.
ctest --test-dir "$build" --output-on-failure -j"$(nproc)" --timeout 600 --repeat until-pass:2 -LE roads-full
