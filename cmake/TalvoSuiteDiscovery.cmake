# Run once a test program is linked (a build step of talvo_add_tests), and
# by ctest where a program's entries are missing or out of date (through
# the program's include file): lists the program's GoogleTest tests and
# writes the ctest entries that run them, one entry per test suite, or per
# bounded run of a suite's tests when the program asks for smaller entries.
#
# One process per suite instead of one per test: a sanitizer build's process
# costs a few tenths of a second of processor time to start and to end
# (libraries, the leak check), which over thousands of tests is most of a
# short test program's cost. Each entry's name carries the suite (and its
# part), so `ctest -R <suite>` and `-L <label>` still pick it out, and a
# failing entry's output names the failing test (GoogleTest's summary).

# talvo_discover_suites(EXE <program> OUT <file> WORKDIR <dir> LABEL <label>
#                       [PREFIX <p>] [PER_ENTRY <n>] [TIMEOUT <s>])
# PER_ENTRY: the most tests one entry runs (0: a whole suite).
# TIMEOUT: a time-out per test; an entry gets it times its number of tests.
function(talvo_discover_suites)
  cmake_parse_arguments(D "" "EXE;OUT;WORKDIR;LABEL;PREFIX;PER_ENTRY;TIMEOUT" "" ${ARGN})
  if(NOT D_PER_ENTRY)
    set(D_PER_ENTRY 0)
  endif()
  get_filename_component(name "${D_EXE}" NAME)
  # Several ctest runs may list the same build folder at once: each writes
  # a file of its own and renames it over the entries.
  string(TIMESTAMP now "%s%f")
  string(RANDOM LENGTH 8 salt)
  set(written "${D_OUT}.${now}.${salt}.tmp")
  if(NOT EXISTS "${D_EXE}")
    # Not built (yet): one entry that says so, rather than silently none.
    file(WRITE "${written}"
      "add_test([=[${name}_NOT_BUILT]=] [=[${name}_NOT_BUILT]=])\n"
      "set_tests_properties([=[${name}_NOT_BUILT]=] PROPERTIES LABELS [=[${D_LABEL}]=])\n")
    file(RENAME "${written}" "${D_OUT}")
    return()
  endif()
  execute_process(COMMAND "${D_EXE}" --gtest_list_tests
    WORKING_DIRECTORY "${D_WORKDIR}"
    TIMEOUT 120
    OUTPUT_VARIABLE listing
    ERROR_VARIABLE errors
    RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "Listing the tests of ${D_EXE} failed (${result}):\n${listing}\n${errors}")
  endif()

  # Suites in the program's order, each with its enabled tests.
  set(suites)
  set(suite "")
  string(REPLACE ";" "\\;" listing "${listing}")
  string(REPLACE "\n" ";" lines "${listing}")
  foreach(line IN LISTS lines)
    # Drop GoogleTest's comment (type or value parameter) and the spaces.
    string(REGEX REPLACE " +#.*$" "" line "${line}")
    if(line STREQUAL "")
      continue()
    endif()
    if(line MATCHES "^ ")
      string(STRIP "${line}" test)
      if(suite STREQUAL "" OR suite MATCHES "^DISABLED_|/DISABLED_" OR test MATCHES "^DISABLED_")
        continue()
      endif()
      list(APPEND "tests_${suite_index}" "${test}")
    else()
      string(REGEX REPLACE "\\.$" "" suite "${line}")
      list(LENGTH suites suite_index)
      list(APPEND suites "${suite}")
      set("tests_${suite_index}")
    endif()
  endforeach()

  set(script "")
  set(index 0)
  foreach(suite IN LISTS suites)
    set(tests ${tests_${index}})
    math(EXPR index "${index} + 1")
    list(LENGTH tests count)
    if(count EQUAL 0)
      continue()
    endif()
    set(per "${D_PER_ENTRY}")
    if(per EQUAL 0 OR per GREATER count)
      set(per "${count}")
    endif()
    math(EXPR parts "(${count} + ${per} - 1) / ${per}")
    set(part 0)
    while(part LESS parts)
      math(EXPR first "${part} * ${per}")
      math(EXPR part "${part} + 1")
      if(parts EQUAL 1)
        set(entry "${D_PREFIX}${suite}")
        set(filter "${suite}.*")
        set(size "${count}")
      else()
        list(SUBLIST tests ${first} ${per} chunk)
        list(LENGTH chunk size)
        if(size EQUAL 1)
          set(entry "${D_PREFIX}${suite}.${chunk}") # one test: its own name
        else()
          set(entry "${D_PREFIX}${suite}.part${part}of${parts}")
        endif()
        list(TRANSFORM chunk PREPEND "${suite}.")
        string(JOIN ":" filter ${chunk})
      endif()
      string(APPEND script
        "add_test([=[${entry}]=] [=[${D_EXE}]=] [=[--gtest_filter=${filter}]=])\n"
        "set_tests_properties([=[${entry}]=] PROPERTIES LABELS [=[${D_LABEL}]=]"
        " WORKING_DIRECTORY [=[${D_WORKDIR}]=]")
      if(D_TIMEOUT)
        math(EXPR timeout "${D_TIMEOUT} * ${size}")
        string(APPEND script " TIMEOUT ${timeout}")
      endif()
      string(APPEND script ")\n")
    endwhile()
  endforeach()
  file(WRITE "${written}" "${script}")
  file(RENAME "${written}" "${D_OUT}")
endfunction()

# Run as a script after a program is linked (cmake -P, talvo_register_suites).
if(DEFINED TALVO_LIST_EXE)
  talvo_discover_suites(EXE "${TALVO_LIST_EXE}" OUT "${TALVO_LIST_OUT}" WORKDIR "${TALVO_LIST_WORKDIR}"
    LABEL "${TALVO_LIST_LABEL}" PREFIX "${TALVO_LIST_PREFIX}" PER_ENTRY "${TALVO_LIST_PER_ENTRY}"
    TIMEOUT "${TALVO_LIST_TIMEOUT}")
endif()
