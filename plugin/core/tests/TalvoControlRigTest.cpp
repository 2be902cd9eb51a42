// The installed "Talvo Control.bundle" on the full-stack rig: the test host
// loads it as a host does, the plug-in claims the synthesizer in the device
// registry, opens its device link over the real kernel driver and processes
// on the host's audio thread while the main thread pumps the run loop.
#include "device/registry/TalvoDeviceManager.h"
#include "framework/ipc/SharedMemory.h"
#include "platform/system/testing/TempRoot.h"
#include "platform/vst2/testing/VstTestHost.h"
#include "plugin/core/testing/InstalledBundle.h"
#include "plugin/remote/RemoteDevice.h"
#include "plugin/shell/VSTPlugIn.h"
#include "sim/rig/FullStackRig.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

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

} // namespace
