#pragma once
// The demo's remote-device part: the plug-in core's model of each
// synthesizer model, built from the plug-in bundle's definition resources,
// its device link opened on the real kernel driver and the simulated
// synthesizer.
#include <cstdio>
#include <string>
#include <vector>

namespace demo {

struct RemoteModelResult {
    std::string model;
    size_t parameters = 0;
    size_t conditions = 0;
    size_t messages = 0;
    int automationSlots = 0;
    int initDumps = 0;
    bool linkOpen = false;
};

struct RemoteDeviceResult {
    bool ok = false;
    std::vector<RemoteModelResult> models;
};

// The plug-in bundle the remote-device steps install the definitions in.
inline constexpr const char* kRemoteBundle = "/Library/Audio/Plug-Ins/VST/Talvo ZN.vst";

// Installs the definitions documents into the plug-in bundle below the
// sandbox; false when one could not be copied.
[[nodiscard]] bool InstallRemoteResources();

// Installs the definitions into a plug-in bundle below the sandbox, builds
// a remote device per model and prints one line per model starting
// "remote device:".
RemoteDeviceResult ShowRemoteDevice(std::FILE* out = stdout);

} // namespace demo
