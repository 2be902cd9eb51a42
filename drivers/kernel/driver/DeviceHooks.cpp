// Device operations whose owners are not built yet: the vendor port. Each
// answers as a device without it would. Also the release of a closing
// client's exclusive ownerships.
#include "drivers/kernel/driver/QvDevice.h"
#include "drivers/kernel/driver/QvKernelDeviceTalvo.h"
#include "platform/iokit/kernel/IOLib.h"

TALVO_KERNEL_BEGIN

void QvDevice::onClientClosed(uint64_t client)
{
    // A closing client gives up the exclusive inputs and outputs it owned.
    DriverSM* sm = getDriverSM();
    if (!sm || client == 0)
        return;
    if (sm->mInputsExclusiveOwner.load() == client)
        sm->mInputsExclusiveOwner = 0;
    if (sm->mOutputsExclusiveOwner.load() == client)
        sm->mOutputsExclusiveOwner = 0;
}

// There is no vendor port: no level meters, no control port.
bool QvDevice::readLevelInfo(uint8_t (&)[64]) { return false; }
bool QvDevice::sendCPort(const uint8_t*, uint32_t) { return false; }

TALVO_KERNEL_END
