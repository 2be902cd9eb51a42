#pragma once
// Test support on the full-stack rig: the real kernel driver refusing the
// server's settings. A second kernel client (the device library's kind of
// connection) puts the device into firmware-update mode, in which the kernel
// refuses every control change and most device commands, while the
// plug-in's notification queue is held: the server's device has not heard of
// the mode yet (it would retire itself), so its sets reach the kernel and are
// refused there. The queue is let go when the holder ends.
#include "drivers/audioserver/Plug-In/JvASPlugInPlugIn.h"
#include "drivers/client/discovery/DriverConnection.h"
#include "drivers/common/SharedRecords.h"
#include "platform/system/Condition.h"
#include "platform/system/Sleep.h"
#include "sim/rig/FullStackRig.h"

#include <memory>
#include <mutex>

namespace audioserver::test {

class KernelRefusing {
public:
    KernelRefusing()
    {
        io_service_t service = sim::rig::CopyFirstDriverService();
        mOther = std::make_unique<DriverConnection>(service);
        (void)IOObjectRelease(service);
        JvASPlugInPlugIn::GetInstance()->GetDispatchQueue().Dispatch(false, [this] {
            std::unique_lock lock(mMutex);
            platform::Wait(mWake, lock, [this] { return mReleased; });
        });
        if (!mOther->ioIsOpen())
            return;
        mOther->mDispatch.body.dispatch = JV_Dispatch{};
        mOther->mDispatch.body.dispatch.command() = EJV_EnterFirmwareUpdateMode;
        mRefusing = mOther->callDriver(Req_Dispatch);
    }
    ~KernelRefusing()
    {
        {
            std::lock_guard lock(mMutex);
            mReleased = true;
        }
        mWake.notify_all();
        JvASPlugInPlugIn::GetInstance()->GetDispatchQueue().Dispatch(true, [] {});
    }
    KernelRefusing(const KernelRefusing&) = delete;
    KernelRefusing& operator=(const KernelRefusing&) = delete;

    // Whether the kernel took the mode (the test's precondition).
    bool Refusing() const { return mRefusing; }
    // The other client's view of the kernel's state block.
    const DriverSM& Kernel() const { return *mOther->m_pDriverSM; }

private:
    std::unique_ptr<DriverConnection> mOther;
    std::mutex mMutex;
    platform::Condition mWake;
    bool mReleased = false;
    bool mRefusing = false;
};

} // namespace audioserver::test
