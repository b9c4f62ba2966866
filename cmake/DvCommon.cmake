# Flags shared by every target of the project.

# Exact integer results depend on the order of floating-point steps.
add_compile_options(-ffp-contract=off -fno-fast-math)
add_compile_options(-Wall -Wextra -Wno-unused-parameter -Wno-missing-field-initializers)

if(NOT CMAKE_BUILD_TYPE AND NOT CMAKE_CONFIGURATION_TYPES)
  set(CMAKE_BUILD_TYPE RelWithDebInfo CACHE STRING "Build type" FORCE)
endif()

if(DV_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined -fno-sanitize-recover=all)
endif()
if(DV_TSAN)
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
endif()
if(DV_FUZZ)
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()

# lld links the sanitised test executables in a third of the time GNU ld takes.
find_program(DV_LLD_PROGRAM ld.lld)
if(DV_LLD_PROGRAM AND CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
  add_link_options(-fuse-ld=lld)
endif()

# ccache caches compilations that use a precompiled header only when told to ignore the header's
# macros and time stamps (they are checked by the compiler itself).
if(CMAKE_CXX_COMPILER_LAUNCHER MATCHES "ccache")
  set(CMAKE_CXX_COMPILER_LAUNCHER ${CMAKE_COMMAND} -E env
      CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime ${CCACHE_PROGRAM})
endif()

# Standard headers that most sources include; precompiled for the tests and the interface folders.
set(DV_STD_PCH_HEADERS
  <algorithm> <array> <atomic> <chrono> <cmath> <cstdint> <cstdio> <cstdlib> <cstring> <deque>
  <filesystem> <fstream> <functional> <map> <memory> <mutex> <set> <sstream> <string>
  <string_view> <thread> <unordered_map> <utility> <vector>)
# Qt headers of the platform layer and the tests that drive it with real events.
set(DV_QT_PCH_HEADERS
  <QCoreApplication> <QGuiApplication> <QWindow> <QKeyEvent> <QMouseEvent> <QWheelEvent> <QTimer>)
# Files per unity batch of a test executable (see dv_add_test); 0 or 1 builds each file apart.
set(DV_UNITY_BATCH 6 CACHE STRING "Test sources per unity compilation (0: none)")
# Files per unity batch of a library (see dv_add_library); 0 or 1 builds each file apart.
set(DV_LIB_UNITY_BATCH 12 CACHE STRING "Library sources per unity compilation (0: none)")
# Folders whose libraries link Qt (through platform).
set(DV_QT_FOLDER_LIBRARIES platform ui app_contracts app dialogs tools output masking album)

# dv_add_library(NAME SOURCES... [SEPARATE sources...] [DEPENDS libs...])
# One static library per source folder; include paths are rooted at the project so that headers
# are named by folder ("core/pixel_buffer.h").
#
# The sources are built in unity batches (DV_LIB_UNITY_BATCH files to one compilation), as the tests
# are (see dv_add_test): the standard headers and the project's own headers are most of what the
# compiler reads for a library source, and on two cores reading them once per batch instead of once
# per file takes minutes off the build. Twelve files to a batch cost an eighth less processor time
# than eight and still leave three dozen library compilations, none longer than the longest test
# batch, to interleave with the tests' on two cores; the largest needs under 300 MB. An edit of one
# source recompiles its whole batch. Which files share a batch shifts whenever a source list
# changes, so every source of a library must compile together with every other one, in any order, a
# new or renamed source too: a file-local helper (a static function, a name in an anonymous
# namespace) is seen by the files after it in its batch, so it gets a name of its file's own
# ("ListHasPixels", not "HasPixels"; "kHsbToolCell", not "kToolCell"; with other parameters too, or
# a call would quietly take another file's overload that fits it better), a helper that two files
# really share lives in a header of their folder (output/save_busy_ring.h), a macro is named after
# its file too (DV_GAUSS_CLONES) or #undef'd at the file's end, and no source says "using namespace"
# at file scope. -DDV_LIB_UNITY_BATCH=1000 puts each library in one batch and shows every clash at
# once. Qt is seen only by platform/, which is built without Qt's keyword macros (slots, signals,
# emit) so that they cannot rename a member of the project's own types in a later file of a batch. A
# source that cannot share a batch (compile options of its own, macros that must leak) is listed
# after SEPARATE and is compiled alone. -DDV_LIB_UNITY_BATCH=0 turns the batches off.
function(dv_add_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;SEPARATE;DEPENDS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES} ${ARG_SEPARATE})
  if(DV_LIB_UNITY_BATCH GREATER 1)
    set_target_properties(${name} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${DV_LIB_UNITY_BATCH})
    if(ARG_SEPARATE)
      set_source_files_properties(${ARG_SEPARATE} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
    endif()
    # GCC takes a source included by the batch file for a header and warns of a class whose member
    # has a type of the anonymous namespace; each source is still compiled exactly once.
    if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
      target_compile_options(${name} PRIVATE -Wno-subobject-linkage)
    endif()
  endif()
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${ARG_DEPENDS})
endfunction()

