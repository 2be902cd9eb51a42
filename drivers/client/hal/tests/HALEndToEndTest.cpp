// The HAL plug-in end to end: the built libTalvoUSB loaded by the test HAL
// with dlopen, on the full-stack rig with its threads running. IOProcs
// started through the function table receive the synthesizer's audio and
// their output reaches the synthesizer; the running state is posted; a
// volume set reaches a profile device's feature unit.
#include "cmake/BuildPaths.h"
#include "drivers/client/hal/tests/HALRig.h"
#include "drivers/client/testing/OtherClient.h"

#include "drivers/client/hal/HALPropertySwitch.h"
#include "drivers/common/DeviceIdentities.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <map>
#include <memory>
#include <utility>
#include <vector>

namespace {

using haltest::HALRig;
using haltest::HALTestHost;
using Record = HALTestHost::Record;
using sim::rig::ServiceMode;

constexpr int32_t kFirstOutput = 0x10000000;
constexpr int32_t kSecondOutput = 0x20000000;

size_t Count(const std::vector<Record>& records, uint32_t selector)
{
    return size_t(std::count_if(records.begin(), records.end(), [selector](const Record& r) {
        return r.kind == Record::DeviceChanged && r.selector == selector;
    }));
}

// Zero crossings upwards of one channel per second of frames.
double Frequency(const std::vector<int32_t>& samples, size_t channels, double rate)
{
    size_t ups = 0;
    size_t first = 0, last = 0;
    for (size_t i = channels; i < samples.size(); i += channels) {
        if (samples[i - channels] < 0 && samples[i] >= 0) {
            if (ups == 0)
                first = i / channels;
            last = i / channels;
            ++ups;
        }
    }
    return ups > 1 ? double(ups - 1) * rate / double(last - first) : 0.0;
}

// With the kernel's eight client slots taken by other programs it refuses
// the plug-in's attach: a start, with an IOProc or without, answers an
// error and leaves nothing started ('goin' reads 0, no IOProc is called),
// and the next start asks the kernel again and streams once a slot is free.
TEST(HALEndToEnd, AStartTheKernelRefusesAnswersAnErrorAndLeavesNothingStarted)
{
    HALRig hal(true, ServiceMode::Threads);
    ASSERT_TRUE(hal.load(1, TALVO_USB_LIBRARY));
    HALTestHost& host = hal.host();
    const auto& calls = host.Calls();
    void* ref = host.Ref();
    const AudioDeviceID id = hal.deviceID();
    HALTestHost::Recorder recorder(kFirstOutput);
    AudioDeviceIOProcID procID = nullptr;
    ASSERT_EQ(calls.DeviceCreateIOProcID(ref, id, &HALTestHost::Recorder::Proc, &recorder, &procID), 0);

    std::vector<std::unique_ptr<clienttest::OtherClient>> others;
    for (int i = 0; i < 8; ++i) {
        others.push_back(std::make_unique<clienttest::OtherClient>());
        ASSERT_TRUE(others.back()->attached()) << i;
    }
    for (const AudioDeviceIOProcID start : {procID, AudioDeviceIOProcID(nullptr)})
        for (int attempt = 0; attempt < 2; ++attempt) {
            EXPECT_EQ(calls.DeviceStart(ref, id, start), kIOReturnError)
                << (start ? "IOProc" : "hardware") << " " << attempt;
            UInt32 running = 1;
            EXPECT_EQ(host.DeviceGetU32(id, false, Sel("goin"), running), 0);
            EXPECT_EQ(running, 0u) << (start ? "IOProc" : "hardware") << " " << attempt;
        }
    hal.rig().Run(100);
    EXPECT_EQ(recorder.CycleCount(), 0u) << "an IOProc called without an attach";

    others.pop_back();
    ASSERT_EQ(calls.DeviceStart(ref, id, procID), 0);
    EXPECT_TRUE(hal.rig().RunUntil([&] { return recorder.CycleCount() > 4; }, 2000));
    EXPECT_EQ(calls.DeviceStop(ref, id, procID), 0);
    // The hardware start without an IOProc was undone too: the IOProc's stop
    // leaves the device idle.
    AudioTimeStamp now{};
    EXPECT_TRUE(hal.rig().RunUntil(
        [&] { return calls.DeviceGetCurrentTime(ref, id, &now) == kAudioHardwareNotRunningError; }, 3000));
}

// A rate or format set from inside an IOProc is refused ('nope') and
// changes nothing: a configuration rebuilds the IO buffers the running
// cycle holds (a format set of another rate laid the device out again from
// inside the cycle and freed them under it).
struct SetsFromTheCycle {
    const HALTestHost* host = nullptr;
    AudioDeviceID id = 0;
    std::atomic<int> cycles{0};
    std::vector<std::pair<uint32_t, OSStatus>> answers; // written by the first cycle alone

