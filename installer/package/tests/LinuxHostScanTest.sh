#!/usr/bin/env bash
# The installed plug-ins stand alone in a Linux host: the build is installed
# below a temporary root by scripts/install.sh, then, in a mount namespace of
# their own where the checkout and the build folder are empty, without
# TALVO_ROOT or TALVO_LOG:
#  - every installed binary names only run paths relative to itself and
#    finds every library it needs;
#  - the plug-in scanners of Debian's ardour list both VST 3 classes from the
#    VST 3 bundle in <root>/usr/lib/vst3 and the VST 2 instrument from the
#    core's .so in <root>/usr/lib/vst, with their inputs, outputs and MIDI
#    ports, and print nothing but their own lines.
# Exits 77 (skipped) without ardour's scanners or a mount namespace.
#   LinuxHostScanTest.sh <source folder> <build folder>
set -euo pipefail

tests_dir="$(dirname "$(realpath "$0")")"
source "$tests_dir/LinuxHostInstall.sh" "$1" "$2" host-scan

# Runs in the namespace: hides the checkout and the build, checks the
# binaries, runs each scanner with its output in a file of its own.
cat >"$work/hidden.sh" <<'EOF'
set -uo pipefail
work="$1" scanners="$2"
shift 2
for folder in "$@"; do
  mount -t tmpfs none "$folder" || exit 1
done
status=0
while IFS= read -r -d '' file; do
  [ "$(head -c 4 "$file" | od -An -c | tr -d ' ')" = "177ELF" ] || continue
  while IFS= read -r path; do
    case "$path" in
      '$ORIGIN'*) ;;
      *) echo "${file#"$work/root"}: run path $path is not relative to the binary"; status=1 ;;
    esac
  done < <(readelf -d "$file" | sed -n 's/.*(\(RUNPATH\|RPATH\)).*\[\(.*\)\]/\2/p' | tr ':' '\n')
  if ldd "$file" 2>&1 | grep -q "not found"; then
    echo "${file#"$work/root"}: $(ldd "$file" 2>&1 | grep "not found" | tr -s ' \t' ' ')"
    status=1
  fi
done < <(find "$work/root" -type f -print0)
scan() {
  env -i PATH=/usr/bin:/bin HOME="$work/home" LD_LIBRARY_PATH="$scanners" \
    "$scanners/$1" --force --verbose "$2" >"$work/$1.out" 2>&1
  echo "$?" >"$work/$1.status"
}
scan ardour-vst3-scanner "$work/root/usr/lib/vst3/Talvo Control VST3.vst3"
scan ardour-vst-scanner "$work/root/usr/lib/vst/Talvo Control.so"
exit "$status"
EOF
hidden=("$source_dir")
case "$build_dir/" in
  "$source_dir"/*) ;;
  *) hidden+=("$build_dir") ;;
esac
failed=0
unshare --mount --propagation private bash "$work/hidden.sh" "$work" "$scanners" "${hidden[@]}" || failed=1

# Each scanner ended well and printed only its own lines: "[Info]: ..." and
# the cache entry it wrote (tab-indented).
for scanner in ardour-vst3-scanner ardour-vst-scanner; do
  out="$work/$scanner.out"
  if [ "$(cat "$work/$scanner.status")" != 0 ]; then
    echo "$scanner exited with status $(cat "$work/$scanner.status"):"
    cat "$out"
    failed=1
  fi
  if grep -v -e '^\[Info\]: ' -e $'^\t' "$out" >"$work/stray"; then
    echo "$scanner: lines not of the scanner's own:"
    cat "$work/stray"
    failed=1
  fi
done

# The entries the scanners found, each with its inputs, outputs and MIDI.
expect() {
  local scanner="$1" entry="$2"
  if ! grep -q -F -- "$entry" "$work/$scanner.out"; then
    echo "$scanner did not list: $entry"
    failed=1
  fi
}
counts='n_inputs="2" n_outputs="6" n_aux_inputs="2" n_aux_outputs="0" n_midi_inputs="1" n_midi_outputs="0"'
expect ardour-vst3-scanner "name=\"Talvo ZN\" vendor=\"Morvex Music\""
expect ardour-vst3-scanner "name=\"Talvo ZN Mirel\" vendor=\"Morvex Music\""
[ "$(grep -c -F -- "$counts" "$work/ardour-vst3-scanner.out")" = 2 ] || {
  echo "ardour-vst3-scanner: not both classes with $counts"
  failed=1
}
expect ardour-vst-scanner 'name="Talvo ZN" creator="Morvex Music Electronics GmbH" category="Instrument"'
expect ardour-vst-scanner 'n_inputs="2" n_outputs="6" n_midi_inputs="1" n_midi_outputs="0" is_instrument="1"'
expect ardour-vst-scanner 'has_editor="1"'

if [ "$failed" != 0 ]; then
  echo "--- the scanners' output"
  cat "$work/ardour-vst3-scanner.out" "$work/ardour-vst-scanner.out"
  exit 1
fi
echo "both plug-ins listed from the installed tree alone: Talvo ZN and Talvo ZN Mirel (VST 3), Talvo ZN (VST 2)"
