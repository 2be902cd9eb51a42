#!/usr/bin/env bash
# Installs what is missing, builds and runs the demo: the system's main job
# in seven steps on the simulated synthesizer, in a temporary root of its own.
#   scripts/demo.sh [--step N] [--keep] [--window]
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/build.sh demo
build/demo/tools/demo/talvo-demo --editor-png build/demo/talvo-editor.png "$@"
