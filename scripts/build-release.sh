#!/usr/bin/env bash
# Builds the optimised program into build-release, as ./run.sh starts it and the roads drive it.
#   scripts/build-release.sh [JOBS]
set -euo pipefail
cd "$(dirname "$0")/.."
build=build-release
./scripts/same-compiler-tree.sh "$build"
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DDV_BUILD_TESTS=OFF -DDV_BUILD_BENCH=OFF >/dev/null
cmake --build "$build" --target dorvantis -- -j"${1:-$(nproc)}"
