#pragma once
// The HAL plug-in's life tests: the synthesizer's services of the kernel
// stub, a test HAL of the given kind and the self-moving virtual clock, in
// which this thread takes part. What a test holds of the plug-in it lets go
// in ReleaseHolds, before the plug-in is unloaded.
#include "drivers/client/discovery/tests/ServiceFixture.h"
#include "drivers/client/testing/ClientTestSupport.h"
#include "drivers/client/testing/OnTheSelfMovingClock.h"
#include "platform/system/testing/TempRoot.h"

template <class Host> class HALStubFixture : public clienttest::OnTheSelfMovingClock<ServiceFixture> {
protected:
    void TearDown() override
    {
        ReleaseHolds();
        mHost.Unload();
        OnTheSelfMovingClock::TearDown();
    }
    virtual void ReleaseHolds() {}

    platform::test::TempRoot mRoot;
    APIDeviceInfo mInfo = clienttest::SynthesizerInfo();
    Host mHost;
};
