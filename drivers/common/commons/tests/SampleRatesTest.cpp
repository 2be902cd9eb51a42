#include "drivers/common/commons/tests/CommonsFixture.h"

#include "platform/system/Log.h"

#include <vector>

namespace commons::test {
namespace {

// Input and output of 2 channels, 24 bits, any rate from 8 to 192 kHz.
APIDeviceInfoBuilder anyRateDevice()
{
    APIDeviceInfoBuilder b(0x1234, 0x0010, 0x0100);
    // Bit 7 of a USB endpoint address gives the direction, so 0x01 carries output and 0x82 input.
    // The 1200 bytes leave room for the widest stream: 192 frames per millisecond of 2 channels at
    // 3 bytes are 1152.
    b.configuration()
        .interface(1).alternate(1, 24, 2).rateRange(8000, 192000).endpoint(0x01, 1200)
        .interface(2).alternate(1, 24, 2).rateRange(8000, 192000).endpoint(0x82, 1200);
    return b;
}

class SampleRates : public CommonsTest {};

// The described range of 8 to 192 kHz contains 64 kHz, yet that rate is refused and the list steps
// from 48 to 88.2 kHz. The list also starts at 32 kHz although the device goes down to 8: a range
// is matched against fixed rates, and each entry has equal ends.
TEST_F(SampleRates, ListNeverHoldsSixtyFourKilohertz)
{
    device().describe(anyRateDevice());
    device().connect(settings(48000, 2, 24, 2, 24));
    EXPECT_FALSE(device().canSampleRate(64000));
    // Room for eight, one more than expected, so that an unwanted extra rate would show in the
    // count instead of being cut off.
    std::vector<AudioValueRange> ranges(8);
    ASSERT_EQ(device().getSampleRates(ranges.data(), 8), 7u);
    const double expected[] = {32000, 44100, 48000, 88200, 96000, 176400, 192000};
    for (size_t i = 0; i < 7; ++i) {
        EXPECT_EQ(ranges[i].mMinimum, expected[i]);
        EXPECT_EQ(ranges[i].mMaximum, expected[i]);
    }
    // The null pointer, not the zero, asks for the total. With a real list the number is its
    // capacity, so 0 yields 0 entries and 3 yields the first 3.
    EXPECT_EQ(device().getSampleRates(nullptr, 0), 7u) << "counted without a list";
    EXPECT_EQ(device().getSampleRates(ranges.data(), 0), 0u);
    EXPECT_EQ(device().getSampleRates(ranges.data(), 3), 3u);
}

TEST_F(SampleRates, DigitalLockAllowsOnlyTheLockedRate)
{
    device().connect(settings(44100, 6, 24, 2, 24));
    EXPECT_TRUE(device().canSampleRate(48000));
    // Set in the block after the connect: the same question about 48 kHz is answered differently
    // at once, so the lock must be looked up on each call and not remembered from the connect.
    device().block->mZkExtData.mDigitalLock = 1;
    EXPECT_FALSE(device().canSampleRate(48000));
    AudioValueRange ranges[4];
    ASSERT_EQ(device().getSampleRates(ranges, 4), 1u);
    EXPECT_EQ(ranges[0].mMinimum, 44100.0);
}

TEST_F(SampleRates, RateChangeKeepsTheChannelCountsInForce)
{
    device().connect(settings(44100, 4, 24, 2, 24), true);
    bool changed = false;
    JvChannelSettings chosen{};
    // Success comes back as the return value and the need for a change separately in the flag.
    // Only the rate was asked for; the 4 inputs, 2 outputs and 24 bits of the choice come from the
    // settings in force.
    ASSERT_TRUE(device().setSampleRate(true, 48000, changed, chosen));
    EXPECT_TRUE(changed);
    EXPECT_EQ(chosen.iFrequency, 48000u);
    EXPECT_EQ(chosen.iInChannels, 4u);
    EXPECT_EQ(chosen.iOutChannels, 2u);
    EXPECT_EQ(chosen.iInResolution, 24u);

    // The block now holds exactly what was chosen above, so asking for 48 kHz again succeeds with
    // nothing to change.
    device().block->mChannelSettings = settings(48000, 4, 24, 2, 24);
    ASSERT_TRUE(device().setSampleRate(true, 48000, changed, chosen));
    EXPECT_FALSE(changed);
}

TEST_F(SampleRates, MonoSixteenBitOnlyScoresOneAndFails)
{
    APIDeviceInfoBuilder b(0x1234, 0x0011, 0x0100);
    // A mono stream of 16 bits at 48 kHz needs 48 x 1 x 2 = 96 bytes per millisecond, so the
    // endpoint is just large enough and size is not what makes the change fail.
    b.configuration().interface(1).alternate(1, 16, 1).rates({48000}).endpoint(0x01, 96);
    device().describe(b);
    device().connect(settings(48000, 0, 16, 1, 16));
    // Starts as true so that the check below proves the flag is cleared on the failing path too.
    bool changed = true;
    JvChannelSettings chosen{};
    // The two answers differ on purpose: the rate counts as possible because a format offers it,
    // while no format is good enough to be chosen for a change.
    EXPECT_TRUE(device().canSampleRate(48000));
    EXPECT_FALSE(device().setSampleRate(true, 48000, changed, chosen));
    EXPECT_FALSE(changed);
}

TEST_F(SampleRates, FullSpeedBandwidthLimitRulesOutWideStreams)
{
    APIDeviceInfoBuilder b(0x1234, 0x0012, 0x0100);
    // Both alternates run at 192 kHz in stereo: 192 x 2 x 4 = 1536 bytes per millisecond at 32
    // bits, and 192 x 2 x 2 = 768 at 16 bits. Only the second stays within the limit of 800.
    b.configuration()
        .interface(1)
        .alternate(1, 32, 2).rates({192000}).endpoint(0x01, 1536)
        .alternate(2, 16, 2).rates({192000}).endpoint(0x01, 768);
    device().describe(b);
    bool changed = false;
    JvChannelSettings chosen{};
    device().connect(settings(192000, 0, 16, 2, 16));
    ASSERT_TRUE(device().setSampleRate(false, 192000, changed, chosen));
    EXPECT_EQ(chosen.iOutResolution, 16u) << "1,536 bytes per millisecond exceed 800";
    // With the high speed flag in the block the limit no longer applies, and the same request now
    // takes the wider alternate.
    device().block->mHighSpeed = 1;
    ASSERT_TRUE(device().setSampleRate(false, 192000, changed, chosen));
    EXPECT_EQ(chosen.iOutResolution, 32u);
}

TEST_F(SampleRates, SetFrequency)
{
    device().connect(settings(44100, 6, 24, 2, 24), true);
    platform::log::Capture log;
    EXPECT_TRUE(device().setFrequency(true, 44100));
    EXPECT_TRUE(device().kernel.calls.empty()) << "the rate in force needs nothing";
    // A refused rate must leave the device usable: the next call, for 48 kHz, succeeds and keeps
    // the 6 inputs.
    EXPECT_FALSE(device().setFrequency(true, 96000));
    EXPECT_TRUE(log.Contains("setSampleRate failed"));
    EXPECT_TRUE(device().setFrequency(true, 48000));
    EXPECT_EQ(device().m_cTrueChannels.iFrequency, 48000u);
    EXPECT_EQ(device().m_cTrueChannels.iInChannels, 6u);
}

TEST_F(SampleRates, SetFrequencyWhileStreamingHoldsTheSettingsBack)
{
    device().connect(settings(44100, 6, 24, 2, 24), true);
    // A client slot with the device's own ID and a ring that is not zero makes the device count as
    // streaming. The ring value serves only as a mark here.
    device().block->mClients[0].mClientID = device().mClientID;
    device().block->mClients[0].mOutputRing = 0x1000;
    EXPECT_TRUE(device().setFrequency(true, 48000));
    // Nothing goes to the kernel yet. The new settings wait as pending, while the reported
    // settings already show 48 kHz, so reported and running rates differ until the change is made.
    EXPECT_EQ(device().kernel.count(Req_PrepareNewConfigRegular), 0u);
    EXPECT_NE(device().mPendingSettingsMode, 0u);
    EXPECT_EQ(device().mReportedSettings.iFrequency, 48000u);
}

// The server's form: a change its host performs while the stream runs is
// made at once, so the rate reported is the rate in force.
TEST_F(SampleRates, SetFrequencyWhileStreamingWithoutHoldingBackReachesTheKernel)
{
    device().connect(settings(44100, 6, 24, 2, 24), true);
    device().block->mClients[0].mClientID = device().mClientID;
    device().block->mClients[0].mOutputRing = 0x1000;
    // The third argument turns the holding back off. Exactly one request goes out, nothing stays
    // pending, and block, member and reported rate all end at 48 kHz.
    EXPECT_TRUE(device().setFrequency(true, 48000, false));
    EXPECT_EQ(device().kernel.count(Req_PrepareNewConfigRegular), 1u);
    EXPECT_EQ(device().mPendingSettingsMode, 0u);
    EXPECT_EQ(device().block->mChannelSettings.iFrequency, 48000u);
    EXPECT_EQ(device().m_cTrueChannels.iFrequency, 48000u);
    EXPECT_EQ(device().mReportedSettings.iFrequency, device().block->mChannelSettings.iFrequency);
}

// Two configurations: the first runs 2 channels of 24 bits each way at 44.1
// and 48 kHz; the second 2 channels of 16 bits each way at 44.1, 48 and
// 96 kHz (the second's alone). High speed: no bandwidth limit applies.
APIDeviceInfoBuilder twoConfigurationDevice()
{
    APIDeviceInfoBuilder b(0x1234, 0x0011, 0x0100);
    // Configurations are numbered 1 and 2 here, but settings name them by index, 0 and 1. The
    // endpoint sizes cover the largest stream of each: 48 x 2 x 3 = 288 of 300 bytes and 96 x 2 x
    // 2 = 384 of 400.
    b.configuration(1)
        .interface(1).alternate(1, 24, 2).rates({44100, 48000}).endpoint(0x01, 300)
        .interface(2).alternate(1, 24, 2).rates({44100, 48000}).endpoint(0x82, 300)
        .configuration(2)
        .interface(1).alternate(1, 16, 2).rates({44100, 48000, 96000}).endpoint(0x01, 400)
        .interface(2).alternate(1, 16, 2).rates({44100, 48000, 96000}).endpoint(0x82, 400);
    return b;
}

// Settings are looked for in the configuration they name, then in the
// others; the kernel is asked for the configuration where they fit. (Before,
// the search looked in the first configuration only: 96 kHz was listed and
// then refused without the kernel being asked, and settings of the second
// configuration were checked against the first.)
TEST_F(SampleRates, SettingsAreFoundInTheConfigurationWhereTheyRun)
{
    device().describe(twoConfigurationDevice());
    // In the row that fits nowhere, 24 bits exist only in the first configuration and 96 kHz only
    // in the second; the index asked for is then left as it was. Index 7 names no configuration,
    // so the search goes through the real ones and finds 16 bits at index 1.
    const struct Case {
        const char* what;
        JvChannelSettings asked;
        bool found;
        uint32_t configuration; // the one the settings name afterwards
    } cases[] = {
        {"a rate of the second alone", settings(96000, 2, 16, 2, 16, 0), true, 1},
        {"the second's, named", settings(48000, 2, 16, 2, 16, 1), true, 1},
        {"the first's, named", settings(48000, 2, 24, 2, 24, 0), true, 0},
        {"the first's, the second named", settings(44100, 2, 24, 2, 24, 1), true, 0},
        {"no configuration's", settings(96000, 2, 24, 2, 24, 0), false, 0},
        {"an index beyond the device's", settings(44100, 2, 16, 2, 16, 7), true, 1},
    };
    for (const Case& c : cases) {
        device().connect(settings(44100, 2, 24, 2, 24), true);
        // A copy, because the search writes the index it found into the settings passed to it.
        JvChannelSettings s = c.asked;
        APIDeviceInfoScanResult input, output;
        EXPECT_EQ(device().usbFindConfiguration(true, input, output, s), c.found) << c.what;
        EXPECT_EQ(s.uConfiguration, c.configuration) << c.what;
        if (c.found)
            EXPECT_EQ(input.configuration, c.configuration) << c.what;
    }
    // Through the rate setter: listed, and the kernel asked for the second.
    device().connect(settings(44100, 2, 24, 2, 24), true);
    std::vector<AudioValueRange> rates(8);
    // The call fills the list before the vector shrinks to the count returned. Three rates remain:
    // those of both configurations, with 44.1 and 48 kHz listed once.
    rates.resize(device().getSampleRates(rates.data(), 8));
    ASSERT_EQ(rates.size(), 3u);
    EXPECT_EQ(rates[2].mMinimum, 96000.0);
    // The device runs at 24 bits, which no configuration offers at 96 kHz, so this change has to
    // move to the second configuration and its 16 bits.
    EXPECT_TRUE(device().setFrequency(false, 96000));
    ASSERT_EQ(device().kernel.count(Req_PrepareNewConfigRegular), 1u);
    EXPECT_EQ(device().kernel.lastSent[Req_PrepareNewConfigRegular].body.settings.uConfiguration, 1u);
    EXPECT_EQ(device().m_cTrueChannels.iFrequency, 96000u);
    EXPECT_EQ(device().m_cTrueChannels.uConfiguration, 1u);
}

class FrameSizes : public CommonsTest {};

TEST_F(FrameSizes, ValidatedAgainstTheRange)
{
    device().connect(settings(48000, 6, 24, 2, 24));
    struct Case {
        unsigned asked, stored;
    } cases[] = {{2000, kMaxFrameSize}, {32, kMinFrameSize}, {300, 300}, {kMaxFrameSize, kMaxFrameSize}};
    for (const Case& c : cases) {
        // A size outside the range is moved to the nearest limit and still returns 0, so a caller
        // learns the real size only by reading it back: 2000 becomes kMaxFrameSize, 32 becomes
        // kMinFrameSize.
        EXPECT_EQ(device().setFrameSize(c.asked, false, false), 0);
        EXPECT_EQ(device().mFrameSize.get(), c.stored) << c.asked;
        EXPECT_EQ(device().getFrameSize(), c.stored);
    }
#if defined(TALVO_BUILD_SERVER)
    EXPECT_EQ(kMinFrameSize, 128u);
#else
    EXPECT_EQ(kMinFrameSize, 64u);
#endif
    double low = 0;
    double high = 0;
    // The byte size of a frame follows the reported format, not the 6 channels of 24 bits in the
    // settings: 2 x 4 = 8 bytes, which makes the lower limit 1024 bytes in the server and 512 in
    // the library.
    EXPECT_EQ(device().getFrameSizeRangeBytes(true, low, high), noErr);
    EXPECT_EQ(low, kMinFrameSize * 8.0) << "two reported inputs of 4 bytes";
    EXPECT_EQ(high, kMaxFrameSize * 8.0);
    EXPECT_EQ(device().getFrameSizeBytes(true), device().getFrameSize() * 8u);
}

TEST_F(FrameSizes, WithoutStateBlockEverySizeIsZero)
{
    EXPECT_EQ(device().validateMinMaxFrameSize(512), 0u);
    // Both start at 1 so that the zeros prove they were written, although the call itself reports
    // success.
    double low = 1;
    double high = 1;
    EXPECT_EQ(device().getFrameSizeRange(low, high), 0);
    EXPECT_EQ(low, 0.0);
    EXPECT_EQ(high, 0.0);
}

TEST_F(FrameSizes, SetWithNotificationOrHeldWhileAttached)
{
    device().connect(settings(48000, 6, 24, 2, 24));
    EXPECT_EQ(device().getFrameSize(), 256u) << "the default";
    EXPECT_EQ(device().setFrameSize(512, false, false), noErr);
    EXPECT_TRUE(device().called("frameSizeChanged 512"));
    EXPECT_TRUE(device().called("updateLatencies"));

    device().hooks.clear();
    EXPECT_EQ(device().setFrameSize(512, false, false), noErr);
    EXPECT_TRUE(device().hooks.empty()) << "unchanged and not forced";

    // In this attach state the new size is only noted: mFrameSize stays at 512 for the running
    // buffers, while getFrameSize already answers with the pending 300.
    device().mAttachState = 2;
    EXPECT_EQ(device().setFrameSize(300, false, false), noErr);
    EXPECT_EQ(device().mFrameSize.get(), 512u);
    EXPECT_EQ(device().mPendingFrameSize, 300u);
    EXPECT_EQ(device().getFrameSize(), 300u);
}

TEST_F(FrameSizes, IOBuffersFollowTheSettingsAndTheClientSlot)
{
    device().connect(settings(48000, 6, 24, 2, 24));
    device().mFrameSize.set(512, false);
    // Only the block changes, from 6 inputs to 4. Creating the buffers must take the counts from
    // there, bring the device's own copy up to date and write the frame size into the client slot.
    device().block->mChannelSettings = settings(48000, 4, 24, 2, 24);
    device().mAttachIndex = 3;
    EXPECT_TRUE(device().createIOBuffers());
    EXPECT_EQ(device().m_cTrueChannels.iInChannels, 4u);
    EXPECT_EQ(device().block->mClients[3].mIOBufferSize, 512u);
#if !defined(TALVO_BUILD_SERVER)
    EXPECT_TRUE(device().called("createAudioIOBuffer in 4 4 512"));
    EXPECT_TRUE(device().called("createAudioIOBuffer out 2 2 512"));
    device().bufferFails = true;
    EXPECT_FALSE(device().createIOBuffers());
#endif
    device().mAttachIndex = 9; // not a slot: nothing written
    // Differs from the 512 already stored, so that a write to slot 3 would be noticed.
    device().mFrameSize.set(256, false);
    (void)device().createIOBuffers(); // no slot to write: the sizes are what is checked
    EXPECT_EQ(device().block->mClients[3].mIOBufferSize, 512u);
}

TEST_F(FrameSizes, RIAADeviceInitialisesItsFilters)
{
    device().describe(APIDeviceInfoBuilder(kVantrelVendorID, kRIAAProductID, 0x0100).configuration());
    device().connect(settings(44100, 2, 24, 2, 24));
    platform::log::Capture log;
    EXPECT_TRUE(device().createIOBuffers());
    // Rate and channel count in this line come from the connected settings, and the filter's
    // stride below equals those 2 channels.
    EXPECT_TRUE(log.Contains("HERE SETSETTINGS__________ Freq. 44100 Chann. 2"));
    EXPECT_EQ(device().mRIAAFilters[3].mStride, 2);
}

} // namespace
} // namespace commons::test
