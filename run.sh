#!/usr/bin/env bash
# Installs what the project needs, builds an optimised program and starts it.
set -euo pipefail
cd "$(dirname "$0")"
./scripts/install-deps.sh
build=build-release
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DDV_BUILD_TESTS=OFF -DDV_BUILD_BENCH=OFF >/dev/null
cmake --build "$build" --target dorvantis -- -j"$(nproc)"
exec "$build/bin/dorvantis" "$@"
