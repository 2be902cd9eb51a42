// The service around system sleep: the root power domain's changes take the
// device down before sleep and announce the wake-up to the clients, which
// restart their streams.
#include "drivers/kernel/driver/QvDevice.h"
#include "drivers/kernel/driver/QvKernelDeviceTalvo.h"
#include "drivers/kernel/support/QvIOTrace.h"
#include "platform/iokit/kernel/IOLib.h"

IOReturn QvKernelDeviceTalvo::powerStateWillChangeTo(IOPMPowerFlags flags, unsigned long state, IOService* device)
{
    IOLog("powerStateWillChangeTo flags %08lX state %lu\n", static_cast<unsigned long>(flags), state);
    if ((flags & kIOPMSleepCapability) && state == 2 && !mpSystemSuspended)
        systemSleep();
    IOReturn result = IOService::powerStateWillChangeTo(flags, state, device);
    IOLog("...super::powerStateWillChangeTo returned %08X\n", result);
    return result;
}

IOReturn QvKernelDeviceTalvo::powerStateDidChangeTo(IOPMPowerFlags flags, unsigned long state, IOService* device)
{
    IOLog("powerStateDidChangeTo flags %08lX state %lu kernel %d\n", static_cast<unsigned long>(flags), state,
          version_major);
    IOReturn result = IOService::powerStateDidChangeTo(flags, state, device);
    IOLog("...super::powerStateDidChangeTo returned %08X\n", result);
    bool wakeUp = (flags & kIOPMPowerOn) && state >= 3 && (version_major >= 12 || (flags & kIOPMRestartCapability));
    if (wakeUp) {
        IOLog("USB: Power ON(wake up)\n");
        if (mpSystemSuspended && !isTerminateRequested() && result == kIOReturnSuccess)
            systemWakeUp();
    }
    return result;
}

void QvKernelDeviceTalvo::systemSleep()
{
    IOLog("USB: Power OFF(sleep)\n");
    if (mpSystemSuspended)
        return;
    mpSystemSuspended = true;
    if (!m_pDevice)
        return;
    m_pDevice->stcNotifyStreaming(STC_SystemSleep, 0);
    IOLog("USB: Power OFF(stopStreaming)\n");
    m_pDevice->stopStreaming(true);
    IOSleep(100);
    IOLog("USB: Power OFF(unconfigureDevice)\n");
    unconfigureDevice(false);
    IOSleep(100);
    IOLog("USB: Power OFF(sendDeepSleep)\n");
    // The deep-sleep command goes only to devices of the framework's own
    // interface family; the synthesizer gets none.
    if (m_pDevice->isKarnCompatible())
        m_pDevice->sendDeepSleep();
    IOSleep(100);
}

void QvKernelDeviceTalvo::systemWakeUp()
{
    if (!mpSystemSuspended) {
        QvIOTrace(nullptr, 0).trace("mpSystemSuspended false");
        return;
    }
    mpSystemSuspended = false;
    if (m_pDevice) {
        m_pDevice->mbWasPowerDownMode = true;
        m_pDevice->stcNotifyStreaming(STC_STREAM_AT_POWER_ON, 0);
    }
}
