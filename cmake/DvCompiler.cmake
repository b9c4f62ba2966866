# One compiler builds every tree: the program ./run.sh starts, the sanitised tests of ./test.sh,
# the benchmarks and the fuzz targets. Two compilers may both be right and still build different
# programs where the language leaves a choice (the order in which a call's arguments are
# evaluated, for one), and then the tests pass on a program no user runs. Clang builds the
# sanitised tree in about two thirds of GCC's time and is the one the fuzz targets need.
#
# Included before project(). A compiler named on the command line (-DCMAKE_CXX_COMPILER=...)
# still wins; the CC and CXX variables of the environment do not, so that a shell that happens
# to set them does not split the trees. tests/roads checks that the optimised program and the
# tests were built by the same compiler.
if(NOT DEFINED CMAKE_CXX_COMPILER)
  find_program(DV_CLANGXX NAMES clang++ NO_CACHE)
  find_program(DV_CLANG NAMES clang NO_CACHE)
  if(NOT DV_CLANGXX OR NOT DV_CLANG)
    message(FATAL_ERROR "clang and clang++ are needed (scripts/install-deps.sh installs them)")
  endif()
  set(CMAKE_CXX_COMPILER ${DV_CLANGXX})
  set(CMAKE_C_COMPILER ${DV_CLANG})
endif()
