#pragma once
// Test support: the built RTAS file installed in the host's plug-in folder
// below the current file root, and the test core installed at the plug-in
// core's fixed path.
#include "wrappers/rtas/testing/RtasTestCore.h"

#include <string>

namespace rtastest {

constexpr char kRtasBundleName[] = "Talvo Control RTAS.dpm";
constexpr char kRtasFileName[] = "Talvo Control RTAS";

// False when the files could not be laid out.
bool InstallRtasPlugIn();
// Lays the test core out as the plug-in core and resets it to `config`;
// its state, or null when it could not be installed or loaded.
RtasTestCoreState* InstallTestCore(RtasTestCoreConfig config = {});

} // namespace rtastest
