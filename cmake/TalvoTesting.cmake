# talvo_add_tests(<target> LABEL <label> SOURCES <files...> [LIBS <libs...>] [PREFIX <p>]
#                 [THREADS] [DELIVERABLE] [TIMEOUT <s>] [PER_ENTRY <n>])
#
# Builds one GoogleTest executable and registers its tests with ctest under
# the component's label, so `ctest -L <label>` runs one component alone: one
# ctest entry per test suite (named after the suite), which runs the suite's
# tests in one process (cmake/TalvoSuiteDiscovery.cmake). PER_ENTRY <n>
# bounds the tests one entry runs (entries `<suite>.part<i>of<k>`, or
# `<suite>.<test>` for one): programs
# whose tests take seconds each (the rig's) use it so that no entry grows
# long and the stage's side-by-side run stays short. TIMEOUT is per test
# (an entry gets it times its tests).
# Tests run side by side: the rig's threads follow its virtual clock, and every
# file, shared-memory and semaphore name lives below the test's own temporary
# root, so no test needs the machine to itself.
# PREFIX is put before every test name; one table of tests compiled into one
# executable per build of a component keeps distinct names that way.
# THREADS marks a program whose tests run real threads over shared state: the
# ThreadSanitizer build (TALVO_TSAN) builds and runs only those, through the
# target talvo_threads_tests.
# DELIVERABLE also builds the tests with TALVO_DEMO_TESTS (the optimised demo
# build, tests otherwise off): tests of the deliverables as they ship.
# A test program's sources compile in batches, as every target's do
# (cmake/TalvoUnity.cmake).
# Test programs link as position-dependent executables: a sanitizer build's
# program otherwise spends most of a short test's start applying relocations
# (not under ThreadSanitizer, whose memory layout needs them
# position-independent).
# The test programs share one precompiled header of GoogleTest's and
# GoogleMock's headers (TALVO_TEST_PCH, on in the clang build): a test
# source spent about half its compile reading them, paid again by every
# batch of every program. It is built with the flags every test source has
# (a target's own definitions come on top of them).
option(TALVO_TEST_PCH "Test programs share a precompiled header of GoogleTest and GoogleMock" OFF)
# The sanitizer builds compile the product, the simulated synthesizer and
# the test support at -O1 (scripts/build.sh), where the tests spend their
# time; the test programs' own sources (and their shared header) stay at
# -O0: they are most of the build's compiles, full of GoogleTest's macros
# and templates that -O1 takes much longer to compile, and run little of
# the tests' time.
set(TALVO_TEST_SOURCE_OPTIONS "")
if(TALVO_SANITIZE OR TALVO_TSAN)
  set(TALVO_TEST_SOURCE_OPTIONS -O0)
endif()
if(TALVO_BUILD_TESTS OR TALVO_DEMO_TESTS)
  enable_testing()
  find_package(GTest REQUIRED)
  if(TALVO_TEST_PCH AND NOT TARGET talvo_test_pch)
    # A program, as the test programs are (their code is position-independent
    # executable code, and the header must be compiled as theirs is).
    add_executable(talvo_test_pch EXCLUDE_FROM_ALL "${PROJECT_SOURCE_DIR}/cmake/TestPrecompiledHeader.cpp")
    target_link_libraries(talvo_test_pch PRIVATE GTest::gtest GTest::gmock)
    target_precompile_headers(talvo_test_pch PRIVATE <gtest/gtest.h> <gmock/gmock.h>)
    target_compile_options(talvo_test_pch PRIVATE ${TALVO_TEST_SOURCE_OPTIONS})
    if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
      # The header's contents, not its time, decide whether a cached
      # object can be used (ccache).
      target_compile_options(talvo_test_pch PRIVATE -Xclang -fno-pch-timestamp)
    endif()
  endif()
  if(TALVO_TSAN AND NOT TARGET talvo_threads_tests)
    add_custom_target(talvo_threads_tests)
  endif()
endif()

function(talvo_add_tests target)
  cmake_parse_arguments(T "THREADS;DELIVERABLE" "LABEL;PREFIX;TIMEOUT;PER_ENTRY" "SOURCES;LIBS" ${ARGN})
  if(NOT TALVO_BUILD_TESTS AND NOT (T_DELIVERABLE AND TALVO_DEMO_TESTS))
    return()
  endif()
  if(TALVO_TSAN AND NOT T_THREADS)
    return()
  endif()
  if(NOT T_LABEL)
    message(FATAL_ERROR "talvo_add_tests(${target}): LABEL is required")
  endif()
  add_executable(${target})
  target_sources(${target} PRIVATE ${T_SOURCES})
  target_link_libraries(${target} PRIVATE ${T_LIBS} talvo_testmain GTest::gtest GTest::gmock)
  target_compile_options(${target} PRIVATE ${TALVO_TEST_SOURCE_OPTIONS})
  if(TARGET talvo_test_pch)
    target_precompile_headers(${target} REUSE_FROM talvo_test_pch)
  endif()
  if(NOT TALVO_TSAN)
    # ThreadSanitizer's memory layout needs position-independent programs.
    target_link_options(${target} PRIVATE -no-pie)
  endif()
  if(TALVO_TSAN)
    add_dependencies(talvo_threads_tests ${target})
  endif()
  talvo_register_suites(${target} "${T_LABEL}" "${T_PREFIX}" "${T_PER_ENTRY}" "${T_TIMEOUT}")
endfunction()

