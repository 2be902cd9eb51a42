// The device commons on the full-stack rig: the device library's HAL plug-in
// (whose device class is built on the commons) loaded by the test HAL, the
// real kernel driver, and profile devices of two configurations, of the
// monitor matrix and of the output chosen by interface. Another client of
// the kernel (a driver connection of its own, as the server driver is)
// changes the configuration beside the library.
#include "drivers/client/discovery/DriverConnection.h"
#include "drivers/client/hal/tests/HALRig.h"
#include "drivers/common/DeviceIdentities.h"
#include "drivers/tools/OSXAsioRegistry.h"

#include "platform/iokit/user/IOKitLib.h"
#include "platform/system/Log.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

using haltest::HALRig;

constexpr uint32_t Sel(const char (&code)[5])
{
    return CoreAudioFourCC(code);
}

// Full-speed devices of two configurations. The kernel driver chooses the
// channels and resolutions of a configuration itself: its wish of 6 inputs
// and 2 outputs of 16 bits at the rate asked (44.1 or 48 kHz), then fewer
// channels of 16 bits at 44.1 kHz; so each configuration below runs one
// stream shape. The second configuration of both runs 6 inputs and 2
// outputs of 16 bits at 48 kHz, a rate the first does not offer; the first
// runs 44.1 kHz with 4 inputs of 16 bits (from one to the other: rate and
// channels) or with 2 of 24 bits each way (rate, channels and resolution).
constexpr uint16_t kTwinProduct = 0x0C20;

std::string Configuration(int value, const char* output, const char* input)
{
    return "configuration value=" + std::to_string(value) +
           " power=100\n"
           "interface number=0 class=1 subclass=1\n"
           "interface number=1 class=1 subclass=2\n"
           "interface number=1 alternate=1 class=1 subclass=2\n" +
           output +
           "endpoint address=0x01 type=iso sync=adaptive size=300 interval=1\n"
           "interface number=2 class=1 subclass=2\n"
           "interface number=2 alternate=1 class=1 subclass=2\n" +
           input + "endpoint address=0x82 type=iso sync=async size=600 interval=1\n";
}

std::string TwinProfile(const char* firstOutput, const char* firstInput)
{
    return "device vendor=0x7E59 product=0x0C20 release=0x0100 speed=full manufacturer=\"Maker\" name=\"Twin\"\n" +
           Configuration(1, firstOutput, firstInput) +
           Configuration(2, "format channels=2 bits=16 rates=44100,48000\n", "format channels=6 bits=16 rates=48000\n");
}

const std::string kTwinSameResolution =
    TwinProfile("format channels=2 bits=16 rates=44100\n", "format channels=4 bits=16 rates=44100\n");
const std::string kTwinOtherResolution =
    TwinProfile("format channels=2 bits=24 rates=44100\n", "format channels=2 bits=24 rates=44100\n");

