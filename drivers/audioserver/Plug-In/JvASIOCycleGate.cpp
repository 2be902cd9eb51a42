#include "drivers/audioserver/Plug-In/JvASIOCycleGate.h"

#include "platform/system/Sleep.h"

namespace {
// The closer's wait between looks (the operations take microseconds; one
// waiting for late frames, a few hundred).
constexpr uint64_t kDrainWaitNs = 20'000;
} // namespace

thread_local const JvASIOCycleGate* JvASIOCycleGate::tAdmitted = nullptr;

bool JvASIOCycleGate::Close()
{
    const bool locked = mIOLock.Lock();
    mClosers.fetch_add(1);
    while (!Drained())
        platform::SleepFor(kDrainWaitNs);
    return locked;
}

void JvASIOCycleGate::Open(bool locked)
{
    mClosers.fetch_sub(1);
    if (locked)
        mIOLock.Unlock();
}