    static OSStatus Proc(UInt32, const AudioTimeStamp*, const AudioBufferList*, const AudioTimeStamp*,
                         AudioBufferList*, const AudioTimeStamp*, void* clientData)
    {
        auto& self = *static_cast<SetsFromTheCycle*>(clientData);
        if (self.cycles.fetch_add(1) == 0) {
            const double rate = 48000.0;
            AudioStreamBasicDescription format{};
            UInt32 size = sizeof format;
            (void)self.host->DeviceGet(self.id, 0, false, Sel("sfmt"), &size, &format); // answered below
            format.mSampleRate = rate;
            for (const uint32_t selector : {Sel("nsrt"), Sel("sfmt"), Sel("pft ")})
                self.answers.emplace_back(selector, selector == Sel("nsrt")
                                                        ? self.host->DeviceSet(self.id, 0, false, selector, 8, &rate)
                                                        : self.host->DeviceSet(self.id, 0, false, selector,
                                                                               sizeof format, &format));
        }
        return 0;
    }
};

TEST(HALEndToEnd, ARateOrFormatSetFromInsideAnIOProcIsRefused)
{
    HALRig hal(true, ServiceMode::Threads);
    ASSERT_TRUE(hal.load(1, TALVO_USB_LIBRARY));
    HALTestHost& host = hal.host();
    const auto& calls = host.Calls();
    void* ref = host.Ref();
    const AudioDeviceID id = hal.deviceID();
    const auto rate = [&] {
        double nominal = 0;
        UInt32 size = 8;
        EXPECT_EQ(host.DeviceGet(id, 0, false, Sel("nsrt"), &size, &nominal), 0);
        return nominal;
    };
    const double before = rate();
    ASSERT_EQ(before, 44100.0);
    SetsFromTheCycle proc;
    proc.host = &host;
    proc.id = id;
    AudioDeviceIOProcID procID = nullptr;
    ASSERT_EQ(calls.DeviceCreateIOProcID(ref, id, &SetsFromTheCycle::Proc, &proc, &procID), 0);
    ASSERT_EQ(calls.DeviceStart(ref, id, procID), 0);
    ASSERT_TRUE(hal.rig().RunUntil([&] { return proc.cycles.load() > 20; }, 3000));
    EXPECT_EQ(calls.DeviceStop(ref, id, procID), 0);
    hal.rig().Run(20);
    ASSERT_EQ(proc.answers.size(), 3u);
    for (const auto& [selector, answer] : proc.answers)
        EXPECT_EQ(answer, kAudioHardwareIllegalOperationError)
            << char(selector >> 24) << char(selector >> 16) << char(selector >> 8) << char(selector);
    EXPECT_EQ(rate(), before);
}

TEST(HALEndToEnd, IOProcsReceiveTheSynthesizersAudioAndTheirOutputReachesIt)
{
    HALRig hal(true, ServiceMode::Threads);
    hal.rig().Synth().ToHost().Source().SetSine(440.0, 0.5);
    ASSERT_TRUE(hal.load(1, TALVO_USB_LIBRARY));
    HALTestHost& host = hal.host();
    const auto& calls = host.Calls();
    void* ref = host.Ref();
    const AudioDeviceID id = hal.deviceID();

    AudioTimeStamp now{};
    EXPECT_EQ(calls.DeviceGetCurrentTime(ref, id, &now), kAudioHardwareNotRunningError);
    // The IOProcs get the hardware's layout: the synthesizer's six inputs.
    const UInt32 inChannels = 6;

    HALTestHost::Recorder first(kFirstOutput);
    HALTestHost::Recorder second(kSecondOutput);
    AudioDeviceIOProcID firstID = nullptr;
    AudioDeviceIOProcID secondID = nullptr;
    ASSERT_EQ(calls.DeviceCreateIOProcID(ref, id, &HALTestHost::Recorder::Proc, &first, &firstID), 0);
    ASSERT_EQ(calls.DeviceCreateIOProcID(ref, id, &HALTestHost::Recorder::Proc, &second, &secondID), 0);
    host.ClearRecords();
    ASSERT_EQ(calls.DeviceStart(ref, id, firstID), 0);
    ASSERT_EQ(calls.DeviceStart(ref, id, secondID), 0);
    ASSERT_TRUE(hal.rig().RunUntil([&] { return first.CycleCount() > 10; }, 2000));
    UInt32 running = 0;
    EXPECT_EQ(host.DeviceGetU32(id, false, Sel("goin"), running), 0);
    EXPECT_EQ(running, 1u);
    ASSERT_EQ(calls.DeviceGetCurrentTime(ref, id, &now), 0);
    const double before = now.mSampleTime;
    hal.rig().Run(1000);
    ASSERT_EQ(calls.DeviceGetCurrentTime(ref, id, &now), 0);
    EXPECT_GT(now.mSampleTime, before + 40000.0) << "a second later";
    EXPECT_EQ(calls.DeviceStop(ref, id, secondID), 0);
    EXPECT_EQ(calls.DeviceStop(ref, id, firstID), 0);
    ASSERT_TRUE(hal.rig().RunUntil(
        [&] { return calls.DeviceGetCurrentTime(ref, id, &now) == kAudioHardwareNotRunningError; }, 3000));
    EXPECT_EQ(host.DeviceGetU32(id, false, Sel("goin"), running), 0);
    EXPECT_EQ(running, 0u);

    // Started and stopped: 'goin' and 'gone' posted for both sides.
    const auto records = host.Records();
    EXPECT_GE(Count(records, Sel("goin")), 4u);
    EXPECT_GE(Count(records, Sel("gone")), 2u);

    for (const Record& r : records)
        EXPECT_EQ(r.plugIn, ref);

    // Every cycle brought the synthesizer's channels; from the first
    // stamped cycle on, the stamps are one buffer apart on the device's time line.
    const auto cycles = first.Cycles();
    ASSERT_GT(cycles.size(), 150u);
    size_t stamped = 0;
    while (stamped < cycles.size() && cycles[stamped].time.mHostTime == 0)
        ++stamped;
    EXPECT_LT(stamped, 4u);
    for (size_t i = 0; i < cycles.size(); ++i)
        ASSERT_EQ(cycles[i].inputChannels, inChannels) << i;
    for (size_t i = stamped + 1; i < cycles.size(); ++i) {
        ASSERT_EQ(cycles[i].frames, 256u) << i;
        ASSERT_EQ(cycles[i].time.mSampleTime - cycles[i - 1].time.mSampleTime, 256.0) << i;
        ASSERT_GE(cycles[i].time.mHostTime, cycles[i - 1].time.mHostTime) << i;
    }
    const std::vector<int32_t> input = first.Input();
    EXPECT_NEAR(Frequency(input, inChannels, 44100.0), 440.0, 2.0);
    // The second IOProc ran in the same cycles as the first while both were
    // started: the IO thread may run a cycle for the first alone before the
    // second starts and after it stops.
    const auto secondCycles = second.Cycles();
    ASSERT_GT(secondCycles.size(), 150u);
    size_t at = 0;
    while (at < cycles.size() && cycles[at].time.mSampleTime != secondCycles.back().time.mSampleTime)
        ++at;
    ASSERT_LT(at, cycles.size()) << "the second IOProc's last cycle is one of the first's";
    ASSERT_GE(at + 1, secondCycles.size());
    for (size_t i = 0; i < secondCycles.size(); ++i)
        ASSERT_EQ(secondCycles[secondCycles.size() - 1 - i].time.mSampleTime, cycles[at - i].time.mSampleTime) << i;

    // The IOProcs write into the cycle's one output buffer, the second after
    // the first; what they left reached the synthesizer divided once.
    ASSERT_TRUE(hal.rig().Unplug(hal.rig().SynthId()));
    const sim::AudioSink& sink = hal.rig().Synth().FromHost().Sink();
    std::map<int32_t, uint64_t> values;
    for (uint64_t f = 0; f < sink.Frames(); ++f)
        ++values[sink.Sample(f, 0)];
    EXPECT_GE(values[kSecondOutput], 256u * 100) << sink.Frames() << " frames received";
    EXPECT_EQ(values[kSecondOutput / 256], 0u) << "divided twice";
    EXPECT_EQ(values[kFirstOutput], 0u) << "the first IOProc's output was written over";
}

TEST(HALEndToEnd, AVolumeSetReachesAProfileDevicesFeatureUnitAndIsNotified)
{
    HALRig hal(false, ServiceMode::Threads);
    ASSERT_TRUE(hal.plugProfile(haltest::LayoutProfile(), kLayoutMakerVendorID, haltest::kLayoutProduct));
    ASSERT_TRUE(hal.load(1, TALVO_USB_LIBRARY));
    const AudioDeviceID id = hal.deviceID();
    hal.host().ClearRecords();
    const float scalar = 0.5f;
    ASSERT_EQ(hal.host().DeviceSet(id, 1, false, kAudioDevicePropertyVolumeScalar, 4, &scalar), 0);
    float read = 0;
    UInt32 size = 4;
    ASSERT_TRUE(hal.rig().RunUntil(
        [&] {
            return Count(hal.host().Records(), kAudioDevicePropertyVolumeScalar) > 0 &&
                   hal.host().DeviceGet(id, 1, false, kAudioDevicePropertyVolumeScalar, &size, &read) == 0 &&
                   std::fabs(read - scalar) < 0.02f;
        },
        2000));
    // The feature unit of the output moved from where the profile put it.
    ASSERT_NE(hal.profile(), nullptr);
    EXPECT_NE(hal.profile()->Volume(0x0200, 1), -1024);
}

} // namespace
