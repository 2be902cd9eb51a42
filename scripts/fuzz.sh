#!/usr/bin/env bash
# Builds a fuzz target with clang and libFuzzer and runs it for a while.
# On request only; CI replays every target's corpus as the ctest tests
# "fuzz.<target>" instead (no fuzzing engine needed there).
#   scripts/fuzz.sh firmware [seconds] [extra libFuzzer flags...]
# Targets: firmware (the firmware package reader), libraryfiles (the patch
# library readers and writer), remotesets (the remote set file reader and
# writer), editor and engine (the Control Center's description readers),
# userclients (a hostile process against the kernel driver's user clients
# while the synthesizer streams), requestrecords (whole request records
# through every user client), sharedblocks (fuzzed bytes in the blocks a
# process maps), descriptorscan (the kernel's scan of a device's
# descriptors), vendorport (a device's vendor-port packets) and
# serverproperties (the host's property calls into the server driver).
#
# Each target keeps its inputs in the tree (the folder its CMake file names
# as CORPUS): seeds/ is read as the starting corpus, and crashes/ holds
# every input that ever made it fail. A finding of this run is copied into
# crashes/ at once: commit it with its fix, and the replay test keeps it.
# What the run learns stays in build/fuzz/corpus/<target>, the findings'
# originals in build/fuzz/findings/<target>.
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

tree=$(cat "build/fuzz/fuzz-corpora/${name}_fuzz")
corpus="build/fuzz/corpus/$name"
findings="build/fuzz/findings/$name"
mkdir -p "$corpus" "$findings" "$tree/seeds"
seeds=$(find build/fuzz -name "${name}_fuzz_seeds" -type f -executable | head -1)
[ -n "$seeds" ] && "$seeds" "$corpus"
read_from=("$tree/seeds")
[ -d "$tree/crashes" ] && read_from+=("$tree/crashes")

fuzzer=$(find build/fuzz -name "${name}_fuzz" -type f -executable | head -1)
started="$findings/.started"
touch "$started"
status=0
"$fuzzer" -max_total_time="$seconds" -print_final_stats=1 -artifact_prefix="$findings/" \
  "$@" "$corpus" "${read_from[@]}" || status=$?

found=$(find "$findings" -maxdepth 1 -type f \( -name 'crash-*' -o -name 'leak-*' -o -name 'timeout-*' \
  -o -name 'oom-*' \) -newer "$started" 2>/dev/null || true)
if [ -n "$found" ]; then
  mkdir -p "$tree/crashes"
  for f in $found; do
    cp "$f" "$tree/crashes/"
    echo "finding kept for the replay test: $tree/crashes/$(basename "$f")"
  done
fi
exit "$status"
