# Shared build settings and helpers.

find_program(CCACHE_PROGRAM ccache)
if(CCACHE_PROGRAM)
  set(CMAKE_C_COMPILER_LAUNCHER ${CCACHE_PROGRAM})
  set(CMAKE_CXX_COMPILER_LAUNCHER ${CCACHE_PROGRAM})
endif()

add_compile_options(-Wall -Wextra)
if(KR_WERROR)
  add_compile_options(-Werror)
endif()

# The fuzz targets run under the same sanitizers, and stop on undefined
# behaviour as the unit tests do.
if(KR_SANITIZE OR KR_FUZZ)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()

# libFuzzer's coverage on what the fuzz targets reach; only they link
# libFuzzer and its main (kr_add_fuzzer). With KR_SANITIZE the unit tests of
# the same build run on the same libraries, the coverage hooks unused
# (scripts/test builds both in build/asan); the test programs' own sources go
# without the coverage (kr_test_options), which would make them half again as
# dear to compile.
if(KR_FUZZ)
  add_compile_options(-fsanitize=fuzzer-no-link)
endif()

# Test programs as unity builds (a few sources to one compiler run, GoogleTest's
# headers read once): scripts/test sets it in the configurations that compile
# only for tests. A source whose file-level names clash with another's is kept
# apart with set_source_files_properties(... SKIP_UNITY_BUILD_INCLUSION ON).
option(KR_UNITY_TESTS "Build the test programs as unity builds" OFF)
# Optimisation of the test programs' own sources (scripts/test: -O0, about
# 40 % cheaper to compile than -O2); the code they test keeps the build's
# flags. Empty: the build's flags everywhere.
set(KR_TEST_OPT "" CACHE STRING "Optimisation flag for the test programs' own sources")
# The options of the test programs' own sources.
set(kr_test_options ${KR_TEST_OPT})
if(KR_FUZZ)
  list(APPEND kr_test_options -fno-sanitize=fuzzer-no-link)
endif()

# GoogleTest's and the standard library's headers compiled once for all test
# programs (scripts/test sets it): each test source reads them from one
# precompiled header instead of parsing them again. The headers are those most
# test sources include anyway; every test program's flags match the header's
# (the same directory options and kr_test_options), which -Winvalid-pch checks.
option(KR_TEST_PCH "Share one precompiled header of GoogleTest and the standard library among the test programs" OFF)
set(KR_TEST_PCH_HEADERS
  <gtest/gtest.h>
  <algorithm> <atomic> <chrono> <cstring> <filesystem> <fstream> <functional> <map> <memory>
  <mutex> <sstream> <string> <thread> <vector>)

# kr_test_pch(TARGET): the test program TARGET uses the shared precompiled header.
# ccache caches what uses a precompiled header only when told that the header
# hides no macro or time stamp it would have to hash (sloppiness, set for the
# test programs alone: no test source uses __DATE__ or __TIME__), and clang's
# header keeps no time stamp of its own.
function(kr_test_pch_flags name)
  if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    target_compile_options(${name} PRIVATE -Xclang -fno-pch-timestamp)
  endif()
  if(CCACHE_PROGRAM)
    set_property(TARGET ${name} PROPERTY CXX_COMPILER_LAUNCHER
      env CCACHE_SLOPPINESS=pch_defines,time_macros ${CCACHE_PROGRAM})
  endif()
endfunction()

function(kr_test_pch name)
  if(NOT TARGET kr_test_pch)
    add_executable(kr_test_pch EXCLUDE_FROM_ALL ${PROJECT_SOURCE_DIR}/tests/support/test_pch.cpp)
    target_compile_options(kr_test_pch PRIVATE ${kr_test_options})
    target_link_libraries(kr_test_pch PRIVATE GTest::gmock GTest::gtest_main Threads::Threads)
    target_precompile_headers(kr_test_pch PRIVATE ${KR_TEST_PCH_HEADERS})
    kr_test_pch_flags(kr_test_pch)
  endif()
  target_precompile_headers(${name} REUSE_FROM kr_test_pch)
  kr_test_pch_flags(${name})
endfunction()

