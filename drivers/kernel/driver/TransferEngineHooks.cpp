// Device operations of owners not built yet: the application of device
// controls. It answers as a device without it would: wanted controls are
// taken as applied.
#include "drivers/kernel/driver/QvDevice.h"

#include <cstring>

TALVO_KERNEL_BEGIN

void QvDevice::setSelectors(const XsDeviceControls& wanted)
{
    DriverSM* sm = getDriverSM();
    if (!sm)
        return;
    std::memcpy(&sm->mControls, &wanted, sizeof sm->mControls);
    std::memcpy(&sm->mSavedControls, &wanted, sizeof sm->mSavedControls);
}

TALVO_KERNEL_END
