// The wrapper on the real plug-in core on the full-stack rig: the core
// connects the synthesizer through the kernel driver, a host note reaches
// the synthesizer, and the host's audio thread, paced in rig time, renders
// the synthesizer's three stereo pairs on the three output buses.
#include "plugin/core/testing/PlugInCoreRig.h"
#include "plugin/model/Parameter.h"
#include "plugin/remote/RemoteDevice.h"
#include "plugin/shell/VSTPlugIn.h"
#include "wrappers/au/AUWrapper.h"
#include "wrappers/au/tests/AUWrapperTestSupport.h"

#include <array>
#include <string>
#include <cmath>
#include <vector>

namespace autest {
namespace {

constexpr UInt32 kFrames = 256;
constexpr Float64 kRate = 44100.0;
constexpr double kFrequency = 440.0;
constexpr uint8_t kKey = 64;

TEST(RealCoreOnRig, HostNotesReachTheSynthesizerAndItsThreePairsReachTheThreeBuses)
{
    platform::test::TempRoot root{platform::test::TempRoot::SamePathInProcess{}};
    talvo::test::PlugInCoreRigOptions options;
    options.frequency = kFrequency;
    options.pairFrequencies = true;
    talvo::test::PlugInCoreRig rig(options);
    ASSERT_TRUE(rig.Ready());
    ASSERT_TRUE(InstallComponent());
    wrappers::test::InstallMainBundle({"com.example.TestHost", "2.1.0", "Test Host"});

    AUTestHost host;
    ASSERT_TRUE(host.Open(InstalledComponentPath())) << host.LastError();
    ASSERT_EQ(host.SetSampleRate(kRate), noErr);
    ASSERT_EQ(host.SetMaxFrames(kFrames), noErr);
    ASSERT_EQ(host.Initialize(), noErr);
    CVSTPlugIn* core = nullptr;
    ASSERT_EQ(host.Get(kAudioProperty_PlugInObject, kAudioUnitScope_Global, 0, core), noErr);
    ASSERT_NE(core, nullptr);
    CRemoteDevice* model = core->getRemoteDevice();
    ASSERT_NE(model, nullptr);
    ASSERT_TRUE(rig.WaitForSynthesizer(*model))
        << "connected " << model->isHardwareConnected() << ", accepted " << model->isDeviceAccepted();
    // The third output pair reaches the host in the three-output
    // configuration only.
    CParameter* outputs = model->getParameter("Global USB/Talvo Control USB IO Configuration");
    ASSERT_NE(outputs, nullptr);
    outputs->setValue(0, 1, true);
    ASSERT_EQ(host.Render(kFrames), noErr);
    ASSERT_EQ(host.OutputBuses(), 3u);

    // Each render's output is read on the audio thread before the next one,
    // so only that thread touches the host's buffers until the run ends.
    constexpr int kSlices = 120, kNoteOn = 20, kNoteOff = 60;
    std::array<std::vector<float>, 3> left;
    const auto record = [&] {
        for (UInt32 bus = 0; bus < 3; ++bus)
            left[bus].insert(left[bus].end(), host.Output(bus, 0).begin(), host.Output(bus, 0).end());
    };
    const talvo::test::BlockPacer pacer(kFrames, kRate);
    ASSERT_EQ(host.RenderOnAudioThread(kSlices, kFrames,
                                       [&](int slice) {
                                           pacer.WaitForBlock(slice);
                                           if (slice > 0)
                                               record();
                                           if (slice == kNoteOn)
                                               host.Midi(0x90, kKey, 100);
                                           if (slice == kNoteOff)
                                               host.Midi(0x80, kKey, 0);
                                       }),
              noErr);
    record();

    // Once the device link's delay has passed (the last half of the run),
    // each bus carries a pair of its own.
    for (UInt32 bus = 0; bus < 3; ++bus) {
        std::string why;
        EXPECT_TRUE(talvo::test::CarriesTone(left[bus], kRate, talvo::test::OutputPairFrequency(options, int(bus)), &why))
            << "bus " << bus << ": " << why;
    }
    EXPECT_TRUE(rig.RunUntil([&] { return rig.NoteOnsReceived(kKey) > 0 && rig.NoteOffsReceived(kKey) > 0; }, 2000))
        << "the host's note never reached the synthesizer (" << rig.MidiReceived().size() << " messages)";
}

} // namespace
} // namespace autest