// The library's device on the rig with one profile device, and another
// client of the kernel driver.
class LibraryRig {
public:
    [[nodiscard]] ::testing::AssertionResult Open(const std::string& profile, uint16_t vendor, uint16_t product)
    {
        if (auto plugged = mHAL.plugProfile(profile, vendor, product); !plugged)
            return plugged;
        if (auto loaded = mHAL.load(); !loaded)
            return loaded;
        mID = mHAL.deviceID();
        mDevice = mHAL.driver().getDeviceAndRetain(mID);
        io_service_t service = sim::rig::CopyFirstDriverService();
        if (!mDevice || !service)
            return ::testing::AssertionFailure() << "no device or no service";
        mOther = std::make_unique<DriverConnection>(service);
        EXPECT_EQ(IOObjectRelease(service), KERN_SUCCESS);
        if (!mOther->ioIsOpen() || !mOther->m_pDriverSM)
            return ::testing::AssertionFailure() << "the other client did not connect";
        return ::testing::AssertionSuccess();
    }
    ~LibraryRig()
    {
        if (mDevice)
            mDevice->decReferences();
    }
    const JvChannelSettings& InForce() const { return mOther->m_pDriverSM->mChannelSettings; }
    // The other client asks the kernel for new settings; the library hears
    // of them (its notification is served on the rig's run loop).
    bool OtherConfigures(const JvChannelSettings& settings)
    {
        mOther->mDispatch.body.settings = settings;
        const bool taken = mOther->callDriver(Req_PrepareNewConfigRegular);
        mHAL.rig().Run(50);
        (void)mHAL.rig().RunUntil(
            [&] { return std::memcmp(&mDevice->m_cTrueChannels, &InForce(), sizeof(JvChannelSettings)) == 0; },
            1000);
        return taken;
    }
    // The other client's control change: save the block, write the wish, ask.
    template <class Change> bool OtherAsks(uint32_t request, Change change)
    {
        DriverSM& sm = *mOther->m_pDriverSM;
        std::memcpy(&sm.mSavedControls, &sm.mControls, sizeof sm.mControls);
        change(sm.mControls);
        const bool taken = mOther->callDriver(request);
        mHAL.rig().Run(50);
        return taken;
    }
    // The monitor value in force, as the kernel answers it.
    uint32_t MonitorInForce()
    {
        EXPECT_TRUE(mOther->callDriver(Req_GetMonitorValue));
        return mOther->mDispatch.body.words[0];
    }
    OSStatus Set(bool isInput, uint32_t channel, uint32_t selector, uint32_t value)
    {
        const OSStatus status = mHAL.host().DeviceSet(mID, channel, isInput, selector, sizeof value, &value);
        mHAL.rig().Run(50);
        return status;
    }
    uint32_t Get(bool isInput, uint32_t channel, uint32_t selector)
    {
        uint32_t value = 0xFFFFFFFFu;
        uint32_t size = sizeof value;
        EXPECT_EQ(mHAL.host().DeviceGet(mID, channel, isInput, selector, &size, &value), 0) << selector;
        return value;
    }
    OSStatus SetRate(uint32_t rate)
    {
        const double value = rate;
        const OSStatus status = mHAL.host().DeviceSet(mID, 0, false, Sel("nsrt"), sizeof value, &value);
        mHAL.rig().Run(50); // the library's own notice
        return status;
    }
    std::vector<uint32_t> ListedRates()
    {
        AudioValueRange ranges[16]{};
        uint32_t size = sizeof ranges;
        EXPECT_EQ(mHAL.host().DeviceGet(mID, 0, false, Sel("nsr#"), &size, ranges), 0);
        std::vector<uint32_t> rates;
        for (uint32_t i = 0; i < size / sizeof ranges[0]; ++i)
            rates.push_back(uint32_t(ranges[i].mMinimum));
        return rates;
    }
    // The channels the HAL plug-in answers for a direction's stream configuration.
    uint32_t StreamConfigurationChannels(bool isInput)
    {
        AudioBufferList list{};
        uint32_t size = sizeof list;
        EXPECT_EQ(mHAL.host().DeviceGet(mID, 0, isInput, Sel("slay"), &size, &list), 0);
        return list.mNumberBuffers == 1 ? list.mBuffers[0].mNumberChannels : 0xFFFFFFFFu;
    }
    // What the library keeps matches the configuration in force: its
    // settings, the stored rate, its IO buffers and the stream
    // configuration the HAL plug-in answers from them.
    ::testing::AssertionResult KeepsWhatIsInForce()
    {
        const JvChannelSettings& k = InForce();
        const JvChannelSettings& d = mDevice->m_cTrueChannels;
        if (std::memcmp(&k, &d, sizeof k) != 0)
            return ::testing::AssertionFailure() << "settings " << d.iFrequency << "/" << d.iInChannels << "/"
                                                 << d.uConfiguration << ", in force " << k.iFrequency << "/"
                                                 << k.iInChannels << "/" << k.uConfiguration;
        uint32_t stored = 0;
        if (!mDevice->mpRegistry || !mDevice->mpRegistry->getSampleRate(stored) || stored != k.iFrequency)
            return ::testing::AssertionFailure() << "stored rate " << stored << ", in force " << k.iFrequency;
        // The buffers carry the device's channels, 'slay' the channels
        // reported for them (6 inputs are reported as 2).
        JvChannelSettings reported{};
        mDevice->updateChannelsToReport(reported, k);
        const uint32_t buffers[2] = {mDevice->mAudioBufferIn.mBufferChannels, mDevice->mAudioBufferOut.mBufferChannels};
        const uint32_t slay[2] = {StreamConfigurationChannels(true), StreamConfigurationChannels(false)};
        if (buffers[0] != k.iInChannels || buffers[1] != k.iOutChannels || slay[0] != reported.iInChannels ||
            slay[1] != reported.iOutChannels)
            return ::testing::AssertionFailure()
                   << "IO buffers " << buffers[0] << "/" << buffers[1] << ", 'slay' " << slay[0] << "/" << slay[1]
                   << ", in force " << k.iInChannels << "/" << k.iOutChannels << ", reported "
                   << reported.iInChannels << "/" << reported.iOutChannels;
        return ::testing::AssertionSuccess();
    }

