// Configuration requests of a client through the real kernel driver on the
// rig: a configuration the bus refuses leaves a device that was not
// configured unconfigured, and the same request is taken once the bus can
// serve it.
#include "drivers/client/discovery/DriverConnection.h"
#include "sim/rig/FullStackRig.h"

#include "platform/iokit/user/IOKitLib.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

constexpr uint32_t kNoBandwidth = 0xE00002EC;

TEST(ConfigurationOnRig, AConfigurationWithoutBandwidthLeavesTheDeviceUnconfiguredAndIsTakenLater)
{
    struct Case {
        const char* name;
        uint32_t request;
    } cases[] = {
        {"new configuration", Req_PrepareNewConfigRegular},
        {"configure device", Req_ConfigureDevice},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        sim::rig::FullStackRig rig;
        io_service_t service = sim::rig::CopyFirstDriverService();
        ASSERT_NE(service, 0u);
        auto link = std::make_unique<DriverConnection>(service);
        EXPECT_EQ(IOObjectRelease(service), KERN_SUCCESS);
        ASSERT_TRUE(link->ioIsOpen());
        DriverSM& sm = *link->m_pDriverSM;
        ASSERT_EQ(sm.bIsConfigured.load(), 0u);
        const JvChannelSettings settings = sm.mChannelSettings;
        const auto ask = [&] {
            link->mDispatch.body.settings = settings;
            (void)link->callDriver(k.request); // what the driver made of it is read through `status`
        };
        const auto status = [&] {
            EXPECT_TRUE(link->callDriver(Req_getConfigStatus));
            return link->mDispatch.body.words[0];
        };

        // The bus has no room for the isochronous pipes.
        const uint32_t room = rig.Bus().BandwidthAvailable();
        rig.Bus().SetBandwidthAvailable(0);
        ask();
        EXPECT_EQ(status(), kNoBandwidth);
        EXPECT_EQ(sm.bIsConfigured.load(), 0u);

        // With the room back the same request configures the device.
        rig.Bus().SetBandwidthAvailable(room);
        ask();
        EXPECT_EQ(status(), 0u);
        EXPECT_EQ(sm.bIsConfigured.load(), 1u);
        link.reset();
        rig.Run(10);
    }
}

} // namespace
