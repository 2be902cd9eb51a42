#pragma once
// A lock over a Multiprocessing Services critical region. One static
// instance per loaded RTAS file, made before any process; every other
// instance synchronises with it on entry and on release.
#include "platform/carbon/Multiprocessing.h"

#include <cstdint>

class VCriticalSectionLite {
public:
    VCriticalSectionLite();
    virtual ~VCriticalSectionLite();
    VCriticalSectionLite(const VCriticalSectionLite&) = delete;
    VCriticalSectionLite& operator=(const VCriticalSectionLite&) = delete;

    // Enters and at once leaves the static instance's region.
    virtual void Synchronize();
    // Inside the static instance's region: deletes this object unless it is kept.
    virtual void Release();

    MPCriticalRegionID Region() const { return mRegion; }

    // The file's static instance (made at load).
    static VCriticalSectionLite& Static();

private:
    MPCriticalRegionID mRegion = nullptr;
    uint8_t mKeep = 1;
};

// Holds a lock for a scope.
class VCriticalSectionHolder {
public:
    explicit VCriticalSectionHolder(VCriticalSectionLite& lock);
    ~VCriticalSectionHolder();
    VCriticalSectionHolder(const VCriticalSectionHolder&) = delete;
    VCriticalSectionHolder& operator=(const VCriticalSectionHolder&) = delete;

private:
    VCriticalSectionLite& mLock;
};
