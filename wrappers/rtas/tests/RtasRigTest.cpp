// The RTAS file with the real plug-in core on the full-stack rig: the core
// knows its RTAS host and offers its automation list as controls, takes
// control changes, and renders on the host's audio thread with host MIDI.
#include "platform/rtas/testing/RtasTestHost.h"
#include "platform/system/HostClock.h"
#include "platform/system/Sleep.h"
#include "platform/system/testing/TempRoot.h"
#include "sim/rig/FullStackRig.h"
#include "wrappers/common/testing/WrapperBundles.h"
#include "wrappers/rtas/testing/RtasInstall.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <thread>

namespace {

TEST(RtasOnRig, TheRealCoreServesTheRtasHostWithItsAutomationListAndRenders)
{
    platform::test::TempRoot root;
    ASSERT_TRUE(wrappers::test::InstallCore(wrappers::test::CoreKind::Real));
    ASSERT_TRUE(rtastest::InstallRtasPlugIn());
    sim::rig::RigOptions options;
    options.mode = sim::rig::ServiceMode::Threads;
    sim::rig::FullStackRig rig(options);
    rig.Synth().ToHost().Source().SetSine(440, 0.5);

    rtastest::CRtasTestHost host;
    host.SetClock([&](uint64_t ms) { rig.Run(ms); });
    ASSERT_TRUE(host.Load(rtastest::kRtasBundleName, rtastest::kRtasFileName)) << host.LastError();
    ASSERT_EQ(host.NewPlugIn(), 0);
    const int32_t process = host.CreateProcess(0, 44100.0, 256);
    ASSERT_NE(process, 0);

    // The RTAS host gets the automation list's entries of its model, in
    // consecutive slots: one control each after the master bypass.
    const int32_t controls = host.ControlCount(process);
    EXPECT_EQ(controls, 1 + 80);
    const std::string first = host.ControlInfo(process, 2).name;
    // The RTAS host's slot names carry no "Part 01/" prefix.
    EXPECT_EQ(first, "0: [1] Common/Patch Volume\n[1] C\n[1]");
    EXPECT_EQ(host.ControlInfo(process, controls).id, RtasCode("qlon") + uint32_t(controls - 2));

    // A control change reaches the core: the core then holds the value and
    // the control shows the core's own text for it.
    const int32_t half = 0;
    ASSERT_EQ(host.SetControl(process, 2, half), kRtasNoErr);
    const std::string text = host.ValueString(process, 2, half);
    EXPECT_FALSE(text.empty());
    EXPECT_NE(text, "50%") << "the core's display text, as the core holds the value";

    // The host's audio thread renders in real time (virtual, the rig's)
    // with a note in block 20; the main thread serves the run loop, where
    // the idle tick re-initialises the core after the first block.
    constexpr int32_t kFrames = 256;
    bool finite = true;
    std::thread audio([&] {
        for (int block = 0; block < 100; ++block) {
            if (block == 20)
                host.Midi().SetInput({rtastest::CTestHostMidi::Packet(10, 0x90, 64, 100)});
            if (block == 21)
                host.Midi().ClearInput();
            host.Render(process, kFrames);
            for (int c = 0; c < 6; ++c)
                for (int i = 0; i < kFrames; ++i)
                    finite = finite && std::isfinite(host.Output(process, c)[size_t(i)]);
            platform::SleepFor(uint64_t(kFrames) * platform::clock::kNsPerSec / 44100);
        }
    });
    rig.Run(700);
    audio.join();
    EXPECT_TRUE(finite);
    host.DeleteProcess(process);
}

} // namespace
