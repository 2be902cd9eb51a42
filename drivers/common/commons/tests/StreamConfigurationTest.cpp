/*
 * Tests how a wish for rate, channels and bit depth turns into the settings a USB audio device
 * runs with. Most tests describe a device by its descriptors, connect it with starting settings,
 * then call the search, the channel report or the setter. They check the settings left behind, the
 * requests the test kernel recorded and the log. usbFindConfiguration rewrites the settings it is
 * given, so a test that calls it twice sets its wish anew in between. The kernel's request counts
 * add up over a test, so later checks build on earlier calls.
 */
#include "drivers/common/commons/tests/CommonsFixture.h"

#include "drivers/common/DeviceIdentities.h"
#include "platform/system/Log.h"

namespace commons::test {
namespace {

// Input and output of 2 channels, 24 bits, 44.1 to 96 kHz.
APIDeviceInfoBuilder stereoDevice(uint16_t vendor = 0x1234, uint16_t product = 0x0001)
{
    APIDeviceInfoBuilder b(vendor, product, 0x0100);
    // The packet size covers the highest rate: 96 frames per millisecond of 2 x 3 bytes are 576
    // bytes, and 588 leaves room for two more frames. Bit 7 of an endpoint address marks the input
    // direction, so 0x01 is output and 0x82 input.
    b.configuration()
        .interface(1).alternate(1, 24, 2).rates({44100, 48000, 88200, 96000}).endpoint(0x01, 588)
        .interface(2).alternate(1, 24, 2).rates({44100, 48000, 88200, 96000}).endpoint(0x82, 588);
    return b;
}

// Output only in 16 bits, input in 24.
APIDeviceInfoBuilder sixteenBitOutputDevice()
{
    APIDeviceInfoBuilder b(0x1234, 0x0002, 0x0100);
    // One frame of headroom at 48 kHz: 49 frames of 4 bytes are 196 for the output, 49 frames of 6
    // bytes are 294 for the input.
    b.configuration()
        .interface(1).alternate(1, 16, 2).rates({48000}).endpoint(0x01, 196)
        .interface(2).alternate(1, 24, 2).rates({48000}).endpoint(0x82, 294);
    return b;
}

// No SetUp here: a test connects the device itself, or leaves that out on purpose, as
// WithoutStateBlock does.
class StreamConfiguration : public CommonsTest {};

TEST_F(StreamConfiguration, FullSpeedHighRateTurnsTheOtherSideOff)
{
    device().describe(stereoDevice());
    // The arguments are the rate, then channels and bits of the input, then channels and bits of
    // the output.
    device().connect(settings(48000, 2, 24, 2, 24));
    APIDeviceInfoScanResult input;
    APIDeviceInfoScanResult output;
    JvChannelSettings wanted = settings(96000, 2, 24, 2, 24);
    // The first argument says which side leads. Here the input does, so the output gives way, and
    // the call still succeeds with one side off.
    EXPECT_TRUE(device().usbFindConfiguration(true, input, output, wanted));
    EXPECT_EQ(wanted.iOutChannels, 0u);
    EXPECT_TRUE(input.found);
    EXPECT_FALSE(output.found);

    // At high speed both sides stay.
    device().block->mHighSpeed = 1;
    // The first call set the output channels to 0. Without a fresh wish the second would ask for
    // no output at all.
    wanted = settings(96000, 2, 24, 2, 24);
    EXPECT_TRUE(device().usbFindConfiguration(true, input, output, wanted));
    EXPECT_EQ(wanted.iOutChannels, 2u);
}

TEST_F(StreamConfiguration, ChannelAndDepthRulesBeforeTheSearch)
{
    // Each row holds a wish and the settings expected after the call. In the first, 96 kHz with 1
    // input and 2 outputs, input leading, must end as 1 and 1. With the output leading, 2 and 2
    // must end as 0 and 2.
    struct Case {
        const char* what;
        uint16_t vendor, product;
        bool inputFirst;
        JvChannelSettings asked;
        uint32_t in, inBits, out, outBits;
    } cases[] = {
        {"96k, one input: one output", 0x1234, 1, true, settings(96000, 1, 24, 2, 24), 1, 24, 1, 24},
        {"96k, six inputs: inputs off", 0x1234, 1, true, settings(96000, 6, 24, 2, 24), 0, 24, 2, 24},
        {"96k, two outputs: inputs off", 0x1234, 1, false, settings(96000, 2, 24, 2, 24), 0, 24, 2, 24},
        {"96k, six outputs stay", 0x1234, 1, false, settings(96000, 2, 24, 6, 24), 2, 24, 6, 24},
        {"96k, six outputs off on high-rate mono", kVantrelVendorID, 0xB200, false, settings(96000, 2, 24, 6, 24),
         2, 24, 0, 24},
        {"48k, high-rate mono copies a missing side", kVantrelVendorID, 0xB200, true, settings(48000, 2, 24, 0, 24),
         2, 24, 2, 24},
        {"mirror: output takes the input depth, mono becomes stereo", kMorvexVendorID, kSelvornProductID, true,
         settings(48000, 2, 16, 1, 24), 2, 16, 2, 16},
        {"mirror: input takes the output depth", kVantrelVendorID, 0xB100, false, settings(96000, 1, 16, 1, 24), 1,
         24, 1, 24},
    };
    for (const Case& c : cases) {
        // The configuration has no interfaces, so no stream can match. What changes in the
        // settings therefore comes from the rules and not from a stream that was found.
        device().describe(APIDeviceInfoBuilder(c.vendor, c.product, 1).configuration());
        device().connect(settings(48000, 2, 24, 2, 24));
        APIDeviceInfoScanResult input;
        APIDeviceInfoScanResult output;
        JvChannelSettings wanted = c.asked;
        (void)device().usbFindConfiguration(c.inputFirst, input, output, wanted); // the settings it leaves are what the case checks
        EXPECT_EQ(wanted.iInChannels, c.in) << c.what;
        EXPECT_EQ(wanted.iInResolution, c.inBits) << c.what;
        EXPECT_EQ(wanted.iOutChannels, c.out) << c.what;
        EXPECT_EQ(wanted.iOutResolution, c.outBits) << c.what;
    }
}

TEST_F(StreamConfiguration, MissingSideTakesTheFoundSidesResolution)
{
    device().describe(stereoDevice());
    device().connect(settings(48000, 2, 24, 2, 24));
    APIDeviceInfoScanResult input;
    APIDeviceInfoScanResult output;
    JvChannelSettings wanted = settings(48000, 2, 16, 2, 24);
    // The device has no 16-bit input, but the output is found at 24 bits, and the input is moved
    // to that depth.
    EXPECT_TRUE(device().usbFindConfiguration(true, input, output, wanted));
    EXPECT_EQ(wanted.iInResolution, 24u);
    // Now neither side exists at the wished 16 bits, so there is no found side to take a depth
    // from and the search fails.
    wanted = settings(48000, 2, 16, 2, 16);
    EXPECT_FALSE(device().usbFindConfiguration(true, input, output, wanted));
}

TEST_F(StreamConfiguration, BandwidthShortageIsOnlyLogged)
{
    device().describe(stereoDevice());
    device().connect(settings(48000, 2, 24, 2, 24));
    // Free bandwidth of 100 against a need of 576: 48 frames x 2 channels x 3 bytes are 288 per
    // direction, twice that for both. The log's sum is used plus free, 0 + 100.
    device().kernel.replyWord(Req_GetFreeBandWidth, 100);
    platform::log::Capture log;
    APIDeviceInfoScanResult input;
    APIDeviceInfoScanResult output;
    JvChannelSettings wanted = settings(48000, 2, 24, 2, 24);
    EXPECT_TRUE(device().usbFindConfiguration(true, input, output, wanted));
    EXPECT_TRUE(log.Contains("CHECK USB BANDWIDTH AVAILABLE used/free/sum/required 0 100 100 576"));
    EXPECT_TRUE(log.Contains("NOT ENOUGH USB BANDWIDTH AVAILABLE"));
}

TEST_F(StreamConfiguration, ChannelsToReportPerDevice)
{
    // In the last three rows the channel counts come from the device's identity: settings of 2 and
    // 2 give 8 and 6 for product 6, but 10 and 12 for product 8.
    struct Case {
        const char* what;
        APIDeviceInfoBuilder device;
        JvChannelSettings settings;
        uint32_t in, out;
    } cases[] = {
        {"six inputs reported as two", synthesizerDevice(), settings(48000, 6, 24, 2, 24), 2, 2},
        {"four inputs stay", synthesizerDevice(), settings(48000, 4, 24, 2, 24), 4, 2},
        {"no inputs", APIDeviceInfoBuilder(0x1234, 1, 1).feature(kSpecFeatureNoInputs), settings(48000, 2, 24, 2, 24), 0, 2},
        {"six outputs", APIDeviceInfoBuilder(kVantrelVendorID, kSixOutputProductID, 1), settings(48000, 2, 24, 2, 24), 2, 6},
        {"Farlink 6", APIDeviceInfoBuilder(kVarnakVendorID, 6, 1), settings(48000, 2, 24, 2, 24), 8, 6},
        {"Farlink 12", APIDeviceInfoBuilder(kVarnakVendorID, 8, 1), settings(48000, 2, 24, 2, 24), 10, 12},
    };
    for (const Case& c : cases) {
        device().describe(c.device);
        // Zeroed, so the counts and the rate checked below must have been written by the call.
        JvChannelSettings report{};
        device().updateChannelsToReport(report, c.settings);
        EXPECT_EQ(report.iInChannels, c.in) << c.what;
        EXPECT_EQ(report.iOutChannels, c.out) << c.what;
        EXPECT_EQ(report.iFrequency, c.settings.iFrequency) << c.what;
    }
}

TEST_F(StreamConfiguration, SetSettingsAppliesThroughTheKernel)
{
    device().connect(settings(44100, 6, 24, 2, 24));
    // Drops the hooks recorded while connecting, so the checks below see just those that
    // setSettings ran.
    device().hooks.clear();
    EXPECT_EQ(device().setSettings(settings(48000, 4, 24, 2, 24), true, false, false), 0);
    ASSERT_EQ(device().kernel.count(Req_PrepareNewConfigRegular), 1u);
    const JvChannelSettings sent = device().kernel.lastSent[Req_PrepareNewConfigRegular].body.settings;
    EXPECT_EQ(sent.iFrequency, 48000u);
    EXPECT_EQ(sent.iInChannels, 4u);
    EXPECT_EQ(device().m_cTrueChannels.iInChannels, 4u);
    EXPECT_EQ(device().mReportedSettings.iInChannels, 4u);
    EXPECT_EQ(device().mPendingSettingsMode, 0u);
    EXPECT_TRUE(device().called("updateLatencies"));
    EXPECT_TRUE(device().called("updateSafetyOffsets"));
#if !defined(TALVO_BUILD_SERVER)
    // The format check has to be the last hook, after the latencies and safety offsets were
    // updated.
    EXPECT_EQ(device().hooks.back(), "checkReportFormatChange");
#endif

    // Unchanged settings without force: nothing is sent.
    EXPECT_EQ(device().setSettings(settings(48000, 4, 24, 2, 24), true, false, false), 0);
    EXPECT_EQ(device().kernel.count(Req_PrepareNewConfigRegular), 1u);
    // The last flag forces: the same settings that were just skipped are sent again, which takes
    // the count from 1 to 2.
    EXPECT_EQ(device().setSettings(settings(48000, 4, 24, 2, 24), true, false, true), 0);
    EXPECT_EQ(device().kernel.count(Req_PrepareNewConfigRegular), 2u);
}

// On a device whose output streams only 16-bit stereo, a wish it cannot
// stream falls back: the depth first, with the channels kept; the channel
// count when no depth fits. The input keeps its 24 bits either way.
TEST_F(StreamConfiguration, OutputFallsBackToWhatTheDeviceStreams)
{
    struct Case {
        const char* name;
        uint32_t outChannels, outDepth; // wished
    };
    for (const Case& c : {Case{"missing depth falls back before channels change", 2, 24},
                          Case{"channel count falls back when no depth fits", 8, 24}}) {
        SCOPED_TRACE(c.name);
        // A new device for each case, so the request read below cannot be left over from the case
        // before.
        mDevice = std::make_unique<TestDevice>();
        device().describe(sixteenBitOutputDevice());
        device().connect(settings(48000, 2, 24, 2, 16));
        // Both wishes end at the settings already connected, 2 channels of 16 bits. The call is
        // forced because a forced one sends even unchanged settings, which gives the checks a
        // request to read.
        EXPECT_EQ(device().setSettings(settings(48000, 2, 24, c.outChannels, c.outDepth), true, false, true), 0);
        const JvChannelSettings sent = device().kernel.lastSent[Req_PrepareNewConfigRegular].body.settings;
        EXPECT_EQ(sent.iOutChannels, 2u);
        EXPECT_EQ(sent.iOutResolution, 16u);
        EXPECT_EQ(sent.iInResolution, 24u);
    }
}

TEST_F(StreamConfiguration, NothingFitsChangesNothing)
{
    device().connect(settings(48000, 6, 24, 2, 24));
    const JvChannelSettings before = device().m_cTrueChannels;
    // 32 kHz is a rate the device does not offer, and no fallback replaces a rate. The refusal
    // must come before anything is sent or stored.
    EXPECT_EQ(device().setSettings(settings(32000, 6, 24, 2, 24), true, false, false), kIOReturnBadArgument);
    EXPECT_EQ(device().kernel.count(Req_PrepareNewConfigRegular), 0u);
    EXPECT_EQ(device().m_cTrueChannels.iFrequency, before.iFrequency);
}

TEST_F(StreamConfiguration, HeldBackSettingsAreReportedWithoutReconfiguring)
{
    device().connect(settings(48000, 6, 24, 2, 24));
    // The second flag holds the settings back: they are stored as requested and marked pending
    // with mode 1, and the call answers 0 although the kernel heard nothing.
    EXPECT_EQ(device().setSettings(settings(44100, 4, 24, 2, 24), true, true, false), 0);
    EXPECT_EQ(device().kernel.count(Req_PrepareNewConfigRegular), 0u);
    EXPECT_EQ(device().mPendingSettingsMode, 1u);
    EXPECT_EQ(device().mRequestedSettingsOut.iInChannels, 4u);
    AudioStreamBasicDescription format{};
    // The format already follows the held-back settings, 4 channels at 44.1 kHz, while the device
    // still runs with 6 at 48 kHz.
    ASSERT_EQ(device().getStreamFormat(true, &format, true), 0);
    EXPECT_EQ(format.mChannelsPerFrame, 4u);
    EXPECT_EQ(format.mSampleRate, 44100.0);
}

// Nothing is connected here, so there is no state block. The calls must answer with an error
// before they read one.
TEST_F(StreamConfiguration, WithoutStateBlock)
{
    AudioStreamBasicDescription format{};
    EXPECT_EQ(device().getStreamFormat(true, &format, false), kIOReturnNoDevice);
    EXPECT_EQ(device().setStreamFormat(true, &format, false), kIOReturnNoDevice);
    EXPECT_EQ(device().setSettings(settings(48000, 2, 24, 2, 24), true, false, false), kIOReturnNoDevice);
}

} // namespace
} // namespace commons::test
