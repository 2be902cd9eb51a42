// The host's buffers on devices of every width, end to end on the full-stack
// rig: the IO cycle writes into the host's buffers exactly as many channels
// as each stream reports, whatever the device runs, with the stream active
// or not.
#include "drivers/audioserver/Plug-In/JvASPlugInDevice.h"
#include "drivers/audioserver/Plug-In/JvASPlugInDriverInterface.h"
#include "drivers/audioserver/Plug-In/JvIOLog.h"
#include "drivers/audioserver/Plug-In/testing/DeviceRef.h"
#include "drivers/audioserver/Plug-In/testing/DriverUnload.h"
#include "drivers/audioserver/tests/ChannelCountDevices.h"
#include "drivers/common/DeviceIdentities.h"
#include "platform/coreaudio/AudioDeviceProperties.h"
#include "platform/coreaudio/CADispatchQueue.h"
#include "platform/coreaudio/testing/PlugInHost.h"
#include "sim/profile/DeviceProfile.h"
#include "sim/rig/FullStackRig.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using audioserver::test::DeviceRef;
using audioserver::test::GuardedHostBuffer;
using platform::coreaudio::test::PlugInHost;
using sim::rig::FullStackRig;

// A plain device of another maker (no special treatment by identity).
constexpr uint16_t kVendor = kLayoutMakerVendorID;
constexpr uint16_t kProduct = 0x0C01;
constexpr UInt32 kFrames = 256;

// One test parameter: the channel counts of the device to plug in. The buffers are not sized from
// these counts but from what the streams themselves report.
struct Widths {
    unsigned inputs;
    unsigned outputs;
};

class ServerHostBuffersTest : public ::testing::TestWithParam<Widths> {
protected:
    // No synthesizer is plugged, so the device from SetUp is the one the test works on. The rig is
    // declared before the host and is therefore destroyed after it.
    FullStackRig rig{sim::rig::RigOptions{.mode = sim::rig::ServiceMode::Threads, .plugSynthesizer = false}};
    PlugInHost host;
    AudioObjectID mDevice = 0, mInStream = 0, mOutStream = 0;

    void SetUp() override
    {
        const Widths w = GetParam();
        // The kernel's own search takes even widths up to 8; a record fixes
        // any other.
        const bool plain = w.inputs % 2 == 0 && w.outputs % 2 == 0 && w.inputs <= 8 && w.outputs <= 8;
        // 1/1 and 3/5 are odd and 10/12 is wider than 8, so these three ask for a record through
        // !plain; 2/2, 4/4, 6/2 and 8/8 rely on the search.
        mDevice = audioserver::test::PlugAndLoad(rig, host, kVendor, kProduct, w.inputs, w.outputs, !plain);
        ASSERT_NE(mDevice, 0u);
        // An empty job run synchronously on the serial queue returns once the jobs queued before
        // it are done. The host settles after that, so the streams are listed when the device's
        // arrival has been worked through.
        CADispatchQueue::GetGlobalSerialQueue().Dispatch(true, [] {});
        host.Settle();
        const std::vector<AudioObjectID> in = host.ObjectList(mDevice, kAudioDevicePropertyStreams,
                                                              kAudioObjectPropertyScopeInput);
        const std::vector<AudioObjectID> out = host.ObjectList(mDevice, kAudioDevicePropertyStreams,
                                                               kAudioObjectPropertyScopeOutput);
        // Taking in[0] and out[0] below needs exactly one stream each way.
        ASSERT_EQ(in.size(), 1u);
        ASSERT_EQ(out.size(), 1u);
        mInStream = in[0];
        mOutStream = out[0];
    }
    void TearDown() override { audioserver::test::UnloadDriver(host); }

    // Sets the flag as a client with process ID 0 and hands back the driver's status for the
    // caller to assert on.
    OSStatus SetActive(AudioObjectID stream, bool active)
    {
        const AudioObjectPropertyAddress address{kAudioStreamPropertyIsActive, kAudioObjectPropertyScopeGlobal, 0};
        const UInt32 value = active ? 1 : 0;
        return host.Calls().SetPropertyData(host.Driver(), stream, 0, &address, 0, nullptr, sizeof value, &value);
    }
};

