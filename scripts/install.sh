#!/usr/bin/env bash
# Lays the built deliverables out below a file root as the system's installer
# places them on the real system: the kernel extension, the server plug-in,
# the plug-ins, the device library and the plug-in core in the shared
# support folder, the applications, the installer pane's receipt, and the
# shared folders. The platform stand-ins' libraries go into the support
# folder's Platform folder, where every installed binary finds them (run
# paths relative to each binary: cmake/TalvoRunPaths.cmake; the uninstaller's
# removal tool, in its bundle, needs none of them), so the installed tree
# needs nothing of the build. Beside the macOS layout, the links a Linux
# host scans: the VST 3 bundle in <root>/usr/lib/vst3 (with --user in the
# user's ~/.vst3 below the root instead) and the VST 2 core as a .so in
# <root>/usr/lib/vst. The uninstaller's list (TalvoUninstaller.app's
# uninstall.sh) names exactly what is placed here.
#   scripts/install.sh [--user] [root]     root: default build/install-root
# TALVO_BUILD_DIR names the build whose deliverables are placed (default
# build/demo); the deliverables must be built there (scripts/build.sh demo).
set -euo pipefail
cd "$(dirname "$0")/.."

user=false
if [ "${1:-}" = "--user" ]; then
  user=true
  shift
fi
root="${1:-build/install-root}"
build="${TALVO_BUILD_DIR:-build/demo}"
bundles="$build/bundles"
common="/Library/Application Support/Morvex Music/Talvo ZN/Common"

# Copies a built file or bundle (a host path) to a macOS path below the root.
place() {
  local source="$1" target="$root$2"
  if [ ! -e "$source" ]; then
    echo "install.sh: $source is not built (scripts/build.sh demo, or set TALVO_BUILD_DIR)" >&2
    exit 1
  fi
  mkdir -p "$(dirname "$target")"
  rm -rf "$target"
  cp -R "$source" "$target"
  echo "  $2"
}

# Links a path below the root to a place of the layout, by a relative link:
# the tree works wherever the root is moved.
link() {
  local target="$root$1" name="$root$2"
  mkdir -p "$(dirname "$name")"
  rm -rf "$name"
  ln -sr "$target" "$name"
  echo "  $2 -> $3"
}

mkdir -p "$root"
echo "Installing below $root:"
place "$bundles/TalvoUSBDriver.kext"              "/System/Library/Extensions/TalvoUSBDriver.kext"
place "$bundles/TalvoAudioServer.driver"          "/Library/Audio/Plug-Ins/HAL/TalvoAudioServer.driver"
place "$build/drivers/client/api/libTalvoUSB.so"  "$common/libTalvoUSB.dylib"
place "$bundles/Talvo Control.bundle"             "$common/Talvo Control.bundle"
place "$bundles/Talvo Control AU.component"       "/Library/Audio/Plug-Ins/Components/Talvo Control AU.component"
place "$bundles/Talvo Control VST3.vst3"          "/Library/Audio/Plug-Ins/VST3/Talvo Control VST3.vst3"
place "$bundles/Talvo Control RTAS.dpm"           "/Library/Application Support/Quillon/Plug-Ins/Talvo Control RTAS.dpm"
place "$bundles/Talvo Control Center.app"         "/Applications/Talvo Control Center.app"
place "$bundles/TalvoFlasher.bundle"              "/Library/Receipts/TalvoFlasher.bundle"
place "$bundles/TalvoUninstaller.app"             "/Applications/TalvoUninstaller.app"

# The platform stand-ins every installed binary loads: one copy each.
platform="$root$common/Platform"
rm -rf "$platform"
mkdir -p "$platform"
while IFS= read -r library; do
  [ -e "$library" ] || { echo "install.sh: $library is not built (scripts/build.sh demo)" >&2; exit 1; }
  cp "$library" "$platform/"
done < "$bundles/platform-libraries.txt"
echo "  $common/Platform/ (the platform stand-ins)"

# VST 2 hosts find the plug-in core in their folder; it stays one bundle, at
# the fixed path the wrappers load it from.
link "$common/Talvo Control.bundle" "/Library/Audio/Plug-Ins/VST/Talvo Control.vst" "the plug-in core"

# A Linux host scans its own folders: the VST 3 bundle, and the VST 2 core
# by a .so name.
vst3="/usr/lib/vst3"
$user && vst3="$HOME/.vst3"
link "/Library/Audio/Plug-Ins/VST3/Talvo Control VST3.vst3" "$vst3/Talvo Control VST3.vst3" "the VST 3 bundle"
link "$common/Talvo Control.bundle/Contents/MacOS/Talvo Control" "/usr/lib/vst/Talvo Control.so" "the plug-in core"

# The drivers' shared settings folder.
mkdir -p "$root/Users/Shared/Vantrel"
echo "  /Users/Shared/Vantrel/"
