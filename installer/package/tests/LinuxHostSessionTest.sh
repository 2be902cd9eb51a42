#!/usr/bin/env bash
# The installed plug-ins keep a musician's work in a Linux host: the build is
# installed below a temporary root by scripts/install.sh and, in a mount
# namespace where the checkout and the build folder are empty, without
# TALVO_ROOT or TALVO_LOG, Debian's ardour7-lua runs LinuxHostSession.lua
# headless for each plug-in (the VST 2 instrument, both VST 3 classes): a
# MIDI track, the plug-in on it, its fresh value, an edit right after the
# insertion and one while the plug-in is deactivated, processing, a user
# preset saved and loaded into a second instance, saved, reloaded and
# compared, the preset loaded into a fresh instance of the later host run,
# an edit after the reload saved, reloaded and compared, the plug-in
# removed, the session closed. A host run that does not end within 60
# seconds (a preset load that never returns) is killed and fails the test.
# Nothing of the plug-ins' own reaches the host's output.
# Exits 77 (skipped) without ardour7-lua, its scanners or a mount namespace.
#   LinuxHostSessionTest.sh <source folder> <build folder>
set -euo pipefail

tests_dir="$(dirname "$(realpath "$0")")"
source "$tests_dir/LinuxHostInstall.sh" "$1" "$2" host-session needs-lua
cp "$tests_dir/LinuxHostSession.lua" "$work/session.lua"

# The plug-ins: name, ardour's plug-in type, the file the scanner reads, and
# the value of the first parameter in the starting patch (VST 2: Filter 1
# Cutoff 127; VST 3: Patch Volume 100 of 127).
kinds=(
  "Talvo ZN|LXVST|$root/usr/lib/vst/Talvo Control.so|vst2|1.0"
  "Talvo ZN|VST3|$root/usr/lib/vst3/Talvo Control VST3.vst3|vst3|0.787402"
  "Talvo ZN Mirel|VST3|$root/usr/lib/vst3/Talvo Control VST3.vst3|vst3-mirel|0.787402"
)

# Runs in the namespace: hides the checkout and the build, lets the scanners
# fill the host's plug-in cache, then runs one session per plug-in, each with
# its output in a file of its own.
cat >"$work/hidden.sh" <<'EOF'
set -uo pipefail
work="$1" scanners="$2" lua="$3"
shift 3
for folder in "$@"; do
  mount -t tmpfs none "$folder" || exit 1
done
host_env=(env -i PATH=/usr/bin:/bin HOME="$work/home"
  VST3_PATH="$work/root/usr/lib/vst3" LXVST_PATH="$work/root/usr/lib/vst")
"${host_env[@]}" LD_LIBRARY_PATH="$scanners" "$scanners/ardour-vst3-scanner" --force \
  "$work/root/usr/lib/vst3/Talvo Control VST3.vst3" >"$work/scan.out" 2>&1
echo "(the VST 3 scanner's status: $?)" >>"$work/scan.out"
"${host_env[@]}" LD_LIBRARY_PATH="$scanners" "$scanners/ardour-vst-scanner" --force \
  "$work/root/usr/lib/vst/Talvo Control.so" >>"$work/scan.out" 2>&1
echo "(the VST 2 scanner's status: $?)" >>"$work/scan.out"
ls -l "$work/home/.cache/ardour7/vst" >>"$work/scan.out" 2>&1
while IFS='|' read -r name type file tag fresh; do
  status=0
  for step in create edit final; do
    "${host_env[@]}" TALVO_SESSION_DIR="$work/session-$tag" TALVO_STEP="$step" TALVO_PLUGIN_NAME="$name" \
      TALVO_PLUGIN_TYPE="$type" TALVO_FRESH_VALUE="$fresh" TALVO_PRESET_NAME="Talvo preset $tag" \
      TALVO_PROCESS_SECONDS=2 timeout 60 "$lua" "$work/session.lua" \
      >>"$work/$tag.out" 2>&1 </dev/null || status=$?
  done
  echo "$status" >"$work/$tag.status"
done <"$work/kinds"
EOF
printf '%s\n' "${kinds[@]}" >"$work/kinds"
hidden=("$source_dir")
case "$build_dir/" in
  "$source_dir"/*) ;;
  *) hidden+=("$build_dir") ;;
esac
failed=0
unshare --mount --propagation private bash "$work/hidden.sh" "$work" "$scanners" "$lua" "${hidden[@]}" || failed=1

# Each session ended well, every check of the script passed, and the host's
# output holds nothing of the plug-ins' own: the lines that name the
# plug-ins, their maker or their diagnostics are the script's ("@@ ") or
# ardour's own.
ours='talvo|morvex|remotedevice|cvstplugin|host called|plugin was suspended|welcome\.htm|changes\.htm'
for kind in "${kinds[@]}"; do
  IFS='|' read -r name type file tag fresh <<<"$kind"
  out="$work/$tag.out"
  if [ "$(cat "$work/$tag.status" 2>/dev/null)" != 0 ] || [ "$(grep -c '^@@ PASS$' "$out")" != 3 ] ||
    grep -q '^@@ FAIL' "$out"; then
    echo "$name ($type): the session did not keep the work (status $(cat "$work/$tag.status" 2>/dev/null)):"
    cat "$out"
    echo "The scanners' output:"
    cat "$work/scan.out"
    failed=1
    continue
  fi
  # ardour's own line naming the plug-in it inserts is not the plug-in's.
  if grep -v -e '^@@ ' -e '^Do \*not\* Emulate VST Bypass Port for ' "$out" | grep -i -E "$ours" >"$work/stray"; then
    echo "$name ($type): lines of the plug-in in the host's output:"
    cat "$work/stray"
    failed=1
  fi
  grep '^@@ ' "$out" | sed "s/^@@ /$name ($type): /"
done
[ "$failed" = 0 ] || exit 1
echo "the work of a session kept in ardour7-lua by the VST 2 plug-in and both VST 3 classes"
