#!/usr/bin/env bash
# Installs what is missing, builds and runs every test in three stages:
#   1. the whole suite under AddressSanitizer and UndefinedBehaviorSanitizer
#      (build/test);
#   2. the test programs with real threads and shared state again under
#      ThreadSanitizer (build/tsan, which builds only those; skip the stage
#      with TALVO_SKIP_TSAN=1);
#   3. the deliverables as they ship: the optimised build's whole demo run,
#      export check and third-party host scan (build/demo; skip with
#      TALVO_SKIP_DEMO=1).
# The builds make warnings errors (scripts/build.sh; TALVO_WERROR=0 lets
# them through).
# Extra arguments go to the first two stages' ctest (e.g. -L framework).
# At the end one line per stage tells its wall time and test count.
# TALVO_PRUNE_BUILDS=1 (set by CI, whose clone is thrown away) removes each
# stage's build folder once its tests have run, keeping only its test logs,
# so the run needs room for one build at a time.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh

# The leak checker's own tracking of dynamic thread-local blocks (those of
# a loaded bundle: the plug-in core's thread_locals) guesses a block's size
# from a header older C libraries put before it; on this one it reads
# garbage when a block happens to start 16 bytes into a page, and the check
# at exit crashes ("Tracer caught signal 11", a range from 0xafe), in
# whichever test the memory layout puts it. Turning the tracking off only
# takes those blocks from the roots the check starts from (it could report
# more, never hide a leak), and they are heap blocks the C library points
# to, still reached from there: the whole stage runs clean with it off.
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1:intercept_tls_get_addr=0}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
export TSAN_OPTIONS="${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1}"

jobs="$(nproc)" # the cores this process may use (taskset limits it)

# The sanitizer build takes about 6 GB; say so plainly rather than failing
# half-way through with a compiler's "No space left on device".
free_kb="$(df -Pk . | awk 'NR == 2 { print $4 }')"
echo "== $((free_kb / 1024 / 1024)) GB free for the builds"
if [ "$free_kb" -lt $((8 * 1024 * 1024)) ]; then
  echo "warning: less than 8 GB free; the builds may run out of disk" >&2
fi

summary=()
print_summary() {
  [ ${#summary[@]} -gt 0 ] || return 0
  echo "== Stages"
  printf '%s\n' "${summary[@]}"
}
trap print_summary EXIT

# Runs a stage's command and records its wall time; `tests` (set by
# run_tests) is reported with it.
tests=""
stage() {
  local name="$1"; shift
  local start=$SECONDS status=0
  tests=""
  "$@" || status=$?
  summary+=("$(printf '%-40s %5d s  %s%s' "$name" $((SECONDS - start)) "${tests:+$tests tests}" \
    "$([ $status -eq 0 ] || echo "  FAILED")")")
  return $status
}

# Runs ctest in a build directory. A test that fails is run once more,
# alone, as a safety net: the stage passes only if each such test then
# passes, and those tests are named on a FLAKY line; every FLAKY line is a
# defect to mend.
run_tests() {
  local dir="$1"; shift
  local log="$dir/Testing/test-command.log"
  mkdir -p "$dir/Testing"
  local status=0
  (cd "$dir" && ctest --output-on-failure -j "$jobs" --timeout 300 "$@") 2>&1 | tee "$log" || status=$?
  tests="$(sed -nE 's/.*tests failed out of ([0-9]+).*/\1/p' "$log" | tail -1)"
  grep -q "No tests were found" "$log" && tests=0
  [ $status -eq 0 ] && return 0
  echo "== Running the failed tests again, one at a time"
  local failed
  failed="$(cut -d: -f2- "$dir/Testing/Temporary/LastTestsFailed.log" | paste -sd' ')"
  (cd "$dir" && ctest --rerun-failed --output-on-failure -j 1 --timeout 300) || return 1
  echo "== FLAKY (failed once, passed alone): $failed"
}

# Removes a build folder but its test logs and its build log (ninja's
# times of each step, kept as Testing/ninja_log), when pruning is asked for.
prune() {
  [ "${TALVO_PRUNE_BUILDS:-0}" = "1" ] || return 0
  [ -f "$1/.ninja_log" ] && cp "$1/.ninja_log" "$1/Testing/ninja_log"
  find "$1" -mindepth 1 -maxdepth 1 ! -name Testing -exec rm -rf {} +
}

stage "build: sanitizers (build/test)" scripts/build.sh test
stage "tests: ASan/UBSan" run_tests build/test "$@"
prune build/test

if [ "${TALVO_SKIP_TSAN:-0}" != "1" ]; then
  stage "build: ThreadSanitizer (build/tsan)" scripts/build.sh tsan
  stage "tests: ThreadSanitizer" run_tests build/tsan "$@"
  prune build/tsan
fi

if [ "${TALVO_SKIP_DEMO:-0}" != "1" ]; then
  stage "build: optimised (build/demo)" scripts/build.sh demo
  stage "tests: optimised deliverables" run_tests build/demo
fi
