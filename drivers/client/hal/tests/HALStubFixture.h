#pragma once
// The HAL plug-in's life tests: the synthesizer's services of the kernel
// stub, a test HAL of the given kind and the self-moving virtual clock, in
// which this thread takes part. What a test holds of the plug-in it lets go
// in ReleaseHolds, before the plug-in is unloaded.
#include "drivers/client/discovery/tests/ServiceFixture.h"
#include "drivers/client/testing/ClientTestSupport.h"
#include "platform/system/HostClock.h"
#include "platform/system/testing/TempRoot.h"

#include <memory>

template <class Host> class HALStubFixture : public ServiceFixture {
protected:
    void SetUp() override
    {
        ServiceFixture::SetUp();
        platform::clock::SetAutoAdvance(true);
        mParticipant = std::make_unique<platform::clock::ScopedParticipant>();
    }
    void TearDown() override
    {
        ReleaseHolds();
        mHost.Unload();
        ServiceFixture::TearDown();
        mParticipant.reset();
    }
    virtual void ReleaseHolds() {}

    platform::test::TempRoot mRoot;
    platform::clock::ScopedVirtual mClock{platform::clock::kNsPerSec};
    std::unique_ptr<platform::clock::ScopedParticipant> mParticipant;
    APIDeviceInfo mInfo = clienttest::SynthesizerInfo();
    Host mHost;
};
