/*
 * Builds a scoped lock in which entry and release both pass through one shared critical region. An
 * instance constructed while none is registered becomes the shared one, until its destructor takes
 * it out. A holder waits for the shared region, enters its own lock's region, and at the end
 * leaves that region before it calls Release.
 */
#include "wrappers/rtas/CriticalSectionLite.h"

#include <atomic>
#include "platform/system/Log.h"

namespace {
std::atomic<VCriticalSectionLite*> gStaticLock{nullptr};
}

VCriticalSectionLite::VCriticalSectionLite()
{
    platform::log::LogIfRefused(MPCreateCriticalRegion(&mRegion), "MPCreateCriticalRegion");
    // The exchange succeeds only while nothing is registered, so later instances leave the shared
    // one in place.
    VCriticalSectionLite* none = nullptr;
    gStaticLock.compare_exchange_strong(none, this);
}

VCriticalSectionLite::~VCriticalSectionLite()
{
    VCriticalSectionLite* self = this;
    gStaticLock.compare_exchange_strong(self, nullptr);
    if (mRegion)
        platform::log::LogIfRefused(MPDeleteCriticalRegion(mRegion), "MPDeleteCriticalRegion");
}

VCriticalSectionLite& VCriticalSectionLite::Static()
{
    static VCriticalSectionLite instance;
    return instance;
}

void VCriticalSectionLite::Synchronize()
{
    VCriticalSectionLite* shared = gStaticLock.load();
    if (shared && shared->mRegion) {
        platform::log::LogIfRefused(MPEnterCriticalRegion(shared->mRegion, kDurationForever), "MPEnterCriticalRegion");
        platform::log::LogIfRefused(MPExitCriticalRegion(shared->mRegion), "MPExitCriticalRegion");
    }
}

void VCriticalSectionLite::Release()
{
    VCriticalSectionLite* shared = gStaticLock.load();
    if (shared && shared->mRegion)
        platform::log::LogIfRefused(MPEnterCriticalRegion(shared->mRegion, kDurationForever), "MPEnterCriticalRegion");
    // The flag is read inside the shared region, but the delete waits until after the exit: if
    // this object is the shared one, its destructor deletes that same region.
    const bool remove = !mKeep;
    if (shared && shared->mRegion)
        platform::log::LogIfRefused(MPExitCriticalRegion(shared->mRegion), "MPExitCriticalRegion");
    if (remove)
        delete this;
}

VCriticalSectionHolder::VCriticalSectionHolder(VCriticalSectionLite& lock) : mLock(lock)
{
    mLock.Synchronize();
    platform::log::LogIfRefused(MPEnterCriticalRegion(mLock.Region(), kDurationForever), "MPEnterCriticalRegion");
}

VCriticalSectionHolder::~VCriticalSectionHolder()
{
    platform::log::LogIfRefused(MPExitCriticalRegion(mLock.Region()), "MPExitCriticalRegion");
    mLock.Release();
}
