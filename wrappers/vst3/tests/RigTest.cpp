// The wrapper on the real plug-in core on the full-stack rig: the core
// connects the synthesizer through the kernel driver, a host note event
// reaches the synthesizer, and blocks processed on the host's audio thread,
// paced in rig time, carry the synthesizer's three stereo pairs on the
// three output buses.
#include "platform/system/testing/TempRoot.h"
#include "platform/vst3/testing/Vst3TestHost.h"
#include "plugin/core/testing/PlugInCoreRig.h"
#include "plugin/model/Parameter.h"
#include "plugin/remote/RemoteDevice.h"
#include "plugin/shell/VSTPlugIn.h"
#include "wrappers/vst3/VST3Wrapper.h"
#include "wrappers/vst3/testing/InstalledWrapper.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

using namespace Steinberg;
using namespace Steinberg::Vst;

namespace {

constexpr int32 kFrames = 256;
constexpr double kRate = 44100.0;
constexpr double kFrequency = 440.0;
constexpr int16 kKey = 64;

// The core behind an instance: the module's wrapper object is of this
// program's wrapper class (one source).
CVSTPlugIn* CoreOf(vst3test::Vst3Instance& instance)
{
    return static_cast<VST3Wrapper*>(instance.component())->getCore();
}

TEST(Vst3OnRig, HostNotesReachTheSynthesizerAndItsThreePairsReachTheThreeOutputBuses)
{
    platform::test::TempRoot root;
    talvo::test::PlugInCoreRigOptions options;
    options.frequency = kFrequency;
    options.pairFrequencies = true;
    talvo::test::PlugInCoreRig rig(options);
    ASSERT_TRUE(rig.Ready());
    ASSERT_TRUE(vst3wrapper::test::InstallWrapper());

    vst3test::Vst3TestHost host("Talvo VST3 Rig Host");
    ASSERT_TRUE(host.load(vst3wrapper::test::kWrapperName)) << host.lastError();
    auto instance = host.create(0);
    ASSERT_NE(instance, nullptr);
    ASSERT_EQ(instance->initialize(host.context()), kResultOk);
    CVSTPlugIn* core = CoreOf(*instance);
    ASSERT_NE(core, nullptr);
    CRemoteDevice* model = core->getRemoteDevice();
    ASSERT_NE(model, nullptr);
    ASSERT_EQ(instance->setup(kRealtime, kFrames, kRate), kResultOk);
    ASSERT_EQ(instance->activate(true), kResultOk);
    ASSERT_TRUE(rig.WaitForSynthesizer(*model))
        << "connected " << model->isHardwareConnected() << ", accepted " << model->isDeviceAccepted();
    // The third output pair reaches the host in the three-output
    // configuration only.
    CParameter* outputs = model->getParameter("Global USB/Talvo Control USB IO Configuration");
    ASSERT_NE(outputs, nullptr);
    outputs->setValue(0, 1, true);
    instance->shapeBuses(kFrames);
    ASSERT_EQ(instance->outputs().count(), 3);

    // Each block's output is read on the audio thread right after it.
    constexpr int kBlocks = 120, kNoteOn = 20, kNoteOff = 60;
    std::array<std::vector<float>, 3> left;
    const talvo::test::BlockPacer pacer(kFrames, kRate);
    instance->processBlocksOnAudioThread(
        kBlocks, kFrames,
        [&](int block, vst3test::ParameterChanges&, vst3test::EventList& events, ProcessContext&) {
            pacer.WaitForBlock(block);
            if (block == kNoteOn)
                events.noteOn(0, kKey, 0.8f, 0, Event::kIsLive);
            if (block == kNoteOff)
                events.noteOff(0, kKey, 0.0f, 0);
        },
        [&](int) {
            for (int32 bus = 0; bus < 3; ++bus) {
                const std::vector<float>& samples = instance->outputs().channel(bus, 0);
                left[size_t(bus)].insert(left[size_t(bus)].end(), samples.begin(), samples.begin() + kFrames);
            }
        });

    // Once the device link's delay has passed (the last half of the run),
    // each bus carries a pair of its own.
    for (size_t bus = 0; bus < 3; ++bus) {
        std::string why;
        EXPECT_TRUE(talvo::test::CarriesTone(left[bus], kRate, talvo::test::OutputPairFrequency(options, int(bus)), &why))
            << "bus " << bus << ": " << why;
    }
    EXPECT_TRUE(rig.RunUntil([&] { return rig.NoteOnsReceived(kKey) > 0 && rig.NoteOffsReceived(kKey) > 0; }, 2000))
        << "the host's note never reached the synthesizer (" << rig.MidiReceived().size() << " messages)";
    instance.reset();
}

} // namespace
