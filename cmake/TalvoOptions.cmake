# Build options shared by every component.

option(TALVO_SANITIZE "Build with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)
option(TALVO_TSAN "Build with ThreadSanitizer (exclusive with TALVO_SANITIZE)" OFF)
option(TALVO_BUILD_TESTS "Build the unit tests" ON)
option(TALVO_DEMO_TESTS "Build only the tests of the built deliverables: the demo's whole run and the export check" OFF)
option(TALVO_BUILD_BENCH "Build the benchmarks in bench/" OFF)
option(TALVO_FUZZ "Build the fuzz targets (clang with libFuzzer; on request, not in CI)" OFF)

# lld, where installed, links the many large test programs several times
# faster than the default linker. (mold 1.10, tried before, could hang on a
# large sanitizer program and misplace a position-dependent program's
# read-only relocation segment so that it failed to load.)
find_program(TALVO_LLD ld.lld)
if(TALVO_LLD AND CMAKE_CXX_COMPILER_ID MATCHES "^(GNU|Clang)$")
  add_link_options(-fuse-ld=lld)
endif()

# Four-character codes (OSType, selectors) are everywhere in the platform APIs.
add_compile_options(-Wall -Wextra -Wno-multichar)
# clang's -Wall also warns of a member function that hides a base class's
# overloads of its name (gcc's does not): the platform's class families do
# that by design (IOKit's init and attach, whose overloads would otherwise
# make a plain call ambiguous).
if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  add_compile_options(-Wno-overloaded-virtual)
endif()
# scripts/build.sh makes warnings errors (CI runs it): the build prints no
# warning of its own code. (GoogleTest and the system's headers come in as
# system headers, whose warnings the compiler does not report.)
# A dropped status does not compile, in every build, TALVO_WERROR or not: a
# function whose result says whether it worked is marked [[nodiscard]], and
# each caller acts on the result or says why it may be ignored
# (docs/decisions.md, "No status is dropped").
add_compile_options(-Werror=unused-result)
option(TALVO_WERROR "Make the compiler's warnings errors" OFF)
if(TALVO_WERROR)
  add_compile_options(-Werror)
endif()

if(TALVO_SANITIZE AND TALVO_TSAN)
  message(FATAL_ERROR "TALVO_SANITIZE and TALVO_TSAN cannot be combined")
endif()

if(TALVO_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer
                      -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
  # clang's undefined-behaviour set also checks that a function is called
  # through a pointer of its own type (gcc's has no such check). A plug-in's
  # entry points are found by name and called through the loader's generic
  # types (the Component Manager's entry with its instance storage as void*,
  # the VST factory answering void*), as their hosts call them.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    add_compile_options(-fno-sanitize=function)
    # gcc tells the code which sanitizer it builds for by defining this
    # name; clang 14 does not (it answers __has_feature only).
    add_compile_definitions(__SANITIZE_ADDRESS__=1)
  endif()
endif()

if(TALVO_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "TALVO_FUZZ needs clang (CXX=clang++)")
  endif()
  if(TALVO_SANITIZE OR TALVO_TSAN)
    message(FATAL_ERROR "TALVO_FUZZ brings its own sanitizers")
  endif()
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer
                      -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()

if(TALVO_TSAN)
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
endif()

# A platform stand-in is one shared library per process, as the platform's
# frameworks are (installed with the deliverables: cmake/TalvoRunPaths.cmake).
function(talvo_platform_library name)
  add_library(${name} SHARED ${ARGN})
  talvo_platform_run_path(${name})
endfunction()

# talvo_add_areas(<interface target> <areas...>)
#
# A component of several area folders: adds each area folder that has a
# CMakeLists.txt (it defines <interface target>_<area>) and makes the
# INTERFACE library <interface target> link every one of them.
function(talvo_add_areas target)
  add_library(${target} INTERFACE)
  foreach(area IN LISTS ARGN)
    if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${area}/CMakeLists.txt)
      add_subdirectory(${area})
      target_link_libraries(${target} INTERFACE ${target}_${area})
    endif()
  endforeach()
endfunction()
