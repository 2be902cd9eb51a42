#pragma once
// Test support: the test core installed at the plug-in core's fixed path,
// and the RTAS file in the host's plug-in folder.
#include "wrappers/rtas/testing/RtasPlugInInstall.h"
#include "wrappers/rtas/testing/RtasTestCore.h"

namespace rtastest {

// Lays the test core out as the plug-in core and resets it to `config`;
// its state, or null when it could not be installed or loaded.
[[nodiscard]] RtasTestCoreState* InstallTestCore(RtasTestCoreConfig config = {});

} // namespace rtastest
