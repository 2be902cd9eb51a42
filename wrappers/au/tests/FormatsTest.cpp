// Stream formats, bus counts, slice size, latency and the element layout
// made from the core's pins.
#include "wrappers/au/AUWrapper.h"
#include "wrappers/au/tests/AUWrapperTestSupport.h"

namespace autest {
namespace {

// Fixture for the unit's format and layout properties. Tests that need a different core write
// mCore->config before Open(), since the elements are made from the core's pins when the unit
// opens.
class Formats : public AUWrapperTest {
protected:
    // A refused query is recorded as a failure here but does not end the test, so the caller's own
    // comparison still runs.
    UInt32 Channels(AudioUnitScope scope, AudioUnitElement element)
    {
        AudioStreamBasicDescription format{};
        EXPECT_EQ(mHost->Get(kAudioUnitProperty_StreamFormat, scope, element, format), noErr);
        return format.mChannelsPerFrame;
    }
};

TEST_F(Formats, BusCounts)
{
    ASSERT_TRUE(Open());
    // The cases run in order on one unit, so the accepted count of 1 is in force when 3 outputs
    // are asked for: the buses can be reduced and brought back.
    const struct {
        AudioUnitScope scope;
        UInt32 count;
        OSStatus expected;
    } cases[] = {
        {kAudioUnitScope_Output, 2, kAudioUnitErr_InvalidPropertyValue},
        {kAudioUnitScope_Output, 1, noErr},
        {kAudioUnitScope_Output, 3, noErr},
        {kAudioUnitScope_Input, 2, kAudioUnitErr_InvalidPropertyValue},
        {kAudioUnitScope_Input, 1, noErr},
    };
    for (const auto& test : cases)
        EXPECT_EQ(mHost->SetBusCount(test.scope, test.count), test.expected) << test.scope << " " << test.count;
}

TEST_F(Formats, ARateChangeReachesTheCoreForEveryElement)
{
    ASSERT_TRUE(Open());
    // Counted from here so that calls made while opening do not enter the difference.
    const int before = mCore->Count("setSampleRate");
    ASSERT_EQ(mHost->SetSampleRate(48000.0), noErr);
    // One input element and three output elements all had the old rate.
    EXPECT_EQ(mCore->Count("setSampleRate") - before, 4);
    // The search starts at the first resume, which skips a rate set before it.
    EXPECT_EQ(mCore->calls[CallIndex("setSampleRate", CallIndex("resume"))].f, 48000.0);
    // Only two-channel formats are valid, and only before initialising.
    EXPECT_EQ(mHost->SetStereoFormat(kAudioUnitScope_Output, 0, 48000.0, 1), kAudioUnitErr_FormatNotSupported);
    ASSERT_TRUE(OpenInitialized());
    EXPECT_EQ(mHost->SetStereoFormat(kAudioUnitScope_Output, 0, 48000.0), kAudioUnitErr_PropertyNotWritable);
}

TEST_F(Formats, MaximumFramesReachTheCoreBetweenSuspendAndResume)
{
    ASSERT_TRUE(Open());
    // The index the next recorded call will get.
    const int from = mCore->callCount;
    ASSERT_EQ(mHost->SetMaxFrames(1024), noErr);
    const int set = CallIndex("setBlockSize", from);
    // Strictly greater, because the suspend expected at set - 1 must itself belong to this change
    // and not to the opening.
    ASSERT_GT(set, from);
    EXPECT_EQ(mCore->calls[set].a, 1024);
    EXPECT_STREQ(mCore->calls[set - 1].name, "suspend");
    EXPECT_STREQ(mCore->calls[set + 1].name, "resume");
}

TEST_F(Formats, SixStereoOutputsOnThreeBuses)
{
    ASSERT_TRUE(Open());
    EXPECT_EQ(Channels(kAudioUnitScope_Input, 0), 2u);
    for (AudioUnitElement bus = 0; bus < 3; ++bus)
        EXPECT_EQ(Channels(kAudioUnitScope_Output, bus), 2u) << bus;
    ASSERT_EQ(mHost->Initialize(), noErr);
    ASSERT_EQ(mHost->Render(8), noErr);
    // Core output i is filled with (i + 1) * step: outputs 2 and 3 on bus 1.
    const float step = mCore->config.outputStep;
    // Bus b, channel c carries core output 2 * b + c, so its factor is 2 * b + c + 1: bus 2,
    // channel 1 is output 5 and holds 6 * step.
    EXPECT_EQ(mHost->Output(0, 0)[0], 1 * step);
    EXPECT_EQ(mHost->Output(1, 0)[0], 3 * step);
    EXPECT_EQ(mHost->Output(2, 1)[7], 6 * step);
}

TEST_F(Formats, MonoPinsGiveOneChannelElements)
{
    mCore->config.numInputs = 1;
    mCore->config.numOutputs = 3;
    // With no stereo bits set no pins are paired, so three outputs become three elements instead
    // of sharing one.
    mCore->config.inputStereoMask = 0;
    mCore->config.outputStereoMask = 0;
    ASSERT_TRUE(Open());
    EXPECT_EQ(Channels(kAudioUnitScope_Input, 0), 1u);
    EXPECT_EQ(Channels(kAudioUnitScope_Output, 0), 1u);
    EXPECT_EQ(Channels(kAudioUnitScope_Output, 1), 1u);
    EXPECT_EQ(Channels(kAudioUnitScope_Output, 2), 1u);
    // Rendering walks the one-buffer elements.
    ASSERT_EQ(mHost->Initialize(), noErr);
    ASSERT_EQ(mHost->Render(8), noErr);
    // The third output is now bus 2, channel 0; with stereo pairs the same factor of 3 is found on
    // bus 1.
    EXPECT_EQ(mHost->Output(2, 0)[0], 3 * mCore->config.outputStep);
}

TEST_F(Formats, LatencyAndTailFromTheCore)
{
    mCore->config.initialDelay = 441;
    mCore->config.tailSize = 4410;
    ASSERT_TRUE(Open());
    Float64 latency = 0, tail = 0;
    EXPECT_EQ(mHost->Get(kAudioUnitProperty_Latency, kAudioUnitScope_Global, 0, latency), noErr);
    // The core counts in samples and the property in seconds: 441 / 44100 = 0.01, and the tail
    // below is 4410 / 44100 = 0.1.
    EXPECT_DOUBLE_EQ(latency, 0.01);
    EXPECT_EQ(mHost->Get(kAudioUnitProperty_TailTime, kAudioUnitScope_Global, 0, tail), noErr);
    EXPECT_DOUBLE_EQ(tail, 0.1);
    // The core's I/O change notifies the latency property.
    mHost->Listen(kAudioUnitProperty_Latency);
    wrappers::test::TestCoreCallHost(mCore->lastCore, audioMasterIOChanged);
    const auto heard = mHost->TakeHeard();
    ASSERT_EQ(heard.size(), 1u);
    EXPECT_EQ(heard[0].id, kAudioUnitProperty_Latency);
}

} // namespace
} // namespace autest
