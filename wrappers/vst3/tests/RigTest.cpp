// The wrapper on the real plug-in core on the full-stack rig: the core
// connects the synthesizer through the kernel driver, a host note event
// reaches the synthesizer, and blocks processed on the host's audio thread,
// paced in rig time, carry the synthesizer's three stereo pairs on the
// three output buses; the part's settings in a host block reach the
// synthesizer past the part's patch.
#include "platform/system/testing/TempRoot.h"
#include "platform/vst3/testing/Vst3TestHost.h"
#include "plugin/core/testing/PlugInCoreRig.h"
#include "plugin/model/Parameter.h"
#include "plugin/model/ParameterInstance.h"
#include "plugin/remote/RemoteDevice.h"
#include "plugin/repository/PatchTemplates.h"
#include "plugin/shell/VSTPlugIn.h"
#include "wrappers/vst3/VST3Wrapper.h"
#include "wrappers/vst3/testing/InstalledWrapper.h"

#include <gtest/gtest.h>

#include <array>
#include <memory>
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

// A rig and a connected instance per test. The core's bundle stays loaded
// in the process once the host loaded it (as a host keeps it), with its
// device registry: each later test's instance meets a new rig's
// synthesizer through that registry, as after a synthesizer that went away
// and came back while the host kept the core.
class Vst3OnRig : public ::testing::Test {
protected:
    void SetUp() override
    {
        mOptions.frequency = kFrequency;
        mOptions.pairFrequencies = true;
        mRig = std::make_unique<talvo::test::PlugInCoreRig>(mOptions);
        ASSERT_TRUE(mRig->Ready()) << "the rig";
        ASSERT_TRUE(vst3wrapper::test::InstallWrapper());
        mHost = std::make_unique<vst3test::Vst3TestHost>("Talvo VST3 Rig Host");
        ASSERT_TRUE(mHost->load(vst3wrapper::test::kWrapperName));
        mInstance = mHost->create(0);
        ASSERT_TRUE(mInstance && mInstance->initialize(mHost->context()) == kResultOk);
        CVSTPlugIn* core = CoreOf(*mInstance);
        mModel = core ? core->getRemoteDevice() : nullptr;
        ASSERT_NE(mModel, nullptr) << "no core";
        ASSERT_TRUE(mInstance->setup(kRealtime, kFrames, kRate) == kResultOk &&
                    mInstance->activate(true) == kResultOk);
        ASSERT_TRUE(mRig->WaitForSynthesizer(*mModel)) << "the core connected the synthesizer";
    }
    void TearDown() override
    {
        mInstance.reset();
        mHost.reset();
        mRig.reset();
    }

    platform::test::TempRoot mRoot;
    talvo::test::PlugInCoreRigOptions mOptions;
    std::unique_ptr<talvo::test::PlugInCoreRig> mRig;
    std::unique_ptr<vst3test::Vst3TestHost> mHost;
    std::unique_ptr<vst3test::Vst3Instance> mInstance;
    CRemoteDevice* mModel = nullptr;
};

TEST_F(Vst3OnRig, HostNotesReachTheSynthesizerAndItsThreePairsReachTheThreeOutputBuses)
{
    talvo::test::PlugInCoreRig& rig = *mRig;
    vst3test::Vst3Instance* instance = mInstance.get();
    CRemoteDevice* model = mModel;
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
        EXPECT_TRUE(talvo::test::CarriesTone(left[bus], kRate, talvo::test::OutputPairFrequency(mOptions, int(bus)), &why))
            << "bus " << bus << ": " << why;
    }
    EXPECT_TRUE(rig.RunUntil([&] { return rig.NoteOnsReceived(kKey) > 0 && rig.NoteOffsReceived(kKey) > 0; }, 2000))
        << "the host's note never reached the synthesizer (" << rig.MidiReceived().size() << " messages)";
}

// A host block on the audio thread carrying the first part's output (page
// D) and the clock tempo (page E) as the synthesizer's parameter messages,
// then a patch for the part's edit buffer: the core's controller filter
// holds the two values for the device link's next MIDI service, and the
// patch, which does not carry them, leaves them there: the synthesizer ends
// on them, as the core's model does (before, the patch dropped them and the
// synthesizer never got them).
TEST_F(Vst3OnRig, ThePartsSettingsInAHostBlockReachTheSynthesizerPastThePartsPatch)
{
    talvo::test::PlugInCoreRig& rig = *mRig;
    vst3test::Vst3Instance* instance = mInstance.get();
    CRemoteDevice* model = mModel;
    instance->shapeBuses(kFrames);

    constexpr int kOutputs = 5, kTempo = 77;
    const auto parameter = [](uint8 page, uint8 channel, uint8 number, uint8 value) {
        return std::vector<uint8> {0xF0, 0x00, 0x21, 0x5A, 0x01, 0x10, page, channel, number, value, 0xF7};
    };
    std::vector<uint8> patch(kInitPatchTemplate, kInitPatchTemplate + kLongDumpLength);
    patch[5] = 0x10;
    patch[7] = 0; // the edit buffer
    patch[8] = 0; // of the first part
    const talvo::test::BlockPacer pacer(kFrames, kRate);
    instance->processBlocksOnAudioThread(
        4, kFrames, [&](int block, vst3test::ParameterChanges&, vst3test::EventList& events, ProcessContext&) {
            pacer.WaitForBlock(block);
            if (block != 1)
                return;
            events.sysEx(parameter(0x71, 0, 41, kOutputs), 0);
            events.sysEx(parameter(0x72, 0, 16, kTempo), 0);
            events.sysEx(patch, 1);
        });
    const auto held = [&](int page, int number) {
        return rig.Engine().WithMemory([&](sim::PatchMemory& memory) { return int(memory.Parameter(page, 0, number)); });
    };
    EXPECT_TRUE(rig.RunUntil([&] { return held(3, 41) == kOutputs && held(4, 16) == kTempo; }, 2000))
        << "the synthesizer holds output " << held(3, 41) << ", tempo " << held(4, 16);
    EXPECT_EQ(kOutputs, model->getParameterInstance("Multi Part Parameter/Output Select Control2", 0)->getValue())
        << "the model's part output";
    EXPECT_EQ(kTempo, model->getParameterInstance("Multi Parameters/Clock Tempo", 0)->getValue())
        << "the model's clock tempo";
}

} // namespace
