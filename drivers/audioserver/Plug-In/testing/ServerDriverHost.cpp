/*
 * Loads the driver into the test host on construction, unloads it on destruction, and looks a
 * device up by ID to tell whether it is initialised.
 */
#include "drivers/audioserver/Plug-In/testing/ServerDriverHost.h"

#include "drivers/audioserver/Plug-In/JvASPlugInDriverInterface.h"
#include "drivers/audioserver/Plug-In/testing/DeviceRef.h"
#include "drivers/audioserver/Plug-In/testing/DriverUnload.h"

namespace audioserver::test {

ServerDriverHost::ServerDriverHost() { mLoaded = mHost.Load(&JvASPlugInCreate) == 0; }

ServerDriverHost::~ServerDriverHost()
{
    if (mLoaded)
        UnloadDriver(mHost);
}

bool ServerDriverHost::DeviceInitialized(AudioObjectID id) const
{
    DeviceRef device(id);
    // An ID that names no device gives null, which answers false.
    return device.device && device->IsInitialized();
}

} // namespace audioserver::test
