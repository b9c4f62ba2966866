#!/usr/bin/env bash
# The optimised program the roads drive, as ./run.sh builds it, and the tests must come from the
# same compiler: the tests only vouch for code that compiler made.
#   same_compiler.sh TEST_COMPILER RELEASE_BUILD_DIR
set -euo pipefail
tests_compiler=$1
release_compiler=$(sed -n 's/^set(CMAKE_CXX_COMPILER "\(.*\)")$/\1/p' "$2"/CMakeFiles/*/CMakeCXXCompiler.cmake 2>/dev/null | head -1)
[[ -n "$release_compiler" ]] || { echo "no configured compiler in $2" >&2; exit 1; }
tests_version=$("$tests_compiler" --version | head -1)
release_version=$("$release_compiler" --version | head -1)
if [[ "$tests_version" != "$release_version" ]]; then
  echo "the tests were built by $tests_compiler ($tests_version)," >&2
  echo "the program run.sh starts by $release_compiler ($release_version)" >&2
  exit 1
fi
echo "tests and program: $tests_version"
