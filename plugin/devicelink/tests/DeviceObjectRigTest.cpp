// The device object on the full-stack rig: the real kernel driver streaming
// the simulated synthesizer through the device library, the object's IO
// cycles on the library's IO thread and host blocks on the test's thread.
#include "plugin/devicelink/DeviceLinkHooks.h"
#include "plugin/devicelink/TalvoDeviceObject.h"
#include "sim/rig/AudioServerActivation.h"
#include "sim/rig/FullStackRig.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

void LockGlobalSemaphore() {}
void UnLockGlobalSemaphore() {}

namespace {

TEST(DeviceObjectRigTest, SixChannelsAt48kHzReachA96kHzHostAndTheSynthesizerHearsSilence)
{
    sim::rig::RigOptions options;
    options.mode = sim::rig::ServiceMode::Threads;
    sim::rig::FullStackRig rig(options);
    rig.Synth().ToHost().Source().SetSine(1000.0, 0.5);
    sim::rig::AudioServerActivation activation({48000, 6, 24, 2, 24, 0});

    auto link = std::make_unique<TalvoDeviceObject>();
    link->setNumOutputs(6);
    link->setNumInputs(2);
    link->setSampleRate(96000);
    link->setBlockSize(512);
    link->setUseSampleRateConverter(true);
    ASSERT_TRUE(link->initialize());
    ASSERT_TRUE(rig.RunUntil([&] { return link->tc_getNumDevices() > 0; }, 2000));
    TC_DeviceInfo info{};
    ASSERT_TRUE(link->tc_getDeviceInfo(0, info));
    TalvoDeviceInstanceInfo record;
    record.mLocationID = info.uniqueLocationID;
    ASSERT_TRUE(link->isConnected(&record));
    link->resume();
    ASSERT_FALSE(link->getHardwareStatus(TalvoDeviceObject::kStatusAudio)) << "the stream runs";
    EXPECT_EQ(link->getDeviceSampleRate(), 48000u);

    // Host blocks of 512 frames at 96 kHz: one every 5.33 ms of rig time.
    std::vector<std::vector<float>> out(6, std::vector<float>(512));
    std::vector<float> in(512, 0.25f);
    float* outputs[6];
    for (int i = 0; i < 6; ++i)
        outputs[i] = out[size_t(i)].data();
    float* inputs[2] = {in.data(), in.data()};
    float peak0 = 0, peak4 = 0;
    std::vector<float> tail; // output 0 over the last blocks
    for (int block = 0; block < 150; ++block) {
        rig.Run(block % 3 == 2 ? 6 : 5);
        link->prepareProcessing(false);
        link->audioProcessing(inputs, outputs, 512, false, false);
        if (block > 100) {
            for (float s : out[0])
                peak0 = std::max(peak0, std::fabs(s));
            for (float s : out[4])
                peak4 = std::max(peak4, std::fabs(s));
            tail.insert(tail.end(), out[0].begin(), out[0].end());
        }
    }
    EXPECT_GT(link->getIOCallbackCount(), 100);
    EXPECT_GT(peak0, 0.1f);
    EXPECT_EQ(peak4, 0.0f); // the main pair only with the all-outputs flag
    // The synthesizer's 1 kHz at 48 kHz is 1 kHz at the host's 96 kHz.
    int crossings = 0;
    for (size_t k = 1; k < tail.size(); ++k)
        crossings += (tail[k - 1] < 0) != (tail[k] < 0);
    const double hz = crossings / 2.0 / (double(tail.size()) / 96000.0);
    EXPECT_NEAR(hz, 1000.0, 50.0);
    const std::vector<int32_t>& received = rig.Synth().FromHost().Sink().Samples();
    ASSERT_FALSE(received.empty());
    EXPECT_TRUE(std::all_of(received.begin(), received.end(), [](int32_t s) { return s == 0; }));

    link->closeDevice();
    link->terminate();
}

} // namespace