# Lists a test program's tests once it is linked, beside the other build
# steps, and writes its ctest entries (cmake/TalvoSuiteDiscovery.cmake); the
# ctest include file it writes lists them again only where the entries are
# missing or older than the program or the listing's rules. Listing every
# program at ctest's start ran one program after another on one core while
# the others waited (a sanitizer program takes a few tenths of a second to
# start and end).
function(talvo_register_suites target label prefix per_entry timeout)
  set(dir "${CMAKE_CURRENT_BINARY_DIR}")
  set(entries "${dir}/${target}_suites.cmake")
  set(discovery "${PROJECT_SOURCE_DIR}/cmake/TalvoSuiteDiscovery.cmake")
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND "${CMAKE_COMMAND}" "-DTALVO_LIST_EXE=$<TARGET_FILE:${target}>" "-DTALVO_LIST_OUT=${entries}"
            "-DTALVO_LIST_WORKDIR=${dir}" "-DTALVO_LIST_LABEL=${label}" "-DTALVO_LIST_PREFIX=${prefix}"
            "-DTALVO_LIST_PER_ENTRY=${per_entry}" "-DTALVO_LIST_TIMEOUT=${timeout}" -P "${discovery}"
    COMMENT "Listing the tests of ${target}"
    VERBATIM)
  file(GENERATE OUTPUT "${dir}/${target}_include.cmake" CONTENT
"set(exe [=[$<TARGET_FILE:${target}>]=])
if(NOT EXISTS [=[${entries}]=] OR \"\${exe}\" IS_NEWER_THAN [=[${entries}]=]
   OR [=[${discovery}]=] IS_NEWER_THAN [=[${entries}]=])
  include([=[${discovery}]=])
  talvo_discover_suites(EXE \"\${exe}\" OUT [=[${entries}]=] WORKDIR [=[${dir}]=]
    LABEL [=[${label}]=] PREFIX [=[${prefix}]=] PER_ENTRY [=[${per_entry}]=] TIMEOUT [=[${timeout}]=])
endif()
include([=[${entries}]=])
")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${dir}/${target}_include.cmake")
endfunction()

# talvo_add_fuzzer(<target> SOURCES <files...> [LIBS <libs...>] CORPUS <folder> LABEL <label>)
#
# One fuzz target, whose inputs live in the tree under CORPUS: seeds/ (the
# seed corpus) and crashes/ (every input that ever made it fail, kept once
# fixed; scripts/fuzz.sh puts new findings there).
# - With TALVO_FUZZ (clang): the libFuzzer target (see scripts/fuzz.sh).
# - With the tests (any compiler, no fuzzing engine; not in the
#   ThreadSanitizer build): <target>_replay, the same sources with a plain
#   main that feeds each file of CORPUS to LLVMFuzzerTestOneInput, run as
#   the ctest test "fuzz.<target>" under the labels "fuzz" and LABEL.
# The targets include libFuzzer's input splitter, <fuzzer/FuzzedDataProvider.h>,
# which a gcc build takes from clang's installed headers.
if(TALVO_BUILD_TESTS AND NOT TALVO_FUZZ AND NOT TALVO_TSAN)
  file(GLOB TALVO_CLANG_INCLUDE_DIRS /usr/lib/llvm-*/lib/clang/*/include /usr/lib/clang/*/include)
  find_path(TALVO_FUZZED_DATA_PROVIDER_DIR fuzzer/FuzzedDataProvider.h HINTS ${TALVO_CLANG_INCLUDE_DIRS})
  if(NOT TALVO_FUZZED_DATA_PROVIDER_DIR)
    message(WARNING "fuzzer/FuzzedDataProvider.h not found (Debian: libclang-rt-dev): "
                    "the fuzz corpus replays of targets that use it are not built")
  endif()
endif()

function(talvo_add_fuzzer target)
  cmake_parse_arguments(F "" "CORPUS;LABEL" "SOURCES;LIBS" ${ARGN})
  if(NOT F_CORPUS OR NOT F_LABEL)
    message(FATAL_ERROR "talvo_add_fuzzer(${target}): CORPUS and LABEL are required")
  endif()
  get_filename_component(corpus "${F_CORPUS}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
  if(TALVO_FUZZ)
    add_executable(${target} ${F_SOURCES})
    target_link_libraries(${target} PRIVATE ${F_LIBS})
    target_link_options(${target} PRIVATE -fsanitize=fuzzer)
    # Where scripts/fuzz.sh finds the target's corpus in the tree.
    file(WRITE "${CMAKE_BINARY_DIR}/fuzz-corpora/${target}" "${corpus}\n")
    return()
  endif()
  if(NOT TALVO_BUILD_TESTS OR TALVO_TSAN)
    return()
  endif()
  set(uses_provider FALSE)
  foreach(source IN LISTS F_SOURCES)
    file(READ "${CMAKE_CURRENT_SOURCE_DIR}/${source}" text)
    if(text MATCHES "fuzzer/FuzzedDataProvider.h")
      set(uses_provider TRUE)
    endif()
  endforeach()
  if(uses_provider AND NOT TALVO_FUZZED_DATA_PROVIDER_DIR)
    return()
  endif()
  add_executable(${target}_replay ${F_SOURCES} ${PROJECT_SOURCE_DIR}/cmake/fuzz/CorpusReplayMain.cpp)
  target_link_libraries(${target}_replay PRIVATE ${F_LIBS})
  if(uses_provider)
    # Only the splitter's own folder: clang's other headers stay out of a gcc build.
    target_include_directories(${target}_replay SYSTEM PRIVATE "${CMAKE_BINARY_DIR}/fuzz-provider")
    file(COPY "${TALVO_FUZZED_DATA_PROVIDER_DIR}/fuzzer/FuzzedDataProvider.h"
         DESTINATION "${CMAKE_BINARY_DIR}/fuzz-provider/fuzzer")
  endif()
  add_test(NAME fuzz.${target} COMMAND ${target}_replay "${corpus}")
  set_tests_properties(fuzz.${target} PROPERTIES LABELS "fuzz;${F_LABEL}")
endfunction()
