#!/usr/bin/env bash
# Configures and builds one of the project's builds.
#   scripts/build.sh test   sanitizer build with tests   (build/test),
#                           the device layer's rig tables included
#   scripts/build.sh demo   optimised build, with only the deliverables' tests:
#                           the demo's whole run, the export check (build/demo);
#                           it also compiles the benchmarks (not run), so a
#                           change that breaks one fails the test command
#   scripts/build.sh bench  Release build of bench/      (build/bench), at the
#                           deliverables' optimisation (-O2), so a benchmark
#                           measures the code as it ships
#   scripts/build.sh tsan   ThreadSanitizer test build   (build/tsan): only the
#                           test programs with real threads (THREADS in
#                           cmake/TalvoTesting.cmake) and what they need
# TALVO_TARGETS="a b" builds only those targets (a developer's partial build);
# TALVO_JOBS sets the build's jobs (default: the cores this process may use).
set -euo pipefail
cd "$(dirname "$0")/.."

kind="${1:-test}"
# The sanitizer and optimised builds keep line tables only (-g1): reports and
# backtraces still name function, file and line, and the objects compile
# faster and take less disk. TALVO_DEBUG_INFO=full keeps everything a
# debugger shows (-g).
debug_info=-g1
[ "${TALVO_DEBUG_INFO:-}" = full ] && debug_info=-g
# The sanitizer builds compile at -O1, as the sanitizers' own manuals advise:
# unoptimised code keeps every value in memory, so each access is checked
# and every small accessor is a call. Their tests took about half the
# processor time (the largest generated and rig tests, under AddressSanitizer:
# 38 s against 15 s, 30 against 15, 60 against 32); reports still name
# function, file and line. The test programs' own sources stay at -O0
# (cmake/TalvoTesting.cmake): at -O1 they took most of the added compile time.
line_tables=(-DCMAKE_C_FLAGS_DEBUG="-O1 $debug_info" -DCMAKE_CXX_FLAGS_DEBUG="-O1 $debug_info")
optimised_lines=(-DCMAKE_C_FLAGS_RELWITHDEBINFO="-O2 $debug_info -DNDEBUG"
                 -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 $debug_info -DNDEBUG")
case "$kind" in
  test)  flags=(-DCMAKE_BUILD_TYPE=Debug "${line_tables[@]}" -DTALVO_SANITIZE=ON -DTALVO_BUILD_TESTS=ON -DTALVO_DEVICE_RIG_TESTS=ON) ;;
  demo)  flags=(-DCMAKE_BUILD_TYPE=RelWithDebInfo "${optimised_lines[@]}" -DTALVO_BUILD_TESTS=OFF -DTALVO_DEMO_TESTS=ON -DTALVO_BUILD_BENCH=ON) ;;
  bench) flags=(-DCMAKE_BUILD_TYPE=Release -DCMAKE_C_FLAGS_RELEASE="-O2 -DNDEBUG"
                -DCMAKE_CXX_FLAGS_RELEASE="-O2 -DNDEBUG" -DTALVO_BUILD_TESTS=OFF -DTALVO_BUILD_BENCH=ON) ;;
  tsan)  flags=(-DCMAKE_BUILD_TYPE=Debug "${line_tables[@]}" -DTALVO_TSAN=ON -DTALVO_BUILD_TESTS=ON -DTALVO_DEVICE_RIG_TESTS=ON) ;;
  *) echo "usage: $0 test|demo|bench|tsan" >&2; exit 2 ;;
esac

# Warnings are errors (TALVO_WERROR=0 lets them through): the build prints
# none of the project's code, and a developer's build compiles as CI's does.
flags+=(-DTALVO_WERROR="$([ "${TALVO_WERROR:-1}" = 0 ] && echo OFF || echo ON)")

# The address-sanitizer build compiles with clang where it is installed
# (scripts/install-deps.sh installs it): it compiles this tree's debug
# builds, the test programs above all, in about 60% of gcc's time, with the
# same sanitizers, warnings as errors and line tables. The ThreadSanitizer,
# optimised and benchmark builds stay with gcc, so every deliverable is also
# compiled by a second compiler with its warnings (and clang 14's
# ThreadSanitizer runtime, which locks inside every atomic access, deadlocks
# the tests that stop a thread between two of its stores in a signal
# handler and read the shared words there). TALVO_SANITIZER_CXX=g++ keeps
# gcc for the address-sanitizer build too.
# The clang build's test programs share a precompiled header of the test
# framework (TALVO_TEST_PCH, cmake/TalvoTesting.cmake).
test_pch=OFF
case "$kind" in
  test)
    sanitizer_cxx="${TALVO_SANITIZER_CXX:-clang++}"
    if command -v "$sanitizer_cxx" >/dev/null 2>&1; then
      case "$sanitizer_cxx" in
        clang++*) export CC="clang${sanitizer_cxx#clang++}" CXX="$sanitizer_cxx"
                  test_pch=ON ;;
        g++*) export CC="gcc${sanitizer_cxx#g++}" CXX="$sanitizer_cxx" ;;
        *) export CXX="$sanitizer_cxx" ;;
      esac
    fi ;;
