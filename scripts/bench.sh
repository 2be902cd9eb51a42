#!/usr/bin/env bash
# Builds and runs the benchmarks (Release). Not part of CI.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/build.sh bench
for b in build/bench/bench/*_bench; do
  [ -x "$b" ] && "$b" "$@"
done
