// Service operations whose counterparts are not built yet: the user-client
// classes and the stream configuration. They answer as a service without
// them would: no client of any type is served, and no configuration can be
// in force, so there is nothing to undo.
#include "drivers/kernel/driver/QvDevice.h"
#include "drivers/kernel/driver/QvKernelDeviceTalvo.h"
#include "drivers/kernel/support/QvIOTrace.h"
#include "platform/iokit/kernel/IOLib.h"

IOUserClient* QvKernelDeviceTalvo::createUserClient(UInt32 type)
{
    IOLog("USBDriver: user client type %d is not available\n", type);
    return nullptr;
}

void QvKernelDeviceTalvo::unconfigureDevice(bool reset)
{
    QvIOTrace t(nullptr, 0);
    t.trace("...resetrequest is ", reset);
    if (!m_pDevice) {
        t.trace("NO DEVICE");
        return;
    }
    if (m_pDevice->m_bStreamingStarted)
        m_pDevice->stopStreaming(true);
    DriverSM* sm = m_pDevice->getDriverSM();
    if (!sm || sm->bIsConfigured == 0) {
        t.trace("device is not configured");
        return;
    }
    sm->bIsConfigured = 0;
}
