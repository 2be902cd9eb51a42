// The installed "Talvo Control.bundle" on the full-stack rig: the test host
// loads it as a host does, the plug-in claims the synthesizer in the device
// registry, opens its device link over the real kernel driver and processes
// on the host's audio thread while the main thread pumps the run loop.
#include "device/registry/TalvoDeviceManager.h"
#include "framework/ipc/SharedMemory.h"
#include "platform/system/testing/TempRoot.h"
#include "platform/vst2/testing/VstTestHost.h"
#include "plugin/core/testing/InstalledBundle.h"
#include "plugin/core/testing/PlugInCoreRig.h"
#include "plugin/remote/RemoteDevice.h"
#include "plugin/shell/VSTPlugIn.h"
#include "sim/rig/FullStackRig.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace {

using Morvex::Threading::IPC::Scope;
using Morvex::Threading::IPC::SharedMemory;

std::string RegistryOwner()
{
    SharedMemory segment(TalvoDeviceManager::kSegmentName, TalvoDeviceManager::kSegmentSize, Scope::System);
    if (!segment.GetMemory())
        return {};
    return static_cast<const TalvoDeviceManagerOwner*>(segment.GetMemory())->mAppName;
}

TEST(TalvoControlOnRig, ClaimsTheSynthesizerOpensItsLinkAndProcessesOnTheAudioThread)
{
    platform::test::TempRoot root;
    const std::string binary = talvo::test::InstallTalvoControlBundle();
    ASSERT_FALSE(binary.empty());
    sim::rig::RigOptions options;
    options.mode = sim::rig::ServiceMode::Threads;
    sim::rig::FullStackRig rig(options);
    rig.Synth().ToHost().Source().SetSine(440, 0.5);

    vst2test::VstTestHost host;
    ASSERT_TRUE(host.load(binary)) << host.lastError();
    AEffect* effect = host.create();
    ASSERT_NE(effect, nullptr);
    EXPECT_EQ(RegistryOwner(), "Talvo Control in Talvo Test VST2 Test Host (1000)");

    host.start();
    auto* plugIn = static_cast<CVSTPlugIn*>(static_cast<AudioEffect*>(effect->object));
    ASSERT_NE(plugIn->getRemoteDevice(), nullptr);
    EXPECT_TRUE(plugIn->getRemoteDevice()->isInitialized());
    EXPECT_NE(plugIn->getRemoteDevice()->deviceObject(), nullptr) << "the device link reached the driver";

    host.processOnAudioThread(40, 256);
    EXPECT_EQ(host.blocksProcessed(), 40);
    for (int channel = 0; channel < effect->numOutputs; ++channel)
        for (float sample : host.output(channel))
            ASSERT_TRUE(std::isfinite(sample));
    host.suspend();
    host.close();
    EXPECT_EQ(host.effect(), nullptr);
}

// The host's output blocks strung together, per channel. Read on the audio
// thread before each block (the previous block's output) and once after the
// run, so no other thread touches the buffers meanwhile.
struct OutputRecording {
    std::vector<std::vector<float>> channels;

    void append(const vst2test::VstTestHost& host, int outputs)
    {
        channels.resize(size_t(outputs));
        for (int channel = 0; channel < outputs; ++channel) {
            const std::vector<float>& block = host.output(channel);
            channels[size_t(channel)].insert(channels[size_t(channel)].end(), block.begin(), block.end());
        }
    }
};

constexpr int32_t kFrames = 256;
constexpr double kHostRate = 44100.0;

bool IsNote(const std::vector<uint8_t>& bytes, uint8_t status, uint8_t key)
{
    return bytes.size() == 3 && (bytes[0] & 0xF0) == status && bytes[1] == key;
}

// The installed bundle as a host uses it on a system with the synthesizer:
// the model connects and accepts the device, blocks processed on the host's
// audio thread at the pace of the host's sample rate carry the synthesizer's
// sine, a host note and the playing transport's clock reach the synthesizer.
TEST(TalvoControlOnRig, ConnectsTheSynthesizerPlaysItsAudioAndSendsItHostMidiAndClock)
{
    platform::test::TempRoot root;
    talvo::test::PlugInCoreRig rig(440.0, 0.5);
    ASSERT_TRUE(rig.Ready());

    vst2test::HostScript script;
    script.sampleRate = kHostRate;
    script.blockSize = kFrames;
    script.timeInfo = [](int64_t block) { return vst2test::playingTransport(block, kFrames, kHostRate); };
    vst2test::VstTestHost host(script);
    ASSERT_TRUE(host.load(rig.Binary())) << host.lastError();
    AEffect* effect = host.create();
    ASSERT_NE(effect, nullptr);
    host.start();
    CRemoteDevice* remote = talvo::test::PlugInCoreRig::RemoteModel(effect);
    ASSERT_NE(remote, nullptr);
    ASSERT_TRUE(rig.WaitForSynthesizer(*remote))
        << "connected " << remote->isHardwareConnected() << ", accepted " << remote->isDeviceAccepted()
        << ", initial sync active " << remote->isInitialSyncActive();

    constexpr int kBlocks = 120;
    constexpr int kNoteOn = 20, kNoteOff = 60;
    constexpr uint8_t kKey = 64;
    OutputRecording recording;
    rig.ProcessPaced(host, kBlocks, kFrames, kHostRate, [&](int block, vst2test::EventBlock& events) {
        if (block > 0)
            recording.append(host, effect->numOutputs);
        if (block == kNoteOn)
            events.addMidi(0, 0x90, kKey, 100);
        if (block == kNoteOff)
            events.addMidi(0, 0x80, kKey, 0);
    });
    recording.append(host, effect->numOutputs);
    EXPECT_EQ(host.blocksProcessed(), kBlocks + 0);

    // The sine on the main pair once the device link's delay has passed:
    // the last half of the run.
    for (int channel = 0; channel < 2; ++channel) {
        const std::vector<float>& all = recording.channels[size_t(channel)];
        const std::vector<float> tail(all.end() - ptrdiff_t(all.size() / 2), all.end());
        EXPECT_GT(talvo::test::PeakLevel(tail), 0.25) << "output " << channel;
        EXPECT_NEAR(talvo::test::MeasuredFrequency(tail, kHostRate), 440.0, 4.0) << "output " << channel;
    }

    const auto received = [&](uint8_t status) {
        return rig.CountReceived([&](const std::vector<uint8_t>& bytes) { return IsNote(bytes, status, kKey); });
    };
    const auto clocks = [&] {
        return rig.CountReceived([](const std::vector<uint8_t>& bytes) { return bytes == std::vector<uint8_t>{0xF8}; });
    };
    EXPECT_TRUE(rig.RunUntil([&] { return received(0x90) > 0 && received(0x80) + received(0x90) > 1; }, 1000))
        << "the host's note never reached the synthesizer (" << rig.MidiReceived().size() << " messages)";
    // 120 blocks of 256 frames at 120 BPM are 1.4 beats: about 33 clocks.
    EXPECT_TRUE(rig.RunUntil([&] { return clocks() >= 10; }, 1000)) << clocks() << " clocks received";

    host.suspend();
    host.close();
    EXPECT_EQ(host.effect(), nullptr);
}

} // namespace
