// The device library end to end: a program of the client API on the real
// kernel driver and the simulated synthesizer (the full-stack rig), the
// device configured by the audio server's activation stand-in (again after a
// replug). The synthesizer's sine through the library's IO thread, the time
// line against the times the bus delivered the frames, the program's sine
// in its output ring ahead of the kernel, the latencies, and a sample-rate
// change that the next start runs at. Once also with the server driver's
// own activation instead of the stand-in.
#include "drivers/audioserver/Plug-In/testing/ServerDriverHost.h"
#include "drivers/client/api/testing/SineProgram.h"
#include "drivers/client/device/QvOSXDevice.h"
#include "platform/system/testing/TempRoot.h"
#include "sim/rig/AudioServerActivation.h"
#include "sim/rig/FullStackRig.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>

namespace {

using clienttest::MeasureFrequency;
using clienttest::Peak;
using clienttest::SineProgram;
using sim::rig::AudioServerActivation;
using sim::rig::FullStackRig;
using sim::rig::RigOptions;
using sim::rig::ServiceMode;

constexpr JvChannelSettings kSynthSettings = {44100, 6, 24, 2, 24, 0};
constexpr double kLevel = 0.5;

RigOptions Threads()
{
    RigOptions options;
    options.mode = ServiceMode::Threads;
    return options;
}

// After the filter has settled: how far the cycle's host time lies from the
// host time at which the bus delivered the cycle's first frame.
struct TimeCheck {
    std::atomic<uint64_t> worst{0};
    std::atomic<int> checked{0};
};
TimeCheck gTimes;

// What the previous cycle wrote into the output ring (read on the IO thread,
// which writes it), 24-bit aligned, from the 50th cycle on.
std::vector<int32_t> gWritten;
constexpr size_t kWrittenFrames = 2048;

void KeepWrittenOutput(QvOSXDevice& device, const SineProgram& program)
{
    const AudioSM* ring = device.mpAudioSM_Out.load();
    if (!ring || program.cycles() < 50 || gWritten.size() >= 2 * kWrittenFrames)
        return;
    const uint64_t end = ring->getFramePos() + ring->mWriteOffset.load();
    const uint64_t length = ring->mMaxFrames.load();
    for (uint64_t position = end - 256; position < end; ++position)
        for (unsigned c = 0; c < 2; ++c)
            gWritten.push_back(ring->mBuffer[(position % length) * 2 + c]);
}

void CheckCycleTime(SineProgram& program, unsigned long)
{
    auto* device = static_cast<QvOSXDevice*>(static_cast<OSXManagedDevice*>(program.tc_getCurrentDeviceID()));
    if (!device || !device->mpAudioSM_In.load())
        return;
    KeepWrittenOutput(*device, program);
    if (program.cycles() < 100)
        return;
    const TimestampFilter& filter = device->mTimestampFilter;
    const AudioTimeStamp& cycle = filter.cycleTimeStamp();
    const uint64_t position = filter.mFirstSampleTime + uint64_t(cycle.mSampleTime);
    // The kernel adds time pairs while this reads them: two equal reads.
    const TimeStampsBuffer& pairs = device->mpAudioSM_In.load()->mTimeStamps;
    const uint64_t delivered = pairs.GetTimeStamp(position);
    if (delivered == 0 || pairs.GetTimeStamp(position) != delivered)
        return;
    const uint64_t distance = cycle.mHostTime > delivered ? cycle.mHostTime - delivered : delivered - cycle.mHostTime;
    gTimes.worst = std::max(gTimes.worst.load(), distance);
    ++gTimes.checked;
}

// The last `frames` frames of interleaved samples.
std::vector<int32_t> Tail(const std::vector<int32_t>& samples, size_t channels, size_t frames)
{
    const size_t count = std::min(samples.size(), channels * frames);
    return std::vector<int32_t>(samples.end() - std::ptrdiff_t(count), samples.end());
}

// Starts the program with 256 frames at 44.1 kHz: the synthesizer's
// latencies then.
void StartWith256Frames(SineProgram& program)
{
    ASSERT_EQ(program.tc_start(256), 0);
    unsigned long in = 0, out = 0;
    ASSERT_TRUE(program.tc_getLatencies(in, out));
    EXPECT_EQ(in, 150u);
    EXPECT_EQ(out, 321u);
}

class LibraryEndToEndTest : public ::testing::Test {
protected:
    platform::test::TempRoot mRoot;
    FullStackRig mRig{Threads()};
};

TEST_F(LibraryEndToEndTest, AudioFlowsBothWaysThroughTheLibraryAndARateChangeReconfigures)
{
    ASSERT_TRUE(mRig.DriverStarted(mRig.SynthId()));
    mRig.Synth().ToHost().Source().SetSine(440.0, kLevel);
    AudioServerActivation activation(kSynthSettings);
    ASSERT_EQ(activation.configurations(), 1);
    ASSERT_EQ(activation.lastResult(), kIOReturnSuccess);

    SineProgram program(440.0, kLevel);
    ASSERT_TRUE(program.tc_init());
    ASSERT_TRUE(program.openFirst());
    EXPECT_EQ(program.tc_getAudioDriverVersion(), 0x33020201u);
    EXPECT_EQ(program.tc_getConfigStatus(), 0);
    EXPECT_TRUE(program.tc_isPluginMaster());
    gTimes.worst = 0;
    gTimes.checked = 0;
    gWritten.clear();
    gWritten.reserve(2 * kWrittenFrames);
    program.mAfterCycle = &CheckCycleTime;
    ASSERT_NO_FATAL_FAILURE(StartWith256Frames(program));

    mRig.Run(1000);
    program.tc_stop();
    // The attach set the filter's timing up from the host clock: the IO
    // thread sleeps until a buffer's frames can have arrived.
    auto* device = static_cast<QvOSXDevice*>(static_cast<OSXManagedDevice*>(program.tc_getCurrentDeviceID()));
    ASSERT_NE(device, nullptr);
    EXPECT_EQ(device->mTimestampFilter.mTicksPerFrame, 22'675u);
    EXPECT_EQ(device->mTimestampFilter.mTicksPerBuffer, 5'804'988u);

    // What the program played went into its output ring ahead of the
    // kernel's reading position, 24-bit aligned.
    ASSERT_EQ(gWritten.size(), 2 * kWrittenFrames);
    EXPECT_NEAR(MeasureFrequency(gWritten, 2, 0, 44100), 440.0, 1.0);
    EXPECT_NEAR(double(Peak(gWritten, 2, 1)), kLevel * 8388608.0, 0.01 * 8388608.0);

    // Unplugged, the library closes the device before telling the program.
    ASSERT_TRUE(mRig.Unplug(mRig.SynthId()));
    ASSERT_TRUE(mRig.RunUntil([&] { return program.detached() > 0; }, 2000));
    EXPECT_EQ(program.tc_getCurrentDeviceID(), nullptr);

    // The synthesizer's six channels arrived, cycle after cycle.
    EXPECT_EQ(program.inChannels(), 6u);
    const std::vector<unsigned long> times = program.sampleTimes();
    ASSERT_GT(times.size(), 120u); // most of a second of 5.8 ms cycles
    for (size_t i = 1; i < times.size(); ++i)
        ASSERT_EQ(times[i] - times[i - 1], 256u) << "cycle " << i;
    EXPECT_NEAR(MeasureFrequency(program.captured(), 1, 0, 44100), 440.0, 1.0);
    EXPECT_GT(gTimes.checked.load(), 50);
    EXPECT_LT(gTimes.worst.load(), 1'000'000u); // within 1 ms

    // Plugged in again it is configured again (at 44.1 kHz); a new rate while
    // stopped reconfigures it, and the next start runs at that rate.
    ASSERT_NE(mRig.ReplugSynthesizer(), 0u);
    ASSERT_TRUE(mRig.RunUntil([&] { return activation.configurations() == 2 && program.tc_getNumDevices() == 1; },
                              3000));
    ASSERT_TRUE(program.openFirst());
    EXPECT_EQ(program.tc_getSamplerate(), 44100u);
    ASSERT_TRUE(program.tc_setSamplerate(48000));
    EXPECT_EQ(program.tc_getSamplerate(), 48000u);
    EXPECT_EQ(program.tc_getConfigStatus(), 0);
    program.setRate(48000);
    ASSERT_EQ(program.tc_start(256), 0);
    unsigned long in = 0, out = 0;
    EXPECT_TRUE(program.tc_getLatencies(in, out));
    EXPECT_EQ(out, 360u);
    mRig.Run(500);
    program.tc_stop();
    EXPECT_EQ(mRig.Synth().FromHost().Rate(), 48000u);
    EXPECT_EQ(mRig.Synth().ToHost().Rate(), 48000u);
    // The input of the second start came at 48 kHz.
    EXPECT_NEAR(MeasureFrequency(Tail(program.captured(), 1, 12'000), 1, 0, 48000), 440.0, 1.0);

    program.tc_term();
}

// The server driver, loaded into its host on the rig, activates the
// synthesizer as the audio server does; the program then streams through
// the library without any stand-in.
TEST_F(LibraryEndToEndTest, TheServerDriversActivationConfiguresTheDeviceForTheLibrary)
{
    ASSERT_TRUE(mRig.DriverStarted(mRig.SynthId()));
    mRig.Synth().ToHost().Source().SetSine(440.0, kLevel);
    audioserver::test::ServerDriverHost server;
    ASSERT_TRUE(server.Loaded());
    // Object IDs are handed out for the process's life: the device is the one
    // the driver lists.
    ASSERT_TRUE(mRig.RunUntil(
        [&] {
            const std::vector<AudioObjectID> listed = server.Host().DeviceList();
            return !listed.empty() && server.DeviceInitialized(listed.front());
        },
        2000));

    SineProgram program(440.0, kLevel);
    ASSERT_TRUE(program.tc_init());
    ASSERT_TRUE(program.openFirst());
    EXPECT_EQ(program.tc_getConfigStatus(), 0);
    EXPECT_EQ(program.tc_getSamplerate(), 44100u);
    ASSERT_NO_FATAL_FAILURE(StartWith256Frames(program));
    mRig.Run(500);
    // What the program plays reaches the synthesizer.
    EXPECT_NEAR(MeasureFrequency(Tail(mRig.Synth().FromHost().Sink().Samples(), 2, 8192), 2, 0, 44100), 440.0, 1.0);
    program.tc_stop();
    EXPECT_EQ(program.inChannels(), 6u);
    EXPECT_NEAR(MeasureFrequency(program.captured(), 1, 0, 44100), 440.0, 1.0);
    program.tc_term();
}

} // namespace