# dv_add_test(NAME SOURCES... [SEPARATE sources...] DEPENDS libs... [SHARDS n])
# A GoogleTest executable run by ctest in a few shards (GoogleTest's own sharding). Each case in a
# process of its own cost more than the cases themselves: starting a sanitised binary, Qt and
# fontconfig takes about half a second, several times what most cases run. A shard runs about
# 25 cases unless SHARDS says otherwise; every binary must pass when run whole.
# Parsing GoogleTest, Qt and the standard headers takes about half of an unoptimised interface test
# source's compile time: a folder that sets DV_TEST_PCH shares one precompiled header among its
# tests, built once with that folder's compile options so that the compiler accepts it for all.
#
# The test sources are built in unity batches (DV_UNITY_BATCH files to one compilation): parsing
# GoogleTest, Qt and the project's headers once per batch instead of once per file is most of the
# test build's time on a small machine. Which files share a batch shifts whenever a list changes,
# so every file of an executable must compile together with every other one. File-local names
# (anonymous namespaces, static functions) would share one scope: each test file therefore puts
# everything from its anonymous namespace to its end, tests included, in a namespace named after
# the file ("namespace crop_tools_test {"). A "using namespace" of such a namespace would undo it.
# Operators and PrintTo for the project's global types stay global (argument lookup finds them
# only there) and live in a shared header when two files need them (support/point_equality.h).
# A helper that takes a project type must not share its name and parameters with a helper of a
# shared test header: argument lookup sees both. A file that cannot share a batch (macros that leak,
# a need to be alone) is listed after SEPARATE instead of SOURCES, or marked by its folder with
#   set_source_files_properties(file.cpp PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
# and is compiled on its own. -DDV_UNITY_BATCH=0 turns the batches off.
function(dv_add_test name)
  cmake_parse_arguments(ARG "" "SHARDS" "SOURCES;SEPARATE;DEPENDS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES} ${ARG_SEPARATE})
  if(DV_UNITY_BATCH GREATER 1)
    set_target_properties(${name} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${DV_UNITY_BATCH})
    if(ARG_SEPARATE)
      set_source_files_properties(${ARG_SEPARATE} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
    endif()
  endif()
  list(APPEND ARG_SOURCES ${ARG_SEPARATE})
  # Qt's keyword macros (slots, signals, emit) would rename members of the project's own types in
  # the files that follow a Qt include in the same batch; the tests use none of them.
  target_compile_definitions(${name} PRIVATE QT_NO_KEYWORDS)
  target_link_libraries(${name} PRIVATE ${ARG_DEPENDS} GTest::gtest GTest::gtest_main GTest::gmock)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/tests)
  # The ThreadSanitizer runtime here does not see std::timed_mutex's timed lock (see the file).
  if(DV_TSAN)
    target_sources(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests/support/tsan_clocklock.cpp)
    set_source_files_properties(${PROJECT_SOURCE_DIR}/tests/support/tsan_clocklock.cpp PROPERTIES
      SKIP_UNITY_BUILD_INCLUSION ON SKIP_PRECOMPILE_HEADERS ON)
  endif()
  if(DV_TEST_PCH)
    dv_test_pch_host(host ${ARG_DEPENDS})
    target_precompile_headers(${name} REUSE_FROM ${host})
  endif()
  set(shards ${ARG_SHARDS})
  if(NOT shards)
    set(cases 0)
    foreach(source IN LISTS ARG_SOURCES)
      get_filename_component(path ${source} ABSOLUTE)
      if(EXISTS ${path})
        file(STRINGS ${path} found REGEX "^ *(TEST|TEST_F|TEST_P|TYPED_TEST)\\(")
        list(LENGTH found n)
        math(EXPR cases "${cases} + ${n}")
      endif()
    endforeach()
    math(EXPR shards "(${cases} + 24) / 25")
    if(shards LESS 1)
      set(shards 1)
    elseif(shards GREATER 8)
      set(shards 8)
    endif()
  endif()
  set(environment "QT_QPA_PLATFORM=offscreen;DV_TEST_DATA=${PROJECT_SOURCE_DIR}/tests/data")
  math(EXPR last "${shards} - 1")
  foreach(index RANGE ${last})
    add_test(NAME ${name}.${index} COMMAND ${name})
    # Each shard keeps its own settings file: shards running at once would otherwise change the
    # stored sort orders, view modes and recent lists under each other (and under the user's own).
    set_tests_properties(${name}.${index} PROPERTIES ENVIRONMENT
      "${environment};GTEST_TOTAL_SHARDS=${shards};GTEST_SHARD_INDEX=${index};XDG_CONFIG_HOME=${CMAKE_BINARY_DIR}/test-settings/${name}.${index}")
  endforeach()
endfunction()

# The folder's precompiled-header target for tests with the given dependencies (one with Qt, one
# without), made on first use.
function(dv_test_pch_host out)
  set(qt OFF)
  foreach(dep IN LISTS ARGN)
    if(dep IN_LIST DV_QT_FOLDER_LIBRARIES)
      set(qt ON)
    endif()
  endforeach()
  file(RELATIVE_PATH folder ${PROJECT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
  if(qt)
    string(MAKE_C_IDENTIFIER "${folder}_qt_pch" host)
  else()
    string(MAKE_C_IDENTIFIER "${folder}_pch" host)
  endif()
  if(NOT TARGET ${host})
    set(stub ${CMAKE_CURRENT_BINARY_DIR}/${host}.cpp)
    if(NOT EXISTS ${stub})
      file(WRITE ${stub} "// Builds the precompiled header of this folder's tests.\n")
    endif()
    add_library(${host} OBJECT ${stub})
    target_include_directories(${host} PRIVATE ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/tests)
    target_link_libraries(${host} PRIVATE GTest::gtest)
    target_compile_definitions(${host} PRIVATE QT_NO_KEYWORDS)
    set(headers <gtest/gtest.h> ${DV_STD_PCH_HEADERS})
    if(qt)
      target_link_libraries(${host} PRIVATE platform)
      list(APPEND headers ${DV_QT_PCH_HEADERS})
    endif()
    target_precompile_headers(${host} PRIVATE ${headers})
  endif()
  set(${out} ${host} PARENT_SCOPE)
endfunction()
