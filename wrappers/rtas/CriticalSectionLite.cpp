#include "wrappers/rtas/CriticalSectionLite.h"

#include <atomic>

namespace {
std::atomic<VCriticalSectionLite*> gStaticLock{nullptr};
}

VCriticalSectionLite::VCriticalSectionLite()
{
    MPCreateCriticalRegion(&mRegion);
    VCriticalSectionLite* none = nullptr;
    gStaticLock.compare_exchange_strong(none, this);
}

VCriticalSectionLite::~VCriticalSectionLite()
{
    VCriticalSectionLite* self = this;
    gStaticLock.compare_exchange_strong(self, nullptr);
    if (mRegion)
        MPDeleteCriticalRegion(mRegion);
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
        MPEnterCriticalRegion(shared->mRegion, kDurationForever);
        MPExitCriticalRegion(shared->mRegion);
    }
}

void VCriticalSectionLite::Release()
{
    VCriticalSectionLite* shared = gStaticLock.load();
    if (shared && shared->mRegion)
        MPEnterCriticalRegion(shared->mRegion, kDurationForever);
    const bool remove = !mKeep;
    if (shared && shared->mRegion)
        MPExitCriticalRegion(shared->mRegion);
    if (remove)
        delete this;
}

VCriticalSectionHolder::VCriticalSectionHolder(VCriticalSectionLite& lock) : mLock(lock)
{
    mLock.Synchronize();
    MPEnterCriticalRegion(mLock.Region(), kDurationForever);
}

VCriticalSectionHolder::~VCriticalSectionHolder()
{
    MPExitCriticalRegion(mLock.Region());
    mLock.Release();
}
