// The device object's audio exchange, stepped through the library's IO
// callback and the host's blocks (no device behind the object): the channel
// mapping, the all-outputs and send-host-audio flags, lost samples, long
// cycles, and the time-stamp synchronisation with the synthesizer's marker.
#include "plugin/devicelink/DeviceLinkHooks.h"
#include "plugin/devicelink/testing/UnattachedDeviceObject.h"

#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <vector>

// This program's process-wide lock of the device objects.
void LockGlobalSemaphore() {}
void UnLockGlobalSemaphore() {}

namespace {

constexpr unsigned long kUsbChannels = 6;
constexpr unsigned long kToDevice = 2;
constexpr long kFrames = 256;

int ChannelLevel(unsigned long channel)
{
    return int(channel + 1) << 16; // below the levels that steer the synchronisation
}

class DeviceObjectAudioTest : public ::testing::Test {
protected:
    // Six channels from a 48 kHz synthesizer to a 96 kHz host, two back, with
    // plain delay lines (rate conversion has tests of its own).
    void Make(float hostRate = 96000.0f)
    {
        mLink = std::make_unique<UnattachedDeviceObject>(kFrames, 6, 2, hostRate, false);
        ASSERT_TRUE(mLink->isReady());
    }
    void SetUp() override { Make(); }

    // One IO cycle; `sample` gives each USB channel's sample k.
    std::vector<int> IOCycle(unsigned long frames, const std::function<int(unsigned long, unsigned long)>& sample)
    {
        std::vector<int> in(frames * kUsbChannels), out(frames * kToDevice, -1);
        for (unsigned long k = 0; k < frames; ++k)
            for (unsigned long c = 0; c < kUsbChannels; ++c)
                in[k * kUsbChannels + c] = sample(c, k);
        mLink->usbIOProc(frames, kUsbChannels, in.size() * 4, in.data(), kToDevice, out.size() * 4, out.data(),
                         mSampleTime);
        mSampleTime += frames;
        return out;
    }
    std::vector<int> LevelCycle(unsigned long frames = kFrames)
    {
        return IOCycle(frames, [](unsigned long c, unsigned long) { return ChannelLevel(c); });
    }
    // One host block; answers the last sample of each of the six outputs.
    std::array<float, 6> HostBlock(float input = 0.0f)
    {
        std::vector<float> in(kFrames, input);
        float* inputs[2] = {in.data(), in.data()};
        std::array<std::vector<float>, 6> out;
        float* outputs[6];
        for (int i = 0; i < 6; ++i) {
            out[i].assign(kFrames, -1.0f);
            outputs[i] = out[i].data();
        }
        mLink->audioProcessing(inputs, outputs, kFrames, false, false);
        std::array<float, 6> last;
        for (int i = 0; i < 6; ++i)
            last[i] = out[i].back();
        return last;
    }

    std::unique_ptr<UnattachedDeviceObject> mLink;
    unsigned long mSampleTime = 5000;
};

TEST_F(DeviceObjectAudioTest, OutputsCarryTheSoundChannelsAndTheMainPairOnlyWithTheAllOutputsFlag)
{
    std::array<float, 6> last{};
    for (int i = 0; i < 20; ++i) {
        LevelCycle();
        last = HostBlock();
    }
    const float scale = CSampleRateConverter::kIntToFloat;
    for (int i = 0; i < 4; ++i)
        EXPECT_FLOAT_EQ(last[i], float(ChannelLevel((i + 2) % 6)) * scale) << i;
    EXPECT_EQ(last[4], 0.0f);
    EXPECT_EQ(last[5], 0.0f);

    mLink->setUSBIOParam1(true);
    for (int i = 0; i < 20; ++i) {
        LevelCycle();
        last = HostBlock();
    }
    EXPECT_FLOAT_EQ(last[4], float(ChannelLevel(0)) * scale);
    EXPECT_FLOAT_EQ(last[5], float(ChannelLevel(1)) * scale);
}

TEST_F(DeviceObjectAudioTest, SynthesizerReceivesSilenceUnlessHostAudioIsSent)
{
    std::vector<int> out;
    for (int i = 0; i < 20; ++i) {
        out = LevelCycle();
        HostBlock(0.5f);
    }
    EXPECT_EQ(out, std::vector<int>(out.size(), 0));

    mLink->setUSBIOParam2(true);
    for (int i = 0; i < 20; ++i) {
        HostBlock(0.5f);
        out = LevelCycle();
    }
    EXPECT_EQ(out.back(), int(0.5f * CSampleRateConverter::kFloatToInt));
    EXPECT_EQ(out.front(), out.back());
}

TEST_F(DeviceObjectAudioTest, LostSamplesBecomeAsManyZerosAndACycleLongerThanTheBuffersIsTakenInPieces)
{
    LevelCycle();
    const double before = mLink->getOutputConverterFill(0);
    mSampleTime += 37;
    LevelCycle(100);
    EXPECT_DOUBLE_EQ(mLink->getOutputConverterFill(0), before + 137);
    EXPECT_EQ(1u, mLink->getLostTransferCount()) << "a part of a block counts as one";
    mSampleTime += 3 * kFrames;
    LevelCycle();
    EXPECT_EQ(4u, mLink->getLostTransferCount()) << "three whole blocks";

    const long block = mLink->getUSBBlockSize();
    ASSERT_GT(block, 0);
    const double ahead = mLink->getOutputConverterFill(0);
    std::vector<int> out = LevelCycle((unsigned long)(3 * block + 5));
    EXPECT_DOUBLE_EQ(mLink->getOutputConverterFill(0), ahead + double(3 * block + 5));
    EXPECT_EQ(out.size(), size_t(3 * block + 5) * kToDevice);
    EXPECT_EQ(std::count(out.begin(), out.end(), -1), 0); // every sample written
}

TEST_F(DeviceObjectAudioTest, FirstCycleSchedulesTheResetAndTheMarkerSetsTheClockOffset)
{
    Make(48000.0f); // new converters: their rings start at 0
    LevelCycle(64);
    const CTimeStampSync& sync = mLink->timeStampSync();
    EXPECT_TRUE(sync.isScheduled());
    EXPECT_EQ(sync.countdown(), 12000 - 64);
    EXPECT_EQ(sync.waitLimit(), 1920000);

    while (sync.isScheduled())
        LevelCycle(64);
    ASSERT_TRUE(sync.isWaiting());
    // The reset message waits for the next MIDI step of the host.
    EXPECT_GT(mLink->getMidiQueueLoad(), 0);

    const long block = mLink->getUSBBlockSize();
    for (long quiet = 0; quiet <= block; quiet += 64)
        LevelCycle(64);
    const unsigned long written = mSampleTime - 5000;
    IOCycle(64, [](unsigned long c, unsigned long k) { return c == 4 && k >= 10 && k < 13 ? 0x400000 : 0; });
    EXPECT_FALSE(sync.isWaiting());
    EXPECT_FALSE(sync.isScheduled());
    EXPECT_DOUBLE_EQ(mLink->getClockOffset(), double(written + 10));
}

} // namespace
