/*
 * Tests the stream formats a device reports, lists and accepts, in the terms of Core Audio's
 * stream descriptions. A physical format describes the device's own samples, a virtual one what
 * clients are shown, and the two can differ in channels, depth and flags. Each test starts from a
 * connected device with 6 inputs and 2 outputs at 48 kHz. Accepted changes are followed into
 * m_cTrueChannels, the stored flags and the kernel's request count. Expectations that depend on
 * the build are split by TALVO_BUILD_SERVER.
 */
#include "drivers/common/commons/tests/CommonsFixture.h"

#include "platform/system/Log.h"

#include <vector>

namespace commons::test {
namespace {

// The synthesizer plus a 4-channel output that exists only at 48 kHz.
APIDeviceInfoBuilder fourOutputsAt48k()
{
    APIDeviceInfoBuilder b(0x1234, 0x0004, 0x0100);
    // Both output alternates share endpoint 0x01 and differ in packet size: 49 frames of 6 bytes
    // are 294, 49 frames of 12 bytes are 588. As the second lists 48 kHz alone, 4 channels can't
    // be had at 44.1 kHz.
    b.configuration()
        .interface(1)
        .alternate(1, 24, 2).rates({44100, 48000}).endpoint(0x01, 294)
        .alternate(2, 24, 4).rates({48000}).endpoint(0x01, 588)
        .interface(2).alternate(1, 24, 2).rates({44100, 48000}).endpoint(0x82, 294);
    return b;
}

// Builds a request with the byte sizes per frame and packet left at 0, so the tests rely on rate,
// format, flags, channels and bits. The flag values are Core Audio's bits: 1 float, 2 big-endian,
// 4 signed integer, 8 packed.
AudioStreamBasicDescription request(double rate, uint32_t channels, uint32_t bits, uint32_t flags,
                                    AudioFormatID id = kAudioFormatLinearPCM)
{
    AudioStreamBasicDescription f{};
    f.mSampleRate = rate;
    f.mFormatID = id;
    f.mFormatFlags = flags;
    f.mChannelsPerFrame = channels;
    f.mBitsPerChannel = bits;
    f.mFramesPerPacket = 1;
    return f;
}

class StreamFormats : public CommonsTest {
protected:
    // Tests that need other settings connect again over these.
    void SetUp() override { device().connect(settings(48000, 6, 24, 2, 24)); }
};

TEST_F(StreamFormats, CurrentFormatPerBuild)
{
    AudioStreamBasicDescription physical{};
    AudioStreamBasicDescription virtualFormat{};
    ASSERT_EQ(device().getStreamFormat(true, &physical, true), 0);
    ASSERT_EQ(device().getStreamFormat(true, &virtualFormat, false), 0);
    EXPECT_EQ(physical.mSampleRate, 48000.0);
    EXPECT_EQ(physical.mFormatID, kAudioFormatLinearPCM);
    EXPECT_EQ(physical.mChannelsPerFrame, 6u) << "the device's own channels";
    EXPECT_EQ(virtualFormat.mChannelsPerFrame, 2u) << "the reported channels";
#if defined(TALVO_BUILD_SERVER)
    // Samples take 4 bytes here, so a frame of 6 channels has 24; flags 12 are signed integer plus
    // packed.
    EXPECT_EQ(physical.mBitsPerChannel, 32u);
    EXPECT_EQ(physical.mFormatFlags, 12u);
    EXPECT_EQ(physical.mBytesPerFrame, 24u);
    EXPECT_EQ(virtualFormat.mFormatFlags, 12u);
#else
    // Samples take 3 bytes here, so a frame of 6 channels has 18; the virtual format is float,
    // flag 1.
    EXPECT_EQ(physical.mBitsPerChannel, 24u);
    EXPECT_EQ(physical.mFormatFlags, 4u);
    EXPECT_EQ(physical.mBytesPerFrame, 18u);
    EXPECT_EQ(virtualFormat.mFormatFlags, 1u);
#endif
    EXPECT_EQ(virtualFormat.mBitsPerChannel, 32u);
    EXPECT_EQ(virtualFormat.mBytesPerFrame, 8u);

    // The last argument limits the channels: 6 with a limit of 4 give 4.
    ASSERT_EQ(device().getStreamFormat(true, &physical, true, 4), 0);
    EXPECT_EQ(physical.mChannelsPerFrame, 4u) << "clamped";
}

// The width apart is the width the format reports, for each kind of device
// and count the format's channels depend on, each stream, physical or
// virtual, with and without a limit.
TEST_F(StreamFormats, TheStreamsWidthIsTheFormatsChannels)
{
    // The settings needn't be ones the device could stream, such as 10 outputs: the configuration
    // has no interfaces, and connect takes the settings as they are.
    struct Case {
        const char* name;
        uint16_t vendor, product;
        JvChannelSettings settings;
    } cases[] = {
        {"the synthesizer", 0x1234, 0x0004, settings(48000, 6, 24, 2, 24)},
        {"four inputs", 0x1234, 0x0004, settings(44100, 4, 24, 10, 24)},
        {"the six-output device", kVantrelVendorID, kSixOutputProductID, settings(48000, 2, 24, 4, 24)},
        {"a Varnak device", kVarnakVendorID, 8, settings(48000, 2, 24, 2, 24)},
        {"no channels at 96 kHz, full speed", 0x1234, 0x0004, settings(96000, 0, 24, 2, 24)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        device().describe(APIDeviceInfoBuilder(c.vendor, c.product, 0x0100).configuration());
        device().connect(c.settings);
        for (bool isInput : {true, false})
            for (bool physical : {true, false})
                for (unsigned limit : {2u, 0xFFFFFFFFu}) {
                    AudioStreamBasicDescription format{};
                    ASSERT_EQ(device().getStreamFormat(isInput, &format, physical, limit), 0);
                    // Compares two answers of the driver with each other and not with a fixed
                    // number. A change to the channel rules in one of the two functions alone
                    // fails here.
                    EXPECT_EQ(device().streamFormatChannels(isInput, physical, limit), format.mChannelsPerFrame)
                        << isInput << physical << limit;
                }
    }
}

TEST_F(StreamFormats, ListsHaveOnePhysicalAndTwoVirtualEntriesPerChannelCount)
{
    // Input: 2, 4 and 6 channels at two rates; output: 2 channels.
    EXPECT_EQ(device().getStreamFormatNum(true, true), 6u);
    // 3 channel counts x 2 rates are 6 physical entries; the virtual list has a float and an
    // integer entry for each, so 12.
    EXPECT_EQ(device().getStreamFormatNum(true, false), 12u);
    EXPECT_EQ(device().getStreamFormatNum(false, true), 2u);

    std::vector<AudioStreamBasicDescription> list(12);
    ASSERT_EQ(device().getStreamFormats(true, list.data(), 12, false), 0);
    // The order is rate, then channel count, then float before integer. Entry 4 is thus the third
    // count at 44.1 kHz, and entry 6 opens the 48 kHz half.
    EXPECT_EQ(list[0].mSampleRate, 44100.0);
    EXPECT_EQ(list[0].mFormatFlags, kAudioFormatFlagIsFloat);
    EXPECT_EQ(list[1].mFormatFlags, kAudioFormatFlagIsSignedInteger);
    EXPECT_EQ(list[0].mChannelsPerFrame, 2u);
    EXPECT_EQ(list[2].mChannelsPerFrame, 4u);
    EXPECT_EQ(list[4].mChannelsPerFrame, 2u) << "six inputs are listed as two";
    EXPECT_EQ(list[6].mSampleRate, 48000.0);

    std::vector<AudioStreamBasicDescription> physical(6);
    ASSERT_EQ(device().getStreamFormats(true, physical.data(), 6, true), 0);
#if defined(TALVO_BUILD_SERVER)
    // Entry 1 is the 4-channel format: 4 x 4 bytes are 16 per frame, against 4 x 3 = 12 in the
    // other build.
    EXPECT_EQ(physical[1].mBitsPerChannel, 32u);
    EXPECT_EQ(physical[1].mBytesPerFrame, 16u);
#else
    EXPECT_EQ(physical[1].mBitsPerChannel, 24u);
    EXPECT_EQ(physical[1].mBytesPerFrame, 12u);
#endif

    std::vector<AudioStreamRangedDescription> ranged(2);
    ASSERT_EQ(device().getAvailableFormats(false, ranged.data(), 2, true), 0);
    // The rates are single values and not spans, so minimum and maximum are the same.
    EXPECT_EQ(ranged[1].mSampleRateRange.mMinimum, 48000.0);
    EXPECT_EQ(ranged[1].mSampleRateRange.mMaximum, 48000.0);
}

TEST_F(StreamFormats, DigitalLockListsOnlyTheCurrentRate)
{
    // With the lock set, the 44.1 kHz half of the list drops out and the 3 channel counts at 48
    // kHz remain.
    device().block->mZkExtData.mDigitalLock = 1;
    EXPECT_EQ(device().getStreamFormatNum(true, true), 3u);
}

TEST_F(StreamFormats, CountThatDoesNotMatchIsRefused)
{
    platform::log::Capture log;
    std::vector<AudioStreamBasicDescription> list(5);
    // The caller must pass exactly the number getStreamFormatNum gives. The list has 6 entries, so
    // 5 is refused and not filled in part.
    EXPECT_EQ(device().getStreamFormats(true, list.data(), 5, true), kIOReturnBadArgument);
    EXPECT_TRUE(log.Contains("numDescriptors does not match"));
    // A list of one: the server driver answers the current format.
    AudioStreamBasicDescription one{};
#if defined(TALVO_BUILD_SERVER)
    ASSERT_EQ(device().getStreamFormats(true, &one, 1, true), 0);
    EXPECT_EQ(one.mChannelsPerFrame, 6u);
#else
    EXPECT_EQ(device().getStreamFormats(true, &one, 1, true), kIOReturnBadArgument);
#endif
}

TEST_F(StreamFormats, UnsupportedFlagsAreRefusedAndTheNextRequestRuns)
{
    // Flag 2 alone names neither float nor signed integer samples.
    const AudioStreamBasicDescription bad = request(44100, 2, 32, 2);
    EXPECT_EQ(device().setStreamFormat(false, &bad, false), kAudioDeviceUnsupportedFormatError);
    // The refusal must also bring the nesting count back to 0. Left at 1, it would make the next
    // request count as nested, which answers 0 and does nothing.
    EXPECT_EQ(device().mSetFormatNesting, 0);
    const AudioStreamBasicDescription good = request(44100, 2, 32, 4);
    EXPECT_EQ(device().setStreamFormat(false, &good, false), 0);
    EXPECT_EQ(device().kernel.count(Req_PrepareNewConfigRegular), 1u);
    EXPECT_EQ(device().m_cTrueChannels.iFrequency, 44100u);
    EXPECT_EQ(device().mFormatFlagsOut, 4u);
}

TEST_F(StreamFormats, SameFormatStoresFlagsWithoutReconfiguring)
{
    // Rate, channels and bits equal the current virtual format and just the flags are new, so they
    // are stored without a request to the kernel.
    const AudioStreamBasicDescription same = request(48000, 2, 32, 12);
    EXPECT_EQ(device().setStreamFormat(false, &same, false), 0);
    EXPECT_EQ(device().kernel.count(Req_PrepareNewConfigRegular), 0u);
    EXPECT_EQ(device().mFormatFlagsOut, 12u);
}

TEST_F(StreamFormats, NestedCallDoesNothing)
{
    device().mSetFormatNesting = 1;
    const AudioStreamBasicDescription good = request(44100, 2, 32, 4);
    EXPECT_EQ(device().setStreamFormat(false, &good, false), 0);
    EXPECT_EQ(device().kernel.count(Req_PrepareNewConfigRegular), 0u);
    // The count belongs to the outer call, so the nested one leaves it as it was. Its result of 0
    // doesn't show that nothing was done; the request count does.
    EXPECT_EQ(device().mSetFormatNesting, 1);
}

TEST_F(StreamFormats, RatelessRequestTakesTheFirstRateOfferingIt)
{
    device().describe(fourOutputsAt48k());
    device().connect(settings(44100, 2, 24, 2, 24));
    // A rate of 0 leaves the choice to the driver. The current 44.1 kHz has no 4-channel output,
    // so the device has to move to 48 kHz.
    const AudioStreamBasicDescription four = request(0, 4, 24, 4);
    EXPECT_EQ(device().setStreamFormat(false, &four, true), 0);
    EXPECT_EQ(device().m_cTrueChannels.iFrequency, 48000u);
    EXPECT_EQ(device().m_cTrueChannels.iOutChannels, 4u);
}

TEST_F(StreamFormats, VirtualRequestsFallBackToSixteenBitsPhysicalAc3OnlyTo24)
{
    APIDeviceInfoBuilder b(0x1234, 0x0005, 0x0100);
    b.configuration()
        .interface(1).alternate(1, 16, 2).rates({44100, 48000}).endpoint(0x01, 196)
        .interface(2).alternate(1, 24, 2).rates({44100, 48000}).endpoint(0x82, 294);
    struct Case {
        const char* name;
        AudioFormatID id;
        bool physical;
        OSStatus result;
    } cases[] = {
        {"virtual lpcm", kAudioFormatLinearPCM, false, 0},
        {"virtual cac3", kAudioFormat60958AC3, false, 0},
        {"physical cac3", kAudioFormat60958AC3, true, kAudioDeviceUnsupportedFormatError},
    };
    // Describing and connecting again brings each case back to 48 kHz, so the request for 44.1 kHz
    // is a real change each time.
    for (const Case& k : cases) {
        device().describe(b);
        device().connect(settings(48000, 2, 24, 2, 16));
        // The output exists in 16 bits only, the input in 24.
        const AudioStreamBasicDescription asked = request(44100, 2, 32, 4, k.id);
        // The request says 32 bits. The virtual ones may end at the output's 16 bits, while
        // physical AC-3 goes no lower than 24, which this output lacks.
        EXPECT_EQ(device().setStreamFormat(false, &asked, k.physical), k.result) << k.name;
        if (k.result == 0) {
            EXPECT_EQ(device().m_cTrueChannels.iOutResolution, 16u) << k.name;
            EXPECT_EQ(device().m_cTrueChannels.iFrequency, 44100u) << k.name;
        }
    }
}

TEST_F(StreamFormats, PhysicalTwoInputsMeanSixOnTheSynthesizer)
{
    device().connect(settings(44100, 6, 24, 2, 24));
    AudioStreamBasicDescription asked = request(48000, 2, 24, 4);
    // Called directly first, to show that it rewrites the request in place, from 2 channels to 6.
    device().preprocessSetStreamFormat(&asked, true, true);
    EXPECT_EQ(asked.mChannelsPerFrame, 6u);
    const AudioStreamBasicDescription two = request(48000, 2, 24, 4);
    // The same request through the full path: it is const here, and the 6 channels show up in the
    // settings instead.
    EXPECT_EQ(device().setStreamFormat(true, &two, true), 0);
    EXPECT_EQ(device().m_cTrueChannels.iInChannels, 6u);
    EXPECT_EQ(device().m_cTrueChannels.iFrequency, 48000u);
}

#if !defined(TALVO_BUILD_SERVER)
TEST_F(StreamFormats, LibraryRefusesShapeChangesWhileStreaming)
{
    // Stays set for both calls below, so the different results come from the requests alone.
    device().ioRunning = true;
    platform::log::Capture log;
    const AudioStreamBasicDescription four = request(48000, 4, 32, 1);
    EXPECT_EQ(device().setStreamFormat(true, &four, false), kIOReturnBusy);
    EXPECT_TRUE(log.Contains("ERROR setStreamFormat while streaming"));
    // Keeps the 6 channels the device runs with and changes just the rate, which is allowed during
    // streaming.
    const AudioStreamBasicDescription rate = request(44100, 6, 32, 1);
    EXPECT_EQ(device().setStreamFormat(true, &rate, false), 0);
    EXPECT_EQ(device().m_cTrueChannels.iFrequency, 44100u);
}
#endif

} // namespace
} // namespace commons::test
