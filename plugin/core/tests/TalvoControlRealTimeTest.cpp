// The loaded "Talvo Control.bundle" on the host's audio thread allocates
// nothing: its own remote model and device link behind the plug-in object,
// with the host's transport starting and stopping the MIDI clock (which makes
// the plug-in recompute its latency through the model). The program replaces
// operator new to count the audio thread's allocations; the bundle's
// allocations come here too. (The host's own event lists allocate, so host
// events are measured by the shell's test of the event path.)
#include "plugin/core/testing/InstalledBundle.h"
#include "platform/system/testing/AllocationCounter.h"
#include "plugin/remote/RemoteDevice.h"
#include "plugin/shell/VSTPlugIn.h"
#include "platform/system/testing/TempRoot.h"
#include "platform/vst2/testing/VstTestHost.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>

namespace {

constexpr VstInt32 kFrames = 256;
constexpr int kWarmUp = 20;
constexpr int kStop = 100;
constexpr int kStart = 200;
constexpr int kBlocks = 300;

// Playing, stopped from block 100, playing again from block 200.
VstTimeInfo StartStopTransport(int64_t block)
{
    VstTimeInfo info = vst2test::playingTransport(block, kFrames);
    const bool stopped = block >= kStop && block < kStart;
    if (stopped)
        info.flags &= ~kVstTransportPlaying;
    if (block == kStop || block == kStart)
        info.flags |= kVstTransportChanged;
    return info;
}

size_t AudioThreadLatencyQuestions(const vst2test::VstTestHost& host)
{
    size_t count = 0;
    for (const vst2test::HostRequest& request : host.requests())
        count += request.opcode == audioMasterGetOutputLatency && request.onAudioThread ? 1 : 0;
    return count;
}

TEST(TalvoControlRealTime, ClockStartAndStopAllocateNothingOnTheAudioThread)
{
    platform::test::TempRoot root;
    const std::string binary = talvo::test::InstallTalvoControlBundle();
    ASSERT_FALSE(binary.empty());
    vst2test::HostScript script;
    script.timeInfo = [](int64_t block) { return std::optional<VstTimeInfo>(StartStopTransport(block)); };
    vst2test::VstTestHost host(script);
    ASSERT_TRUE(host.load(binary)) << host.lastError();
    AEffect* effect = host.create();
    ASSERT_NE(effect, nullptr);
    host.start();
    auto* plugIn = static_cast<CVSTPlugIn*>(static_cast<AudioEffect*>(effect->object));
    ASSERT_NE(plugIn->getRemoteDevice()->deviceObject(), nullptr) << "the model's latency reaches a device link";

    std::optional<test::CountAllocations> counting;
    size_t allocations = SIZE_MAX;
    host.processOnAudioThread(kBlocks + 1, kFrames, [&](int block, vst2test::EventBlock&) {
        if (block == kWarmUp)
            counting.emplace();
        if (block == kBlocks)
            allocations = counting->count();
    });
    EXPECT_EQ(allocations, 0u);
    EXPECT_GE(AudioThreadLatencyQuestions(host), 2u) << "the clock stopped and started again on the audio thread";
    host.suspend();
    host.close();
}

} // namespace
