#pragma once
// The MIDI driver's bundle as installed on the system: its folder below the
// file-system root with an info dictionary that names its version.
#include <string>

namespace platform::coremidi {

constexpr const char* kDriverBundlePath = "/Library/Audio/MIDI Drivers/Talvo ZN MIDI Driver.plugin";
constexpr const char* kDriverBundleIdentifier = "com.morvex.TalvoZN.MIDIDriver";
constexpr const char* kDriverDefaultVersion = "1.8.2.0";

// Writes the bundle's Contents/Info.plist with that "CFBundleVersion".
[[nodiscard]] bool InstallDriverBundle(const std::string& version = kDriverDefaultVersion);

} // namespace platform::coremidi
