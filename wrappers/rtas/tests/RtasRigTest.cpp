// The RTAS file with the real plug-in core on the full-stack rig with a
// Mirel synthesizer: the core knows its RTAS host and offers its automation
// list as controls, takes control changes, passes the host MIDI interface's
// notes to the synthesizer and renders its sound on the host's audio thread.
#include "platform/rtas/testing/RtasTestHost.h"
#include "platform/system/testing/TempRoot.h"
#include "plugin/core/testing/PlugInCoreRig.h"
#include "wrappers/rtas/testing/RtasRigPlayback.h"
#include "wrappers/rtas/testing/RtasInstall.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(RtasOnRig, TheRealCoreServesTheRtasHostHearsItsNotesAndPlaysTheSynthesizer)
{
    platform::test::TempRoot root;
    talvo::test::PlugInCoreRigOptions options;
    options.product = 1; // the RTAS file loads the core's Mirel variant
    options.pairFrequencies = true;
    talvo::test::PlugInCoreRig rig(options);
    ASSERT_TRUE(rig.Ready());
    ASSERT_TRUE(rtastest::InstallRtasPlugIn());

    rtastest::CRtasTestHost host;
    host.SetClock([&](uint64_t ms) { rig.Rig().Run(uint32_t(ms)); });
    ASSERT_TRUE(host.Load(rtastest::kRtasBundleName, rtastest::kRtasFileName)) << host.LastError();
    ASSERT_EQ(host.NewPlugIn(), 0);
    constexpr double kRate = 44100.0;
    const int32_t process = host.CreateProcess(0, kRate, 256);
    ASSERT_NE(process, 0);

    // The RTAS host gets the automation list's entries of its model, in
    // consecutive slots: one control each after the master bypass.
    const int32_t controls = host.ControlCount(process);
    EXPECT_EQ(controls, 1 + 80);
    // The RTAS host's slot names carry no "Part 01/" prefix.
    EXPECT_EQ(std::string(host.ControlInfo(process, 2).name), "0: [1] Common/Patch Volume\n[1] C\n[1]");
    EXPECT_EQ(host.ControlInfo(process, controls).id, RtasCode("qlon") + uint32_t(controls - 2));
    // A control change reaches the core: the control shows the core's own
    // text for the value it holds.
    ASSERT_EQ(host.SetControl(process, 2, 0), kRtasNoErr);
    const std::string text = host.ValueString(process, 2, 0);
    EXPECT_FALSE(text.empty());
    EXPECT_NE(text, "50%") << "the core's display text, as the core holds the value";

    // The core holds host notes back until it has synchronised with the
    // synthesizer: notes are played until it hears one, then the outputs of
    // the last blocks are kept.
    const rtastest::RigPlayback played = rtastest::PlayUntilHeard(host, process, rig);
    EXPECT_TRUE(played.heard) << "the host's note never reached the synthesizer (" << rig.MidiReceived().size()
                              << " messages)";
    EXPECT_TRUE(played.finite);

    // The first two output pairs carry the synthesizer's two sound pairs
    // (its main pair comes third, in the three-output configuration only).
    for (int pair = 0; pair < 2; ++pair) {
        std::string why;
        EXPECT_TRUE(talvo::test::CarriesTone(played.outputs[size_t(2 * pair)], kRate,
                                             talvo::test::OutputPairFrequency(options, pair), &why))
            << "output pair " << pair << ": " << why;
    }
    host.DeleteProcess(process);
}

} // namespace
