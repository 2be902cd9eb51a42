// The kernel driver as it ships: its built TalvoUSBDriver.kext installed
// below the root, loaded by the IOKit stand-in from the bundle, matched on
// the synthesizer from the bundle's personalities, and streaming the
// synthesizer's audio to a user-side client of its rings. Its own program:
// the loaded driver's classes replace the linked copy's by name for the
// process's life.
#include "cmake/BuildPaths.h"
#include "sim/rig/FullStackRig.h"
#include "sim/rig/RingClient.h"

#include "drivers/common/records/DriverProtocol.h"
#include "platform/iokit/kernel/OSObject.h"
#include "platform/system/testing/TempRoot.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <filesystem>
#include <string>
#include <vector>

namespace {

using sim::rig::FullStackRig;
using sim::rig::RigOptions;
using sim::rig::RingClient;
using sim::rig::ServiceMode;

constexpr char kInstalled[] = "/System/Library/Extensions/TalvoUSBDriver.kext";

TEST(KernelExtensionRigTest, TheLoadedDriverMatchesTheSynthesizerAndStreamsItsAudio)
{
    platform::test::TempRoot root;
    std::filesystem::create_directories(root.Host("/System/Library/Extensions"));
    std::filesystem::copy(TALVO_KEXT_BUNDLE_DIR, root.Host(kInstalled), std::filesystem::copy_options::recursive);

    RigOptions options;
    options.mode = ServiceMode::Threads;
    options.plugSynthesizer = false;
    options.driverBundle = kInstalled;
    FullStackRig rig(options);
    rig.Synth().ToHost().Source().SetSine(440.0, 0.5);
    ASSERT_NE(rig.PlugSynthesizer(1), 0u);
    ASSERT_TRUE(rig.RunUntil([&] { return rig.DriverStarted(rig.SynthId()); }, 5000));

    // The driver's class, which the matching made the service of, is the
    // one the bundle's executable registered.
    Dl_info info{};
    ASSERT_NE(dladdr(OSMetaClass::getMetaClassWithName(kDriverServiceClass), &info), 0);
    EXPECT_EQ(std::filesystem::path(info.dli_fname),
              std::filesystem::path(root.Host(kInstalled)) / "Contents/MacOS/TalvoUSBDriver");

    RingClient client;
    ASSERT_TRUE(client.Open());
    const unsigned channels = client.Settings().iInChannels;
    ASSERT_GT(channels, 0u);
    // The synthesizer's sine reaches the reader: 2000 sounding frames.
    std::vector<int32_t> input;
    size_t sounding = 0;
    EXPECT_TRUE(rig.RunUntil(
        [&] {
            const size_t from = input.size();
            client.Read(input);
            for (size_t i = from; i + channels <= input.size(); i += channels)
                sounding += input[i] != 0 ? 1 : 0;
            return sounding >= 2000;
        },
        5000));
}

} // namespace
