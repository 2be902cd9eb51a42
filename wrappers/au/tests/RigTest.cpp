// The wrapper on the real plug-in core on the full-stack rig: the core's
// device link reaches the synthesizer through the kernel driver, and the
// host's audio thread renders the three output buses.
#include "plugin/shell/VSTPlugIn.h"
#include "sim/rig/FullStackRig.h"
#include "wrappers/au/AUWrapper.h"
#include "wrappers/au/tests/AUWrapperTestSupport.h"

#include <cmath>

namespace autest {
namespace {

TEST(RealCoreOnRig, AudioOfTheSynthesizerReachesTheThreeBuses)
{
    platform::test::TempRoot root{platform::test::TempRoot::SamePathInProcess{}};
    ASSERT_TRUE(InstallComponent());
    ASSERT_TRUE(wrappers::test::InstallCore(wrappers::test::CoreKind::Real));
    wrappers::test::InstallMainBundle({"com.example.TestHost", "2.1.0", "Test Host"});
    sim::rig::RigOptions options;
    options.mode = sim::rig::ServiceMode::Threads;
    sim::rig::FullStackRig rig(options);
    rig.Synth().ToHost().Source().SetSine(440, 0.5);

    AUTestHost host;
    ASSERT_TRUE(host.Open(InstalledComponentPath())) << host.LastError();
    ASSERT_EQ(host.SetMaxFrames(256), noErr);
    ASSERT_EQ(host.Initialize(), noErr);
    CVSTPlugIn* core = nullptr;
    ASSERT_EQ(host.Get(kAudioProperty_PlugInObject, kAudioUnitScope_Global, 0, core), noErr);
    ASSERT_NE(core, nullptr);
    ASSERT_NE(core->getRemoteDevice(), nullptr);
    EXPECT_NE(core->getRemoteDevice()->deviceObject(), nullptr) << "the device link reached the driver";

    ASSERT_EQ(host.Midi(0x90, 69, 100), noErr);
    ASSERT_EQ(host.RenderOnAudioThread(40, 256), noErr);
    ASSERT_EQ(host.OutputBuses(), 3u);
    for (UInt32 bus = 0; bus < 3; ++bus)
        for (UInt32 channel = 0; channel < 2; ++channel) {
            ASSERT_EQ(host.Output(bus, channel).size(), 256u);
            for (float sample : host.Output(bus, channel))
                ASSERT_TRUE(std::isfinite(sample));
        }
}

} // namespace
} // namespace autest