# A test program's time-out only ends a hang: on a loaded two-core machine a
# program that starts the hub thirty times runs several times its time alone.
set(KR_TEST_TIMEOUT_FACTOR 4 CACHE STRING "Factor on every test program's time-out")

# How many times slower than on the host alone a test program runs: qemu-user
# runs the device builds' programs several times slower, the sanitizers about
# two to three. ctest hands it to every test program as KR_TEST_TIME_SCALE; a
# time-out that a test gives the code under test and relies on not expiring
# (a scripted modem's reply time, a window that must hold an event) is scaled
# by it (tests/support/time_scale.h).
if(CMAKE_CROSSCOMPILING_EMULATOR)
  set(_kr_time_scale 10)
elseif(KR_SANITIZE)
  set(_kr_time_scale 3)
else()
  set(_kr_time_scale 1)
endif()
set(KR_TEST_TIME_SCALE ${_kr_time_scale} CACHE STRING "Factor on the time-outs tests give the code they test")

# kr_add_gtest(NAME SOURCES src... [LIBS lib...] [LABELS label...] [TIMEOUT s] [SHARDS n])
# One ctest entry per test program; labels: unit, system, root, slow. TIMEOUT
# is the program's time on a machine of its own (KR_TEST_TIMEOUT_FACTOR on it).
# SHARDS n: n entries NAME_part1 ... NAME_partn instead, each running every n-th
# test (GoogleTest's sharding), so that ctest -j overlaps a program whose tests
# mostly wait (each test keeps its own device root); each test is in one entry.
function(kr_add_gtest name)
  cmake_parse_arguments(T "" "TIMEOUT;SHARDS" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  set_target_properties(${name} PROPERTIES UNITY_BUILD ${KR_UNITY_TESTS})
  target_compile_options(${name} PRIVATE ${kr_test_options})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gmock GTest::gtest_main Threads::Threads)
  if(KR_TEST_PCH)
    kr_test_pch(${name})
  endif()
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests/support)
  # the shared fixtures in tests/support use common's device paths and log
  target_link_libraries(${name} PRIVATE common)
  if(NOT T_LABELS)
    set(T_LABELS unit)
  endif()
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  math(EXPR T_TIMEOUT "${T_TIMEOUT} * ${KR_TEST_TIMEOUT_FACTOR}")
  if(T_SHARDS AND T_SHARDS GREATER 1)
    math(EXPR last "${T_SHARDS} - 1")
    foreach(i RANGE ${last})
      math(EXPR part "${i} + 1")
      add_test(NAME ${name}_part${part} COMMAND ${name})
      set_tests_properties(${name}_part${part} PROPERTIES LABELS "${T_LABELS}"
        TIMEOUT ${T_TIMEOUT} ENVIRONMENT
        "KR_TEST_TIME_SCALE=${KR_TEST_TIME_SCALE};GTEST_TOTAL_SHARDS=${T_SHARDS};GTEST_SHARD_INDEX=${i}")
    endforeach()
  else()
    add_test(NAME ${name} COMMAND ${name})
    set_tests_properties(${name} PROPERTIES LABELS "${T_LABELS}" TIMEOUT ${T_TIMEOUT}
                         ENVIRONMENT KR_TEST_TIME_SCALE=${KR_TEST_TIME_SCALE})
  endif()
  if("unit" IN_LIST T_LABELS)
    set_property(GLOBAL APPEND PROPERTY KR_UNIT_TESTS ${name})
  endif()
endfunction()

# kr_unit_tests: builds the unit tests and what they link, nothing else (the
# sanitizer and device builds run only those). Made once the whole tree is read.
function(kr_add_unit_tests_target)
  get_property(tests GLOBAL PROPERTY KR_UNIT_TESTS)
  add_custom_target(kr_unit_tests)
  if(tests)
    add_dependencies(kr_unit_tests ${tests})
  endif()
endfunction()

