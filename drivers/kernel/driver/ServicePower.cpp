// The service around system sleep: the root power domain's changes take the
// device down before sleep and announce the wake-up to the clients, which
// restart their streams. The sleep's teardown runs under the dispatch lock,
// with the clients' requests (see DispatchLock): a configuration under way
// when the sleep comes is finished, then undone.
//
// The power thread holds the dispatch lock for the sleep and the wake-up as
// a request does: it waits for the request under way (which runs the
// teardowns left to it when it lets go), and the sleep's own teardown runs
// before the lock goes. So the power manager hears that the driver is ready
// to sleep only once the stream is down, and a wake-up comes after any
// teardown a client's sleep request left to itself. The power thread may
// wait: no request waits for it (the device's end, which may come on the
// bus thread a request waits for, never waits).
#include "drivers/kernel/driver/QvDevice.h"
#include "drivers/tools/StepLog.h"
#include "drivers/kernel/driver/QvKernelDeviceTalvo.h"
#include "drivers/kernel/support/QvIOTrace.h"
#include "platform/iokit/kernel/IOLib.h"

IOReturn QvKernelDeviceTalvo::powerStateWillChangeTo(IOPMPowerFlags flags, unsigned long state, IOService* device)
{
    IOLog("powerStateWillChangeTo flags %08lX state %lu\n", static_cast<unsigned long>(flags), state);
    if ((flags & kIOPMSleepCapability) && state == 2) {
        // Also when a client's sleep request set the flag: its teardown may
        // still be left to it.
        UserDispatchLock lock(this, "systemSleep");
        if (!__atomic_load_n(&mpSystemSuspended, __ATOMIC_ACQUIRE))
            systemSleep();
    }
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
        if (__atomic_load_n(&mpSystemSuspended, __ATOMIC_ACQUIRE) && !isTerminateRequested() &&
            result == kIOReturnSuccess) {
            UserDispatchLock lock(this, "systemWakeUp");
            systemWakeUp();
        }
    }
    return result;
}

void QvKernelDeviceTalvo::systemSleep()
{
    IOLog("USB: Power OFF(sleep)\n");
    // Its callers (the power thread, a client's sleep request) hold the
    // dispatch lock, so the flag's test and set cannot be split by the other
    // caller; the one atomic step keeps it so for any other caller.
    if (__atomic_exchange_n(&mpSystemSuspended, true, __ATOMIC_ACQ_REL))
        return;
    if (!m_pDevice)
        return;
    m_pDevice->stcNotifyStreaming(STC_SystemSleep, 0);
    // Left to the caller's hold of the lock: it runs when the caller lets go
    // (at once under the lock for a caller without it).
    retain();
    mDispatchLock.runOrLeave(DispatchLock::kSleep);
    release();
}

void QvKernelDeviceTalvo::sleepTeardown()
{
    if (!m_pDevice)
        return;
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
        logIfFailed(m_pDevice->sendDeepSleep(), "sendDeepSleep");
    IOSleep(100);
}

void QvKernelDeviceTalvo::systemWakeUp()
{
    if (!__atomic_exchange_n(&mpSystemSuspended, false, __ATOMIC_ACQ_REL)) {
        QvIOTrace(nullptr, 0).trace("mpSystemSuspended false");
        return;
    }
    if (m_pDevice) {
        m_pDevice->mbWasPowerDownMode = true;
        m_pDevice->stcNotifyStreaming(STC_STREAM_AT_POWER_ON, 0);
    }
}
