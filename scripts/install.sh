#!/usr/bin/env bash
# Lays the built deliverables out below a file root as the system's installer
# places them on the real system: the kernel extension, the server plug-in,
# the plug-ins, the device library and the plug-in core in the shared
# support folder, the applications, the installer pane's receipt, and the
# shared folders. The uninstaller's list (TalvoUninstaller.app's
# uninstall.sh) names exactly what is placed here.
#   scripts/install.sh [root]     root: default build/install-root
# TALVO_BUILD_DIR names the build whose deliverables are placed (default
# build/demo); the deliverables must be built there (scripts/build.sh demo).
set -euo pipefail
cd "$(dirname "$0")/.."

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

# VST 2 hosts find the plug-in core in their folder; it stays one bundle, at
# the fixed path the wrappers load it from.
vst="$root/Library/Audio/Plug-Ins/VST"
mkdir -p "$vst"
ln -sfn "../../../Application Support/Morvex Music/Talvo ZN/Common/Talvo Control.bundle" "$vst/Talvo Control.vst"
echo "  /Library/Audio/Plug-Ins/VST/Talvo Control.vst -> the plug-in core"

# The drivers' shared settings folder.
mkdir -p "$root/Users/Shared/Vantrel"
echo "  /Users/Shared/Vantrel/"
