/*
 * Gives each test a device link beside a MIDI driver and a stub kernel service. SetUp leaves the
 * link unopened; Publish fills in a synthesizer's state, and Open sets the channel counts before
 * it initialises and connects. The record given to isConnected and the published state share
 * kLocation.
 */
#include "plugin/devicelink/tests/DeviceObjectFixture.h"

#include "drivers/common/DeviceIdentities.h"
#include "plugin/devicelink/DeviceLinkHooks.h"

// The test program's process-wide lock of the device objects.
void LockGlobalSemaphore() {}
// Both lock hooks are empty, so they keep no threads apart in tests.
void UnLockGlobalSemaphore() {}

namespace devicelinktest {

void DeviceObjectFixture::SetUp()
{
    ServiceFixture::SetUp();
    mInfo = clienttest::SynthesizerInfo();
    mRecord.mLocationID = kLocation;
    mMidiDriver = std::make_unique<platform::coremidi::MidiDriver>();
    mLink = MakeLink();
    mLink->setOwner(&mOwner);
    mLink->setDefaultMidiQueue(&mSink);
}

void DeviceObjectFixture::TearDown()
{
    // A test may end with the link open or already closed, or never have opened it.
    if (mLink->isOpened())
        mLink->closeDevice();
    mLink->terminate();
    mLink.reset();
    // Goes after the link, which was made while this driver existed.
    mMidiDriver.reset();
    ServiceFixture::TearDown();
}

int DeviceObjectFixture::Publish(uint32_t configStatus)
{
    kernelstub::ServiceSetup setup;
    // Points at the member, so a test's changes to mInfo before this call count.
    setup.deviceInfo = &mInfo;
    setup.configStatus = configStatus;
    mService = kernelstub::PublishService(setup);
    DriverSM* sm = kernelstub::StateBlock(mService);
    sm->mChannelSettings.iFrequency = 44100;
    sm->mChannelSettings.iInChannels = 6;
    sm->mChannelSettings.iOutChannels = 2;
    sm->mUniqueLocationID = kLocation;
    sm->mVendorID = kMorvexVendorID;
    sm->mProductID = kTalvoZNProductID;
    return mService;
}

void DeviceObjectFixture::Open(long outputs, long inputs)
{
    mLink->setNumOutputs(outputs);
    mLink->setNumInputs(inputs);
    ASSERT_TRUE(mLink->initialize());
    ASSERT_TRUE(mLink->isConnected(&mRecord));
}

void DeviceObjectFixture::OpenAndResume(long outputs, long inputs)
{
    Open(outputs, inputs);
    mLink->resume();
}

} // namespace devicelinktest
