# talvo_add_tests(<target> LABEL <label> SOURCES <files...> [LIBS <libs...>] [PREFIX <p>] [SERIAL]
#                 [DELIVERABLE])
#
# Builds one GoogleTest executable and registers each of its tests with ctest
# under the component's label, so `ctest -L <label>` runs one component alone.
# PREFIX is put before every test name; one table of tests compiled into one
# executable per build of a component keeps distinct names that way.
# SERIAL runs each test alone: for tests on the rig's real threads, whose
# threads must keep pace with the rig's clock and so need the machine to
# themselves.
# DELIVERABLE also builds the tests with TALVO_DEMO_TESTS (the optimised demo
# build, tests otherwise off): tests of the deliverables as they ship.
if(TALVO_BUILD_TESTS OR TALVO_DEMO_TESTS)
  enable_testing()
  find_package(GTest REQUIRED)
  include(GoogleTest)
endif()

function(talvo_add_tests target)
  cmake_parse_arguments(T "SERIAL;DELIVERABLE" "LABEL;PREFIX;TIMEOUT" "SOURCES;LIBS" ${ARGN})
  if(NOT TALVO_BUILD_TESTS AND NOT (T_DELIVERABLE AND TALVO_DEMO_TESTS))
    return()
  endif()
  if(NOT T_LABEL)
    message(FATAL_ERROR "talvo_add_tests(${target}): LABEL is required")
  endif()
  add_executable(${target} ${T_SOURCES})
  target_link_libraries(${target} PRIVATE ${T_LIBS} talvo_testmain GTest::gtest GTest::gmock)
  set(serial FALSE)
  if(T_SERIAL)
    set(serial TRUE)
  endif()
  set(timeout)
  if(T_TIMEOUT)
    set(timeout TIMEOUT ${T_TIMEOUT})
  endif()
  gtest_discover_tests(${target}
    TEST_PREFIX "${T_PREFIX}"
    PROPERTIES LABELS ${T_LABEL} RUN_SERIAL ${serial} ${timeout}
    DISCOVERY_TIMEOUT 120
    DISCOVERY_MODE PRE_TEST)
endfunction()

# talvo_add_fuzzer(<target> SOURCES <files...> [LIBS <libs...>])
#
# Builds one libFuzzer target when TALVO_FUZZ is on (see scripts/fuzz.sh).
function(talvo_add_fuzzer target)
  if(NOT TALVO_FUZZ)
    return()
  endif()
  cmake_parse_arguments(F "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${target} ${F_SOURCES})
  target_link_libraries(${target} PRIVATE ${F_LIBS})
  target_link_options(${target} PRIVATE -fsanitize=fuzzer)
endfunction()
