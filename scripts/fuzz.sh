#!/usr/bin/env bash
# Builds a fuzz target with clang and libFuzzer and runs it for a while.
# On request only, not part of CI.
#   scripts/fuzz.sh firmware [seconds] [extra libFuzzer flags...]
# Targets: firmware (the firmware package reader), libraryfiles (the patch
# library readers and writer), remotesets (the remote set file reader and
# writer), userclients (a hostile process against the kernel driver's user
# clients while the synthesizer streams), and the others named *_fuzz in the
# CMake files. Corpus and findings stay in build/fuzz/.
set -euo pipefail
cd "$(dirname "$0")/.."

name="${1:?usage: $0 <target> [seconds]}"
seconds="${2:-180}"
shift $(( $# > 1 ? 2 : 1 ))

CC=clang CXX=clang++ cmake -S . -B build/fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DTALVO_FUZZ=ON -DTALVO_BUILD_TESTS=OFF >/dev/null
targets=("${name}_fuzz")
grep -q "${name}_fuzz_seeds" build/fuzz/build.ninja && targets+=("${name}_fuzz_seeds")
cmake --build build/fuzz -j "${TALVO_JOBS:-$(nproc)}" --target "${targets[@]}"

corpus="build/fuzz/corpus/$name"
findings="build/fuzz/findings/$name"
mkdir -p "$corpus" "$findings"
seeds=$(find build/fuzz -name "${name}_fuzz_seeds" -type f -executable | head -1)
[ -n "$seeds" ] && "$seeds" "$corpus"
fuzzer=$(find build/fuzz -name "${name}_fuzz" -type f -executable | head -1)
"$fuzzer" -max_total_time="$seconds" -print_final_stats=1 -artifact_prefix="$findings/" \
  "$@" "$corpus"
