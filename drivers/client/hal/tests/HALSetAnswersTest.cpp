// What the HAL plug-in's sets answer when the kernel driver refuses the
// change, with the kernel service stub (the real driver takes every clock
// source, level and mode it is sent while its device is there): the
// driver's answer is the set's, and a refused change is not told to the HAL.
#include "drivers/client/hal/HALPropertySupport.h"
#include "drivers/client/hal/HALPropertySwitch.h"
#include "drivers/client/hal/QvAsioDriver.h"
#include "drivers/client/hal/tests/HALStubFixture.h"
#include "drivers/common/records/DriverProtocol.h"
#include "platform/corefoundation/CFData.h"
#include "platform/corefoundation/CFNumber.h"
#include "platform/coreaudio/testing/HALTestHost.h"

#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

using platform::coreaudio::test::HALTestHost;
constexpr OSStatus kInternal = OSStatus(kIOReturnInternalError);

class HALSetAnswers : public HALStubFixture<HALTestHost> {
protected:
    void ReleaseHolds() override
    {
        if (mDevice)
            mDevice->decReferences();
    }
    // The synthesizer published with a stereo output level and a mute in
    // its control record, loaded and held.
    void Load()
    {
        kernelstub::ServiceSetup setup;
        setup.deviceInfo = &mInfo;
        mService = kernelstub::PublishService(setup);
        ASSERT_GE(mService, 0);
        DriverSM* state = kernelstub::StateBlock(mService);
        ASSERT_NE(state, nullptr);
        if (state->mChannelSettings.iOutChannels == 0)
            state->mChannelSettings = {48000, 2, 24, 2, 24, 0};
        XsControlGroup& out = state->mControls.cOut;
        out.iCount = 1;
        out.iMode = 1;
        XsEndpoint& endpoint = out.cEndpoints[0];
        endpoint.iChannels = 2;
        endpoint.bHasVolume = 1;
        endpoint.bHasMute = 1;
        for (int channel = 0; channel < 2; ++channel)
            endpoint.cVolume[channel] = {-72 * 256, -36 * 256, 0};
        ASSERT_EQ(mHost.Load(&CreateAudio), 0);
        ASSERT_EQ(mHost.Devices().size(), 1u);
        mID = mHost.Devices()[0].id;
        mDevice = QvAsioDriver::fromRef(mHost.Ref())->getDeviceAndRetain(mID);
        ASSERT_NE(mDevice, nullptr);
    }
    [[nodiscard]] OSStatus Set(uint32_t selector, uint32_t size, const void* data, uint32_t channel = 0)
    {
        return mHost.DeviceSet(mID, channel, false, selector, size, data);
    }
    // The changes of `selector` told to the HAL so far.
    size_t Told(uint32_t selector) const
    {
        size_t told = 0;
        for (const auto kind : {HALTestHost::Record::DeviceChanged, HALTestHost::Record::ObjectChanged})
            for (const auto& record : mHost.Records(kind))
                told += record.selector == selector ? 1 : 0;
        return told;
    }

    int mService = -1;
    AudioDeviceID mID = 0;
    QvOSXDevice* mDevice = nullptr;
};

// Every row taken, then refused by the driver: the taken one answers 0 (the
// clock source told), the refused one 0xE00002C9 with nothing told and the
// device as it was. Before, the clock source, the level and the private
// modes answered 0 whatever the driver answered, and the clock source was
// told when refused.
TEST_F(HALSetAnswers, AChangeTheDriverRefusesIsAnsweredAsFailedAndNotTold)
{
    Load();
    CFNumberRef two = [] {
        int value = 2;
        return CFNumberCreate(nullptr, kCFNumberSInt32Type, &value);
    }();
    const uint32_t source = 1;
    const float level = 0.25f;
    const uint32_t muted = 1;
    struct Row {
        const char* what;
        uint32_t selector;
        uint32_t size;
        const void* value;
        uint32_t channel;
        std::function<void()> refuse;  // makes the driver refuse it from now on
        uint32_t told;                 // the selector told to the HAL when taken (0: none)
    } rows[] = {
        {"'csrc'", Sel("csrc"), 4, &source, 0, [&] { kernelstub::FailCommand(mService, EJV_SetClockSource); },
         kAudioDevicePropertyClockSource},
        {"'JvCS'", Sel("JvCS"), 8, &two, 0, [] {}, kAudioDevicePropertyClockSource},
        {"'volm'", Sel("volm"), 4, &level, 1, [&] { kernelstub::FailRequest(mService, Req_UpdateVolumeStatus); }, 0},
        {"'mute'", Sel("mute"), 4, &muted, 0, [&] { kernelstub::FailRequest(mService, Req_UpdateMuteStatus); }, 0},
        {"'JvDM'", Sel("JvDM"), 8, &two, 0, [&] { kernelstub::FailCommand(mService, EJV_SetDigitalOutMode); }, 0},
        {"'JvU1'", Sel("JvU1"), 8, &two, 0, [&] { kernelstub::FailCommand(mService, EJV_SetUSB1Mode); }, 0},
    };
    for (const Row& row : rows) {
        mHost.ClearRecords();
        EXPECT_EQ(Set(row.selector, row.size, row.value, row.channel), 0) << row.what << " taken";
        if (row.told) {
            EXPECT_EQ(Told(row.told), 1u) << row.what;
        }
    }
    float levelBefore = -1;
    ASSERT_TRUE(mDevice->getVolumeScalar(false, 1, levelBefore));
    for (const Row& row : rows)
        row.refuse();
    const float other = 0.75f;
    const uint32_t unmuted = 0;
    const uint32_t otherSource = 0;
    for (const Row& row : rows) {
        mHost.ClearRecords();
        const void* value = row.selector == Sel("volm")   ? static_cast<const void*>(&other)
                            : row.selector == Sel("mute") ? static_cast<const void*>(&unmuted)
                            : row.selector == Sel("csrc") ? static_cast<const void*>(&otherSource)
                                                          : row.value;
        EXPECT_EQ(Set(row.selector, row.size, value, row.channel), kInternal) << row.what << " refused";
        if (row.told) {
            EXPECT_EQ(Told(row.told), 0u) << row.what << " told though refused";
        }
    }
    float levelAfter = -1;
    ASSERT_TRUE(mDevice->getVolumeScalar(false, 1, levelAfter));
    EXPECT_EQ(levelAfter, levelBefore) << "the record says what the driver runs";
    EXPECT_EQ(mDevice->getMute(false, 0), 1);
    CFRelease(two);
}

// A set the device has no control for, or no operation behind, answers so:
// a level on a channel without one ('who?', as a mute without one), a mixer
// buffer the device library does not send (0xE00002C9). Before, both
// answered 0.
TEST_F(HALSetAnswers, ASetWithNothingBehindItIsNotAnsweredAsDone)
{
    Load();
    const float level = 0.5f;
    EXPECT_EQ(Set(Sel("volm"), 4, &level, 3), kAudioHardwareUnknownPropertyError);
    EXPECT_EQ(Set(Sel("mute"), 4, &level, 2), kAudioHardwareUnknownPropertyError);
    CFDataRef bytes = CFDataCreate(nullptr, reinterpret_cast<const UInt8*>("mix"), 3);
    EXPECT_EQ(Set(Sel("JvMB"), 8, &bytes), kInternal);
    EXPECT_EQ(Set(Sel("JvRB"), 8, &bytes), kInternal);
    CFRelease(bytes);
}

} // namespace