// Each cycle's buffers are as wide as the streams report at that moment; the
// guard samples after them stay as they were, the stream active or not.
TEST_P(ServerHostBuffersTest, TheIOCycleWritesExactlyWhatEachStreamReports)
{
    const Widths w = GetParam();
    DeviceRef device(mDevice);
    SCOPED_TRACE(testing::Message() << w.inputs << " inputs, " << w.outputs << " outputs; the kernel runs "
                                    << device->ChannelSettings().iInChannels << " in, "
                                    << device->ChannelSettings().iOutChannels << " out");
    // Read once, before IO starts, and used for all three phases: switching a stream off must not
    // change how wide its buffer has to be. A negative width is refused here because the casts to
    // UInt32 below would turn it into a huge one.
    const int inWidth = audioserver::test::StreamChannels(host, mInStream);
    const int outWidth = audioserver::test::StreamChannels(host, mOutStream);
    ASSERT_GE(inWidth, 0);
    ASSERT_GE(outWidth, 0);
    ASSERT_EQ(host.StartIO(mDevice, device->ChannelSettings().iFrequency, kFrames,
                           device->getSafetyOffset(true) + device->getLatency(true),
                           device->getSafetyOffset(false) + 2 * kFrames),
              0);
    struct Phase {
        const char* name;
        bool inputActive, outputActive;
    };
    // Each phase sets both flags, so none depends on what the phase before it left behind.
    const Phase phases[] = {{"both active", true, true}, {"input inactive", false, true}, {"output inactive", true, false}};
    GuardedHostBuffer input, output;
    for (const Phase& p : phases) {
        SCOPED_TRACE(p.name);
        ASSERT_EQ(SetActive(mInStream, p.inputActive), 0);
        ASSERT_EQ(SetActive(mOutStream, p.outputActive), 0);
        unsigned cycles = 0;
        PlugInHost::IOCycle cycle{};
        ASSERT_TRUE(rig.RunUntil(
            [&] {
                // Runs the cycles that are due and hands control back to the rig when none is. The
                // loop's bound stops at exactly 8, which the equality below relies on.
                while (cycles < 8 && host.NextCycleDue(mDevice, cycle)) {
                    // Sized for every cycle: a stream of 3 channels gets 256 x 3 = 768 samples,
                    // and samples written beyond them are what WrittenPast counts.
                    input.Size(kFrames, UInt32(inWidth), 7);
                    output.Size(kFrames, UInt32(outWidth), 0x100);
                    // EXPECT rather than ASSERT, because a failing ASSERT returns without a value
                    // and this lambda returns bool.
                    EXPECT_EQ(host.RunCycle(mDevice, cycle, input.Data(), output.Data()), 0);
                    EXPECT_EQ(input.WrittenPast(), 0u) << "samples written past the input buffer of " << inWidth
                                                       << " channels";
                    EXPECT_EQ(output.WrittenPast(), 0u) << "samples written past the output buffer of " << outWidth
                                                        << " channels";
                    ++cycles;
                }
                return cycles == 8;
            },
            5000));
    }
    JvIOLog::Flush();
    EXPECT_EQ(host.StopIO(mDevice), 0);
}

INSTANTIATE_TEST_SUITE_P(Widths, ServerHostBuffersTest,
                         ::testing::Values(Widths{1, 1}, Widths{2, 2}, Widths{3, 5}, Widths{4, 4}, Widths{6, 2}, Widths{8, 8},
                                           Widths{10, 12}),
                         [](const ::testing::TestParamInfo<Widths>& info) {
                             // GoogleTest wants unique names without spaces or punctuation: {3, 5}
                             // becomes 3in5out.
                             return std::to_string(info.param.inputs) + "in" + std::to_string(info.param.outputs) +
                                    "out";
                         });

} // namespace