esac
flags+=(-DTALVO_TEST_PCH=$test_pch)
# A build folder configured with another compiler starts afresh (CMake keeps
# the compiler it first found).
cache="build/$kind/CMakeCache.txt"
if [ -f "$cache" ]; then
  configured="$(sed -n 's/^CMAKE_CXX_COMPILER:[A-Z]*=//p' "$cache")"
  wanted="$(command -v "${CXX:-c++}" 2>/dev/null || true)"
  if [ -n "$wanted" ] && [ -n "$configured" ] && [ "$(readlink -f "$configured")" != "$(readlink -f "$wanted")" ]; then
    rm -rf "$cache" "build/$kind/CMakeFiles"
  fi
fi

# ccache, where installed, lets several checkouts of the tree share objects.
if command -v ccache >/dev/null 2>&1; then
  export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$PWD}" CCACHE_NOHASHDIR="${CCACHE_NOHASHDIR:-1}"
  # A precompiled header is cached by its contents (ccache's manual).
  # Headers' times stay checked: ccache stores no object when a header
  # changed after the compile began (a checkout or merge beside a running
  # build), since it hashes the headers after the compiler read them; with
  # that check waived, a cache shared by several checkouts served an object
  # of an older class layout under the newer headers' key.
  export CCACHE_SLOPPINESS="${CCACHE_SLOPPINESS:-pch_defines,time_macros}"
  # Depend mode: a miss compiles once and takes the headers from the
  # compiler's dependency file (Ninja's -MD), instead of running the
  # preprocessor first to hash its output; a cold build's compiles cost about
  # a tenth less. A hit still needs the same sources and options.
  export CCACHE_DEPEND="${CCACHE_DEPEND:-1}"
fi

# The compilers and linkers take their heaps in huge pages (glibc's malloc,
# where the system lends them on request: transparent huge pages in their
# "madvise" mode). A compile touches hundreds of megabytes, and each small
# page's first touch is a fault that a virtual machine makes costly: clang's
# cold sanitizer build took about a fifth less processor time with them.
export GLIBC_TUNABLES="${GLIBC_TUNABLES:-glibc.malloc.hugetlb=1}"
# gcc maps its own heap: the compilers load a small library that asks for
# huge pages on every large mapping (scripts/buildtools/HugePageHeaps.c; a
# gcc test source compiled in about a sixth less time, its page faults a
# fifth). Only the compile commands load it (the compiler launcher), not the
# linkers nor the test programs. TALVO_HUGE_PAGE_HEAPS=0 leaves it out.
launcher=()
if [ "${TALVO_HUGE_PAGE_HEAPS:-1}" != 0 ]; then
  heaps="$PWD/build/$kind/buildtools/libtalvo_hugepageheaps.so"
  heaps_source=scripts/buildtools/HugePageHeaps.c
  if [ ! -f "$heaps" ] || [ "$heaps_source" -nt "$heaps" ]; then
    mkdir -p "$(dirname "$heaps")"
    cc -shared -fPIC -O2 -Wall -Wextra -Werror -o "$heaps.tmp" "$heaps_source" -ldl && mv "$heaps.tmp" "$heaps" ||
      echo "note: the compilers' huge-page library did not build; compiling without it" >&2
  fi
  [ -f "$heaps" ] && launcher+=(env "LD_PRELOAD=$heaps")
fi
command -v ccache >/dev/null 2>&1 && launcher+=(ccache)
if [ ${#launcher[@]} -gt 0 ]; then
  joined="$(IFS=';'; echo "${launcher[*]}")"
  flags+=(-DCMAKE_C_COMPILER_LAUNCHER="$joined" -DCMAKE_CXX_COMPILER_LAUNCHER="$joined")
fi

cmake -S . -B "build/$kind" -G Ninja "${flags[@]}" >/dev/null
targets=()
[ "$kind" = tsan ] && targets=(--target talvo_threads_tests)
# shellcheck disable=SC2206 # a list of target names, split on spaces
[ -n "${TALVO_TARGETS:-}" ] && targets=(--target ${TALVO_TARGETS})
cmake --build "build/$kind" -j "${TALVO_JOBS:-$(nproc)}" "${targets[@]}"
