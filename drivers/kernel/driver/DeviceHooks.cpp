// The vendor port's level meters and control channel for the command
// dispatcher, and the release of a closing client's exclusive ownerships.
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

bool QvDevice::readLevelInfo(uint8_t (&info)[64])
{
    static_assert(sizeof info == sizeof(JV_LevelInfo));
    mZK.getLevelInfo(reinterpret_cast<JV_LevelInfo*>(info));
    return true;
}

bool QvDevice::sendCPort(const uint8_t* data, uint32_t length)
{
    return mZK.sendCPort(reinterpret_cast<const char*>(data), length) == kIOReturnSuccess;
}

TALVO_KERNEL_END
