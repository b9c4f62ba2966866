# One compiler builds every tree: the program ./run.sh starts, the sanitised tests of ./test.sh and
# the benchmarks. Two compilers may both be right and still build different programs where the
# language leaves a choice (the order in which a call's arguments are evaluated, for one), and then
# the tests pass on a program no user runs. GCC it is: it builds the engine's per-processor copies
# of its inner loops (target_clones) for templates as well, which clang 14 refuses, and the
# optimised program it makes runs the tone, blur and resampling passes up to four times faster.
# Only the libFuzzer targets (scripts/fuzz.sh) and the ThreadSanitizer tree (scripts/tsan.sh) are
# built by clang, which alone has their runtimes; neither is a program a user runs.
#
# Included before project(). A compiler named on the command line (-DCMAKE_CXX_COMPILER=...)
# still wins; the CC and CXX variables of the environment do not, so that a shell that happens
# to set them does not split the trees. tests/roads checks that the optimised program and the
# tests were built by the same compiler.
if(NOT DEFINED CMAKE_CXX_COMPILER)
  find_program(DV_GXX NAMES g++ NO_CACHE)
  find_program(DV_GCC NAMES gcc NO_CACHE)
  if(NOT DV_GXX OR NOT DV_GCC)
    message(FATAL_ERROR "gcc and g++ are needed (scripts/install-deps.sh installs them)")
  endif()
  set(CMAKE_CXX_COMPILER ${DV_GXX})
  set(CMAKE_C_COMPILER ${DV_GCC})
endif()