# kr_add_fuzzer(NAME SOURCES src... [LIBS lib...] [CORPUS dir])
# The seeds are kept beside the target: CORPUS (relative to its folder), by
# default corpus/NAME when the folder has several targets, else corpus.
function(kr_add_fuzzer name)
  cmake_parse_arguments(F "" "CORPUS" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${F_SOURCES})
  target_link_libraries(${name} PRIVATE ${F_LIBS})
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/fuzz/support)
  # What a target writes stays in its build folder.
  target_compile_definitions(${name} PRIVATE KR_FUZZ_ROOT_PARENT="${CMAKE_CURRENT_BINARY_DIR}")
  if(NOT F_CORPUS)
    if(IS_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/corpus/${name})
      set(F_CORPUS corpus/${name})
    else()
      set(F_CORPUS corpus)
    endif()
  endif()
  set(corpus ${CMAKE_CURRENT_SOURCE_DIR}/${F_CORPUS})
  if(NOT IS_DIRECTORY ${corpus})
    message(FATAL_ERROR "fuzz target ${name} has no seeds in ${corpus}")
  endif()
  # scripts/test runs every target listed here with its seeds (fuzz/CMakeLists.txt writes the list).
  set_property(GLOBAL APPEND PROPERTY KR_FUZZ_TARGETS ${name})
  set_property(GLOBAL PROPERTY KR_FUZZ_CORPUS_${name} ${corpus})
endfunction()

# 64-bit file offsets and inode numbers on the 32-bit devices too: without them
# readdir() and stat() fail with EOVERFLOW on large file systems. (A no-op on
# 64-bit builds.)
add_compile_definitions(_FILE_OFFSET_BITS=64)

# The router has uClibc; its build uses glibc and refuses at link time the glibc
# calls that uClibc lacks or leaves out of OpenWrt's builds: a use shows as an
# undefined reference to __wrap_<name>.
set(KR_LIBC_REFUSED
  program_invocation_name program_invocation_short_name error error_at_line
  backtrace backtrace_symbols backtrace_symbols_fd malloc_trim mallinfo mallinfo2
  secure_getenv gnu_get_libc_version)
if(KR_TARGET_UCLIBC)
  foreach(name IN LISTS KR_LIBC_REFUSED)
    add_link_options(-Wl,--wrap=${name})
  endforeach()
endif()

# Device builds (cmake/toolchain-*.cmake) say so to the code, which checks the
# 32-bit record sizes (common/device_size.h).
if(KR_DEVICE_TARGET)
  add_compile_definitions(KR_DEVICE_TARGET="${KR_DEVICE_TARGET}")
endif()

# Where programs go on the devices; install(... DESTINATION ${KR_INSTALL_...}).
# Stand-ins, the simulator, tests and benchmarks are never installed: the devices
# have the platform's own.
set(KR_INSTALL_MODULE_BINDIR usr/bin)      # cmdhub and other module programs
set(KR_INSTALL_LIBDIR usr/lib)             # libkestrel and other libraries
set(KR_INSTALL_ATLIBDIR usr/lib/atlib)     # cmdhub's AT plug-ins
set(KR_INSTALL_ROUTER_BINDIR usr/sbin)     # mobilectl, celltool, mendwatch

find_package(Threads REQUIRED)
if(KR_BUILD_TESTS)
  option(KR_GTEST_FROM_SOURCE "Build GoogleTest from /usr/src/googletest" OFF)
  if(NOT KR_GTEST_FROM_SOURCE)
    find_package(GTest QUIET)
  endif()
  if(NOT GTest_FOUND)
    # No usable GoogleTest for this target: build Debian's sources with the rest,
    # without our warning and sanitizer options.
    if(NOT EXISTS /usr/src/googletest/CMakeLists.txt)
      message(FATAL_ERROR "GoogleTest not found (install libgtest-dev and libgmock-dev)")
    endif()
    get_directory_property(_kr_options COMPILE_OPTIONS)
    set_directory_properties(PROPERTIES COMPILE_OPTIONS "")
    set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
    add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
    set_directory_properties(PROPERTIES COMPILE_OPTIONS "${_kr_options}")
    foreach(t gtest gtest_main gmock gmock_main)
      if(NOT TARGET GTest::${t})
        add_library(GTest::${t} ALIAS ${t})
      endif()
    endforeach()
  endif()
endif()
find_package(PkgConfig REQUIRED)
