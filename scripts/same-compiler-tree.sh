#!/usr/bin/env bash
# Forgets a build folder's configuration when an earlier configure chose another compiler than
# the one every tree is built with (cmake/DvCompiler.cmake): CMake keeps the first compiler a
# folder was made with, and a tree built by another would not be the program the tests ran.
#   scripts/same-compiler-tree.sh BUILD_DIR
set -euo pipefail
cache="$1/CMakeCache.txt"
[[ -f "$cache" ]] || exit 0
compiler=$(sed -n 's/^set(CMAKE_CXX_COMPILER "\(.*\)")$/\1/p' "$1"/CMakeFiles/*/CMakeCXXCompiler.cmake 2>/dev/null | head -1)
wanted=$(command -v g++ || true)
if [[ -n "$wanted" && "$(realpath -m "$compiler")" != "$(realpath -m "$wanted")" ]]; then
  echo "$1 was configured with $compiler; configuring it again with $wanted"
  rm -rf "$cache" "$1/CMakeFiles"
fi
