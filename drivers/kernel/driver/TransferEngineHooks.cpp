// Device operations of owners not built yet: the transfer engines
// (isochronous rings, bulk and interrupt request blocks), the clients' ring
// re-initialisation and the application of device controls. Each answers as
// a device without them would: a started stream moves no data, and wanted
// controls are taken as applied.
#include "drivers/kernel/driver/QvDevice.h"

#include <cstring>

TALVO_KERNEL_BEGIN

KeThread::Service QvDevice::startTransferEngine(EStreamMode mode)
{
    m_bStreamingStarted = mode != EStreamMode::None;
    return nullptr;
}

void QvDevice::cancelTransfers(bool) {}
void QvDevice::prepareTransferEngines(PcmDecoder) {}
void QvDevice::reinitClientRings() {}

void QvDevice::setSelectors(const XsDeviceControls& wanted)
{
    DriverSM* sm = getDriverSM();
    if (!sm)
        return;
    std::memcpy(&sm->mControls, &wanted, sizeof sm->mControls);
    std::memcpy(&sm->mSavedControls, &wanted, sizeof sm->mSavedControls);
}

TALVO_KERNEL_END
