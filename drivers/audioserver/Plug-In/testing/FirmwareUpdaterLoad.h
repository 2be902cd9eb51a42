#pragma once
// Test support: the driver loaded into a host while a firmware updater is
// registered (in a segment of this process's own), so that no device is
// activated; the updater is gone again when it returns.
#include "drivers/audioserver/Plug-In/JvASPlugInDriverInterface.h"
#include "drivers/tools/FWUpdaterDetection.h"
#include "platform/coreaudio/testing/PlugInHost.h"

#include <sys/types.h>
#include <unistd.h>

namespace audioserver::test {

// Loads the driver and runs `settle` (the rig's time for discovery) with the
// updater registered; false when the updater or the load failed.
template <class Settle>
bool LoadWhileFirmwareUpdates(platform::coreaudio::test::PlugInHost& host, key_t segmentBase, Settle settle)
{
    FWUpdaterDetection::setSegmentKey(key_t(segmentBase + (getpid() & 0xFFFF)));
    bool ok = fwupdateRegister();
    if (ok) {
        ok = host.Load(&JvASPlugInCreate) == 0;
        settle();
        fwupdateUnRegister();
    }
    FWUpdaterDetection::setSegmentKey(FWUpdaterDetection::kSegmentKey);
    return ok;
}

} // namespace audioserver::test
