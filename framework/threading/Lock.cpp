#include "framework/threading/Lock.h"

namespace Morvex::Threading {

Lock::Lock() { MPCreateCriticalRegion(&mRegion); }

Lock::~Lock() { MPDeleteCriticalRegion(mRegion); }

void Lock::Acquire()
{
    MPEnterCriticalRegion(mRegion, kDurationForever);
    mHeld = true;
}

void Lock::Release()
{
    MPExitCriticalRegion(mRegion);
    mHeld = false;
}

} // namespace Morvex::Threading
