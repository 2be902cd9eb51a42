// The device layer's two builds in one program: the registry over the device
// client library and the registry over the installer's client link side by
// side, and the single owner holds between them.
#include "device/registry/TalvoDeviceManager.h"
#include "device/registry/tests/InstallerRegistry.h"
#include "platform/system/HostClock.h"
#include "platform/system/testing/TempRoot.h"

#include <gtest/gtest.h>

#include <type_traits>

namespace {

static_assert(!std::is_same_v<TalvoClient, installer::TalvoClient>);
static_assert(!std::is_same_v<TC_DeviceInfo, installer::TC_DeviceInfo>);
static_assert(std::is_base_of_v<TalvoClient, TalvoDeviceManager>);

TEST(BothClients, OneProgramHoldsBothRegistriesAndOnlyTheFirstOwns)
{
    platform::test::TempRoot root;
    platform::clock::ScopedVirtual clock{platform::clock::kNsPerSec, true};
    {
        TalvoDeviceManager application;
        bothclients::InstallerRegistry installerPane;
        ASSERT_TRUE(application.Initialize("Talvo Control Center", "2.1.0"));
        EXPECT_TRUE(application.IsMaster());
        EXPECT_TRUE(application.CopyDeviceList().empty()); // no synthesizer connected
        EXPECT_FALSE(installerPane.Initialize("Talvo Installer", "2.1.0"));
        EXPECT_FALSE(installerPane.IsMaster());
    }
    // The library's registry gave its claim up; the installer's may own now.
    bothclients::InstallerRegistry installerPane;
    EXPECT_TRUE(installerPane.Initialize("Talvo Installer", "2.1.0"));
}

} // namespace