    HALRig mHAL{false};
    AudioDeviceID mID = 0;
    QvOSXDevice* mDevice = nullptr;
    std::unique_ptr<DriverConnection> mOther;
};

// A rate only the second configuration offers is listed and set: the
// kernel runs it in that configuration. (Before, the configuration search
// looked in the first configuration only: 48 kHz was listed, then refused
// without the kernel being asked.)
TEST(CommonsOnTheRig, ARateOnlyTheSecondConfigurationOffersIsListedAndSet)
{
    LibraryRig r;
    ASSERT_TRUE(r.Open(kTwinOtherResolution, kLayoutMakerVendorID, kTwinProduct));
    ASSERT_TRUE(r.OtherConfigures({44100, 2, 24, 2, 24, 0}));
    ASSERT_EQ(r.InForce().uConfiguration, 0u);
    EXPECT_EQ(r.ListedRates(), (std::vector<uint32_t>{44100, 48000}));
    ASSERT_EQ(r.SetRate(48000), 0);
    EXPECT_EQ(r.InForce().iFrequency, 48000u);
    EXPECT_EQ(r.InForce().uConfiguration, 1u);
    EXPECT_TRUE(r.KeepsWhatIsInForce());
}

// The rule beside the library's new-configuration handler, generated: the
// other client configures the device of two configurations again and again
// (rate, channels, resolution and configuration index changing alone and
// together, from a fixed seed); after each step the library keeps what is
// in force (its settings, the stored rate, the IO buffers and 'slay'), and
// every rate it lists can be set, after which it keeps what is in force
// again. The first steps are the faults' own cases: a new rate with new
// channels and resolution (the rate was not stored), and a new rate with
// new channels of the same resolution (the IO buffers kept the old
// channels).
TEST(CommonsOnTheRig, NewConfigurationsAreKeptWhole)
{
    struct Device {
        const char* what;
        const std::string& profile;
    } devices[] = {{"first configuration 4x16 in, 2x16 out", kTwinSameResolution},
                   {"first configuration 2x24 each way", kTwinOtherResolution}};
    const auto started = std::chrono::steady_clock::now();
    size_t total = 0;
    for (const Device& device : devices) {
        SCOPED_TRACE(device.what);
        LibraryRig rig; // a rig of its own for each device
        ASSERT_TRUE(rig.Open(device.profile, kLayoutMakerVendorID, kTwinProduct));
        // What the other client asks for: a rate in a configuration.
        const JvChannelSettings asks[] = {{44100, 6, 16, 2, 16, 0}, {48000, 6, 16, 2, 16, 1},
                                          {48000, 6, 16, 2, 16, 0}, {44100, 6, 16, 2, 16, 1}};
        // From the first configuration (the kernel's at the start, when the
        // library has stored nothing yet): the second (48 kHz, other
        // channels, on one device another resolution), back, and again.
        std::vector<size_t> steps = {1, 0, 1, 0};
        std::mt19937 random(148);
        while (steps.size() < 20)
            steps.push_back(random() % std::size(asks));
        total += steps.size();
        for (size_t n = 0; n < steps.size(); ++n) {
            const JvChannelSettings& ask = asks[steps[n]];
            SCOPED_TRACE(::testing::Message() << "step " << n << ": " << ask.iFrequency << " Hz in configuration "
                                              << ask.uConfiguration);
            (void)rig.OtherConfigures(ask);
            ASSERT_TRUE(rig.KeepsWhatIsInForce()) << "after the other client's configuration";
            // Every third step, every listed rate set in turn by the library.
            if (n % 3 != 2)
                continue;
            for (uint32_t rate : rig.ListedRates()) {
                ASSERT_EQ(rig.SetRate(rate), 0) << rate << " Hz listed";
                ASSERT_EQ(rig.InForce().iFrequency, rate) << rate << " Hz listed";
                ASSERT_TRUE(rig.KeepsWhatIsInForce()) << "after the library set " << rate << " Hz";
            }
        }
    }
    std::printf("%zu steps in %.1f s\n", total,
                std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
}

// The monitor matrix with 4 inputs, through the HAL plug-in's monitor
// switches: a switch changes only its own pair. (Before, a switch set off
// wrote 0: restoring 1 on, 2 on, 3 off, 4 off ended the monitoring of 1-2.)
TEST(CommonsOnTheRig, MonitorPairsSwitchOneAtATime)
{
    LibraryRig r;
    const std::string profile =
        "device vendor=0x7E4F product=0x4040 release=0x0100 speed=full manufacturer=\"Maker\" name=\"Matrix\"\n" +
        Configuration(1, "format channels=2 bits=16 rates=44100\n", "format channels=4 bits=16 rates=44100\n") +
        "request type=0xC1 request=0x81 index=0x30 reply=0x05\n"
        "request type=0x41 request=0x01 reply=ok\n";
    ASSERT_TRUE(r.Open(profile, kMonitorMatrixMakerVendorID, kMonitorMatrixProductID));
    ASSERT_EQ(r.InForce().iInChannels, 4u);
    ASSERT_EQ(r.MonitorInForce(), 12u) << "the device's own, read at configuration";
    const struct Step {
        uint32_t channel, on;
        uint32_t held; // the monitor in force afterwards
    } steps[] = {{1, 1, 12}, {2, 1, 12}, {3, 0, 12}, {4, 0, 12}, {3, 1, 34}, {1, 0, 34}, {2, 0, 34},
                 {4, 0, 0},  {3, 0, 0},  {2, 1, 12}};
    for (const Step& step : steps) {
        SCOPED_TRACE(::testing::Message() << "input " << step.channel << (step.on ? " on" : " off"));
        EXPECT_EQ(r.Set(true, step.channel, Sel("thru"), step.on), 0);
        EXPECT_EQ(r.MonitorInForce(), step.held);
        for (uint32_t channel = 1; channel <= 4; ++channel)
            EXPECT_EQ(r.Get(true, channel, Sel("thru")), (channel <= 2 ? step.held == 12 : step.held == 34) ? 1u : 0u)
                << "input " << channel;
    }
}

// The output the device chooses by interface (layout L3) is read as the
// number of its interface, and written as one. Another client moves the
// output to interface 5: the library answers data source 5 (before, the
// lowest set bit of 5: source 1, whose interface was not in force); its own
// choice of source 1 moves the output back to interface 1.
TEST(CommonsOnTheRig, AnOutputChosenByInterfaceIsReadAsItsNumber)
{
    LibraryRig r;
    // Outputs on interfaces 1 and 5, each with the 16- and the 24-bit
    // alternate (1 and 2) the choice takes for the stream's resolution.
    std::string profile =
        "device vendor=0x7E59 product=0x0B03 release=0x0100 speed=full manufacturer=\"Maker\" name=\"Duo\"\n"
        "configuration value=1 power=100\n"
        "interface number=0 class=1 subclass=1\n";
    for (const char* stream : {"1 address=0x01 sync=adaptive", "2 address=0x82 sync=async",
                               "5 address=0x05 sync=adaptive"}) {
        const std::string number(stream, 1);
        const std::string endpoint = std::string("endpoint") + (stream + 1);
        profile += "interface number=" + number + " class=1 subclass=2\n";
        profile += "interface number=" + number + " alternate=1 class=1 subclass=2\n"
                   "format channels=2 bits=16 rates=44100,48000\n" + endpoint + " type=iso size=300 interval=1\n";
        profile += "interface number=" + number + " alternate=2 class=1 subclass=2\n"
                   "format channels=2 bits=24 rates=44100,48000\n" + endpoint + " type=iso size=300 interval=1\n";
    }
    profile += "feature unit=0x0C00 channels=2 min=-8192 max=0 volume=-1024 mute=0\n"
               "feature unit=0x0B00 channels=2 min=-6144 max=256 volume=-512 mute=1\n";
    ASSERT_TRUE(r.Open(profile, kLayoutMakerVendorID, 0x0B03));
    const XsControlGroup& output = r.mOther->m_pDriverSM->mControls.cOut;
    ASSERT_EQ(output.iSelector, 1u) << "the interface the configuration opened";
    EXPECT_EQ(r.Get(false, 0, Sel("ssrc")), 1u);
    ASSERT_TRUE(r.OtherAsks(Req_UpdateDataSourceSelector, [](XsDeviceControls& c) { c.cOut.iSelector = 5; }));
    ASSERT_EQ(output.iSelector, 5u);
    EXPECT_EQ(r.Get(false, 0, Sel("ssrc")), 5u);
    EXPECT_EQ(r.Set(false, 0, Sel("ssrc"), 1), 0);
    EXPECT_EQ(output.iSelector, 1u);
    EXPECT_EQ(r.Get(false, 0, Sel("ssrc")), 1u);
}

} // namespace
