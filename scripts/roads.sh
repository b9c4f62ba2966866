#!/usr/bin/env bash
# Runs every road of tests/roads (the optimised program under Xvfb, worked with xdotool) through
# ctest in the test build, as ./test.sh builds it; ./test.sh itself runs only the quickest roads.
#   scripts/roads.sh [extra ctest arguments...]
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh
build=build-test
./scripts/same-compiler-tree.sh "$build"
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DDV_SANITIZE=ON -DDV_BUILD_BENCH=OFF -DCMAKE_CXX_FLAGS_DEBUG="-g1 -O1" >/dev/null
cmake --build "$build" --target road_dng_maker dorvantis -- -j"$(nproc)"
exec ctest --test-dir "$build" -L roads --no-tests=error --output-on-failure -j"${DV_ROAD_JOBS:-2}" "$@"
