#!/usr/bin/env bash
# Installs what is missing, builds the sanitizer build and runs every test.
# Extra arguments go to ctest (e.g. -L framework).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/build.sh test
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
cd build/test
ctest --output-on-failure -j "$(nproc)" --timeout 300 "$@"
