// Stream set-up on the simulated synthesizer and on another maker's device:
// coder, post-processor and mixer choice, the bandwidth reservation, the
// work after a configuration and the stream start.
#include "drivers/common/DeviceIdentities.h"
#include "drivers/kernel/driver/tests/DriverTestSupport.h"

#include "platform/iokit/kernel/IOLib.h"
#include "platform/system/Log.h"
#include "sim/profile/DeviceProfile.h"
#include "sim/talvo/Synthesizer.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

using namespace kerneldrivertest;

namespace {

// Plugs the simulated synthesizer into port 1 of the root hub and takes the driver service matched
// on it. Device() dereferences service without a check, so a test has to assert that service is
// not null before it calls it.
struct SynthBus : DriverBus {
    QvKernelDeviceTalvo* service = nullptr;
    SynthBus() { service = ServiceOn(Nub(bus.Plug(std::make_shared<sim::Synthesizer>(), bus.RootHub(), 1))); }
    QvDevice& Device() { return *service->getDevice(); }
};

TEST(StreamSetup, BandwidthFollowsRatePacketSizeAndSpeed)
{
    // The identity passed to the profile and the one passed to the bus must agree, as the service
    // is found on the device with that vendor and product.
    ProfileBus b(DuoProfile(kNamedDeviceMakerVendorID, 0x0601), kNamedDeviceMakerVendorID, 0x0601);
    ASSERT_NE(b.service, nullptr);
    ASSERT_EQ(b.service->reqConfigureDevice(), kIOReturnSuccess);
    QvDevice& d = *b.service->getDevice();
    ASSERT_NE(d.m_pcOutPipeIsoc, nullptr);
    ASSERT_FALSE(d.isUSB2Device());
    struct Case {
        int rate;
        uint16_t reserved;
        bool adjusted;
    } cases[] = {
        {48000, 288, true},  // 3 bytes x 50 x 2 = 300 does not fit the packet
        {44100, 276, false}, // 3 bytes x 46 x 2
        {12345, 0, false},   // a rate outside the table reserves nothing
    };
    // At 48 kHz the 300 bytes needed are cut to the 288 the packet holds, and the cut is logged;
    // at 44.1 kHz the 276 bytes fit and stand. An unknown rate still answers success, so the
    // return code alone does not tell that nothing was reserved.
    for (const Case& k : cases) {
        // A fresh capture per case keeps the adjustment message of the 48 kHz case from being
        // counted for the later ones.
        platform::log::Capture log;
        EXPECT_EQ(d.checkBandwidthForPipe(d.m_pcOutPipeIsoc, k.rate), kIOReturnSuccess) << k.rate;
        EXPECT_EQ(d.m_pcOutPipeIsoc->m_uBandwidth, k.reserved) << k.rate;
        EXPECT_EQ(d.m_pcOutPipeIsoc->m_uAllocatedBandwidth, k.reserved) << k.rate;
        EXPECT_EQ(log.Contains("Adjusting bandwidth to pcPipe->m_uMaxPacketSize "), k.adjusted) << k.rate;
    }
    // At high speed the whole packet is reserved.
    d.setIsUSB2Device(true);
    // The same 44.1 kHz gave 276 at full speed, so the 288 here comes from the speed and not from
    // the rate.
    EXPECT_EQ(d.checkBandwidthForPipe(d.m_pcOutPipeIsoc, 44100), kIOReturnSuccess);
    EXPECT_EQ(d.m_pcOutPipeIsoc->m_uBandwidth, 288);
    // Full speed must be back before the next check: at high speed 288 would be the answer anyway,
    // and the check would show nothing about the whole-packets flag.
    d.setIsUSB2Device(false);
    // A pipe that takes whole packets only keeps what it has.
    d.m_pcOutPipeIsoc->m_bMaxPacketsOnly = 1;
    // The 288 expected afterwards is what the high-speed call left in the pipe, so this check
    // depends on running after it.
    EXPECT_EQ(d.checkBandwidthForPipe(d.m_pcOutPipeIsoc, 32000), kIOReturnSuccess);
    EXPECT_EQ(d.m_pcOutPipeIsoc->m_uAllocatedBandwidth, 288u);
    d.m_pcOutPipeIsoc->m_bMaxPacketsOnly = 0;

    platform::log::Capture log;
    // A null pipe is accepted and answers success; the rate is left to the parameter's default.
    EXPECT_EQ(d.checkBandwidthForPipe(nullptr), kIOReturnSuccess);
    b.service->unconfigureDevice(false);
}

TEST(StreamSetup, OutputEncoderFollowsResolutionAndDevice)
{
    // The encoder choice is driven directly: the test writes settings, identity and speed into the
    // device and calls the chooser, without configuring the device or starting a stream.
    SynthBus b;
    ASSERT_NE(b.service, nullptr);
    QvDevice& d = b.Device();
    JvChannelSettings& s = d.getCurrentSettings();
    // The cases overwrite the vendor and product in the device's own descriptor, so the
    // synthesizer's identity is kept here and put back after each of them.
    const JV_DeviceDescriptor identity = d.m_DeviceDescriptor;
    struct Case {
        const char* name;
        uint32_t bits, channels;
        bool selvorn, usb2, routing;
        uint32_t out0, out1;
        PcmEncoder expected;
    } cases[] = {
        {"16 bits", 16, 2, false, true, false, 0, 0, pcmTo16LSB},
        {"20 bits", 20, 2, false, true, false, 0, 0, pcmTo20LSB},
        {"24 bits", 24, 2, false, true, false, 0, 0, pcmTo24LSB},
        {"32 bits", 32, 2, false, true, false, 0, 0, pcmTo32LSB},
        {"8 bits: none", 8, 2, false, true, false, 0, 0, nullptr},
        {"Selvorn stereo 16", 16, 2, true, true, false, 0, 0, pcmTo16LSBChannelSwap},
        {"Selvorn mono 24", 24, 1, true, true, false, 0, 0, pcmTo24Morvex},
        {"Selvorn stereo 24", 24, 2, true, true, false, 0, 0, pcmTo24LSBChannelSwap},
        {"pair routing 1/0", 24, 4, false, true, true, 1, 0, pcmTo24LSBPairRoute4CH_10},
        {"pair routing 1/1", 24, 4, false, true, true, 1, 1, pcmTo24LSBPairRoute4CH_11},
        {"pair routing 2/0", 24, 4, false, true, true, 2, 0, pcmTo24LSB},
        {"pair routing at full speed", 24, 4, false, false, true, 0, 0, pcmTo24LSB},
    };
    const uint16_t clockSelectProduct = 0x0840;
    // The cases share one device, so the order tells something too: the 8-bit case follows one
    // that set pcmTo32LSB, and its null shows that the chooser clears an earlier encoder instead
    // of leaving it.
    for (const Case& k : cases) {
        s.iOutResolution = k.bits;
        s.iOutChannels = k.channels;
        if (k.selvorn) {
            d.m_DeviceDescriptor.idVendor = kMorvexVendorID;
            d.m_DeviceDescriptor.idProduct = kSelvornProductID;
        }
        // Both flags move together, so a case without routing runs with no valid behaviour record
        // at all.
        d.mInitSettings.mFlags[kSpecFeatureValid] = k.routing;
        d.mInitSettings.mFlags[kSpecFeatureRouting] = k.routing;
        d.getZkExtData().mRoutingOut[0] = k.out0;
        d.getZkExtData().mRoutingOut[1] = k.out1;
        const bool wasUSB2 = d.isUSB2Device();
        d.setIsUSB2Device(k.usb2);
        d.chooseISOOutEncoder();
        // Routing 2/0 has no coder of its own and falls back to the plain pcmTo24LSB, as does a
        // routed device at full speed.
        EXPECT_EQ(d.mEncoder, k.expected) << k.name;
        d.setIsUSB2Device(wasUSB2);
        d.m_DeviceDescriptor = identity;
    }
    // The clock-select device takes the two-channel form of its interface.
    d.mInitSettings.mFlags[kSpecFeatureValid] = 0;
    // The channel count is still 4 and the routing flag still on from the last case; with the
    // valid flag off neither keeps the device from its two-channel coder.
    s.iOutResolution = 24;
    d.m_DeviceDescriptor.idVendor = kRoleMakerVendorID;
    d.m_DeviceDescriptor.idProduct = clockSelectProduct;
    d.chooseISOOutEncoder();
    EXPECT_EQ(d.mEncoder, pcmTo24TUSB2ch);
    d.m_DeviceDescriptor = identity;
}

TEST(StreamSetup, InputPostProcessorFollowsRoutingAndLock)
{
    SynthBus b;
    ASSERT_NE(b.service, nullptr);
    QvDevice& d = b.Device();
    JvZkExtData& z = d.getZkExtData();
    // The routing flag counts with a valid record, so both are set before the pair routings are
    // tried.
    d.mInitSettings.setFeature(kSpecFeatureValid);
    d.mInitSettings.setFeature(kSpecFeatureRouting);
    struct Case {
        const char* name;
        bool usb2;
        uint32_t in0, in1;
        InputPostProcessor expected;
    } cases[] = {
        {"full speed", false, 0, 0, nullptr},
        {"0/0", true, 0, 0, postprocessPairRoute4CH_00},
        {"1/0", true, 1, 0, postprocessPairRoute4CH_10},
        {"1/1", true, 1, 1, postprocessPairRoute4CH_11},
        {"0/1", true, 0, 1, nullptr},
    };
    // The 0/1 routing comes right after 1/1 so that its null also proves the previous
    // post-processor was dropped.
    for (const Case& k : cases) {
        d.setIsUSB2Device(k.usb2);
        z.mRoutingIn[0] = k.in0;
        z.mRoutingIn[1] = k.in1;
        d.chooseInputPostprocessor();
        EXPECT_EQ(d.mInputPostProcessor, k.expected) << k.name;
    }

    // The six-input family: one post-processor per routing of the three pairs.
    d.setIsUSB2Device(true);
    // The digits in the expected names are the routings of the first, second and third pair in
    // order: 2, 0 and 1 give postprocessPairRoute6CH_201.
    d.mDeviceSpecific.mReadNumInputs = 6;
    z.mRoutingIn[0] = 2;
    z.mRoutingIn[1] = 0;
    z.mRoutingIn[2] = 1;
    d.choose6InputPostprocessor();
    EXPECT_EQ(d.mInputPostProcessor, postprocessPairRoute6CH_201);
    // A routing command picks from the same family as the configuration.
    {
        // The command carries direction, pair index and new source. Setting the third pair to 0
        // turns 2, 0, 1 into 2, 0, 0, hence the 200 form.
        JV_Dispatch route{};
        route.words[0] = EJV_SetRouting;
        route.words[1] = 1; // input
        route.words[2] = 2; // third pair
        route.words[3] = 0;
        ASSERT_EQ(d.onDispatch(route), kIOReturnSuccess);
        EXPECT_EQ(d.mInputPostProcessor, postprocessPairRoute6CH_200);
    }
    // Undoes the command's change to the third pair, so that with the second pair at 3 the routing
    // reads 2, 3, 1, the digits of the logged bitmap.
    z.mRoutingIn[2] = 1;
    {
        platform::log::Capture log;
        z.mRoutingIn[1] = 3;
        d.choose6InputPostprocessor();
        EXPECT_EQ(d.mInputPostProcessor, nullptr);
        EXPECT_TRUE(log.Contains("Bitmap=231"));
    }
    {
        platform::log::Capture log;
        // The six-input chooser checks the input count itself and reports a device with four
        // inputs.
        d.mDeviceSpecific.mReadNumInputs = 4;
        d.choose6InputPostprocessor();
        EXPECT_TRUE(log.Contains("choose6InputPostprocessor: mInputPostProcessor = 0 bad device"));
    }

    // Without a routing record: the routing-register devices clear their
    // unused inputs unless the device runs locked to a digital clock.
    d.mInitSettings.mFlags[kSpecFeatureRouting] = 0;
    const JV_DeviceDescriptor identity = d.m_DeviceDescriptor;
    // Product 0x0902 has a clearing routine for six and for four inputs, 0x0904 for four alone.
    // The last row repeats the first with the lock set, which turns the clearing off.
    struct Role {
        uint16_t product; // of the routing-register maker
        int inputs;
        uint8_t lock;
        InputPostProcessor expected;
    } roles[] = {
        {0x0902, 6, 0, postprocessClear34Of6CH_BugFix}, {0x0902, 4, 0, postprocessClear34Of4CH_BugFix},
        {0x0902, 8, 0, nullptr},                        {0x0904, 4, 0, postprocessClear34Of4CH_BugFix},
        {0x0904, 6, 0, nullptr},                        {0x0902, 6, 1, nullptr},
    };
    for (const Role& k : roles) {
        d.m_DeviceDescriptor.idVendor = kRoutingMakerVendorID;
        d.m_DeviceDescriptor.idProduct = k.product;
        d.mDeviceSpecific.mReadNumInputs = k.inputs;
        z.mDigitalLock = k.lock;
        d.chooseInputPostprocessor();
        EXPECT_EQ(d.mInputPostProcessor, k.expected) << k.product << " " << k.inputs << " " << int(k.lock);
    }
    d.m_DeviceDescriptor = identity;
    // The lock is cleared so that it cannot be the cause of the null below. The input count is
    // still 6 from the last row, which leaves the restored identity as the reason.
    z.mDigitalLock = 0;
    d.chooseInputPostprocessor();
    EXPECT_EQ(d.mInputPostProcessor, nullptr); // the synthesizer
}

TEST(StreamSetup, OutputMixerFollowsTheOutputCount)
{
    SynthBus b;
    ASSERT_NE(b.service, nullptr);
    QvDevice& d = b.Device();
    // Eight outputs stand last, after a case that set outMixer2CH, so the null there shows that an
    // unsupported count removes the earlier mixer.
    const struct {
        int outputs;
        OutputMixer expected;
        const char* logged;
    } cases[] = {{6, outMixer6CH, "Set outMixer6CH"}, {4, outMixer4CH, "Set outMixer4CH"},
                 {2, outMixer2CH, "Set outMixer 2CH"}, {8, nullptr, nullptr}};
    for (const auto& k : cases) {
        platform::log::Capture log;
        d.mDeviceSpecific.mReadNumOutputs = k.outputs;
        d.chooseOutMixer();
        EXPECT_EQ(d.mOutMixer, k.expected) << k.outputs;
        // A count without a mixer must also log nothing about one.
        if (k.logged)
            EXPECT_TRUE(log.Contains(k.logged)) << k.outputs;
        else
            EXPECT_FALSE(log.Contains("outMixer")) << k.outputs;
    }
}

TEST(StreamSetup, ConfigurationClampsTheWaitAndRestartsASuspendedStream)
{
    SynthBus b;
    ASSERT_NE(b.service, nullptr);
    QvDevice& d = b.Device();
    // A wait above the limit, here 5000 ms, is cut to 1000 in the field itself and then really
    // spent: the clock must advance by at least 1'000'000'000 ns during the configuration.
    d.mDeviceSpecific.mMsWait = 5000;
    const uint64_t before = platform::clock::Now();
    ASSERT_EQ(b.service->reqConfigureDevice(), kIOReturnSuccess);
    EXPECT_EQ(d.mDeviceSpecific.mMsWait, 1000);
    EXPECT_GE(platform::clock::Now() - before, 1'000'000'000u);
    EXPECT_EQ(d.mEncoder, pcmTo24LSB);
    EXPECT_FALSE(d.m_bStreamingStarted);

    // A stream that ran when the reconfiguration began is started again.
    b.service->unconfigureDevice(false);
    // Set by hand after unconfiguring, to stand for a stream that was running; the next
    // configuration must start the stream and clear the flag.
    d.m_bStreamingSuspended = true;
    platform::log::Capture log;
    ASSERT_EQ(b.service->reqConfigureDevice(), kIOReturnSuccess);
    EXPECT_EQ(d.mDeviceSpecific.mMsWait, 1000);
    EXPECT_FALSE(d.m_bStreamingSuspended);
    EXPECT_TRUE(d.m_bStreamingStarted);
    EXPECT_TRUE(log.Contains("SETFREQUENCY in QvDevice::startStreaming()"));
    EXPECT_TRUE(log.Contains("PROCESSING ISOC IN AND OUT"));
    // Unconfiguring a running device stops the stream by itself, with no stopStreaming call before
    // it, and drops the input pipe and interface pointers.
    b.service->unconfigureDevice(false);
    EXPECT_FALSE(d.m_bStreamingStarted);
    EXPECT_EQ(d.m_pcInPipeIsoc, nullptr);
    EXPECT_EQ(d.m_pcInInterface, nullptr);
}

TEST(StreamSetup, AllocatedBandwidthCountsBothStreamingPipes)
{
    SynthBus b;
    ASSERT_NE(b.service, nullptr);
    QvDevice& d = b.Device();
    EXPECT_EQ(b.service->GetAllocatedBandWidth(), 0u);
    ASSERT_EQ(b.service->reqConfigureDevice(), kIOReturnSuccess);
    // The sum below holds at full speed and 44.1 kHz, so both are asserted first. Each channel
    // takes 46 x 3 = 138 bytes; two in and two out, for example, would make 552.
    ASSERT_FALSE(d.isUSB2Device());
    const JvChannelSettings& s = d.getCurrentSettings();
    ASSERT_EQ(s.iFrequency, 44100u);
    // Full speed at 44.1 kHz reserves 46 samples of 3 bytes per channel and pipe.
    EXPECT_EQ(b.service->GetAllocatedBandWidth(), 46u * 3 * (s.iInChannels + s.iOutChannels));
    b.service->unconfigureDevice(false);
    EXPECT_EQ(b.service->GetAllocatedBandWidth(), 0u);
}

TEST(StreamSetup, TheLateOutputDeviceGetsItsOutputAlternateBackAtStreamStart)
{
    constexpr uint16_t kLateOutputProduct = 0x0850;
    ProfileBus b(DuoProfile(kRoleMakerVendorID, kLateOutputProduct), kRoleMakerVendorID, kLateOutputProduct);
    QvKernelDeviceTalvo* service = b.service;
    ASSERT_NE(service, nullptr);
    sim::ProfileDevice* device = b.device.get();
    QvDevice& d = *service->getDevice();
    ASSERT_TRUE(d.hasRole(KernelDeviceRole::LateOutput));
    ASSERT_EQ(service->reqConfigureDevice(), kIOReturnSuccess);
    ASSERT_NE(d.m_pcOutInterface, nullptr);
    EXPECT_EQ(device->Alternate(1), 0); // the configuration parks the output
    d.startStreaming();
    EXPECT_TRUE(d.m_bStreamingStarted);
    EXPECT_EQ(device->Alternate(1), d.m_pcOutInterface->bAlternateSetting);
    // Without this the equality above would also pass if both sides were 0, the parked setting.
    EXPECT_NE(device->Alternate(1), 0);
    d.stopStreaming(true);
    service->unconfigureDevice(false);
}

TEST(StreamSetup, StreamStartRefusesWhileRunningAndStartsNothingWithoutAudioPipes)
{
    SynthBus b;
    ASSERT_NE(b.service, nullptr);
    QvDevice& d = b.Device();
    ASSERT_EQ(b.service->reqConfigureDevice(), kIOReturnSuccess);
    d.startStreaming();
    ASSERT_TRUE(d.m_bStreamingStarted);
    {
        // Opened after the first start, so a SETFREQUENCY line can come from the refused second
        // start alone.
        platform::log::Capture log;
        d.startStreaming();
        EXPECT_TRUE(log.Contains("streaming already started or suspended"));
        EXPECT_FALSE(log.Contains("SETFREQUENCY"));
    }
    // The stream is stopped and its pipes are given up first; otherwise the next start would be
    // refused as already running and never reach the choice of mode.
    d.stopStreaming(true);
    b.service->unconfigureDevice(false);

    // Only an interrupt input: no mode fits, nothing starts.
    QvPipeDescriptor interruptIn(nullptr);
    d.m_pcInterruptInPipe = &interruptIn;
    platform::log::Capture log;
    d.startStreaming();
    EXPECT_FALSE(d.m_bStreamingStarted);
    EXPECT_FALSE(log.Contains("PROCESSING"));
    // The descriptor lives on this test's stack and is destroyed before the bus and its device, so
    // the device must not keep the pointer.
    d.m_pcInterruptInPipe = nullptr;
}

} // namespace
