// Audio-class controls and device settings through the user clients of the
// real kernel driver on the rig: the saved-copy protocol of the user side
// reaches the feature and selector units of a profile device, the monitor
// requests reach a monitor-matrix device, and the synthesizer shows no
// controls.
#include "drivers/client/discovery/DriverConnection.h"
#include "drivers/common/DeviceIdentities.h"
#include "sim/profile/DeviceProfile.h"
#include "sim/rig/FullStackRig.h"

#include "platform/iokit/user/IOKitLib.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

namespace {

// One device on the rig without the synthesizer, opened and configured
// through the device library's driver connection.
struct ProfileOnRig {
    sim::rig::FullStackRig rig{sim::rig::RigOptions{.plugSynthesizer = false}};
    std::shared_ptr<sim::ProfileDevice> device;
    platform::usb::DeviceId id = 0;
    std::unique_ptr<DriverConnection> connection;

    bool Open(const std::string& profile, uint16_t vendor, uint16_t product)
    {
        device = sim::ProfileDevice::Load(profile);
        if (!device || (id = rig.Plug(device, vendor, product, 2)) == 0)
            return false;
        io_service_t service = sim::rig::CopyFirstDriverService();
        if (!service)
            return false;
        connection = std::make_unique<DriverConnection>(service);
        EXPECT_EQ(IOObjectRelease(service), KERN_SUCCESS);
        if (!connection->ioIsOpen() || !connection->m_pDriverSM)
            return false;
        connection->mDispatch.body.settings = connection->m_pDriverSM->mChannelSettings;
        return connection->callDriver(Req_ConfigureDevice);
    }
    XsDeviceControls& Current() { return connection->m_pDriverSM->mControls; }
    // The user side's change: save the current block, write the wish, ask.
    template <class Change> bool Ask(uint32_t request, uint32_t word, Change change)
    {
        DriverSM& sm = *connection->m_pDriverSM;
        std::memcpy(&sm.mSavedControls, &sm.mControls, sizeof sm.mControls);
        change(sm.mControls);
        connection->mDispatch.body.words[0] = word;
        return connection->callDriver(request);
    }
};

TEST(DeviceControlsOnRig, TheSavedCopyProtocolReachesTheUnits)
{
    ProfileOnRig r;
    ASSERT_TRUE(r.Open(sim::StereoDeviceProfile(kLayoutMakerVendorID, 0x0B04,
                                     "feature unit=0x0200 channels=2 min=-8192 max=0 volume=-1024\n"
                                     "feature unit=0x0800 channels=2 min=-4096 max=0 volume=-512\n"
                                     "feature unit=0x0A00 channels=0 min=-2048 max=0 volume=-256\n"
                                     "feature unit=0x0B00 channels=0 min=-2048 max=0 volume=-128\n"
                                     "selector unit=0x0C00 value=1\n"),
                       kLayoutMakerVendorID, 0x0B04));
    ASSERT_EQ(r.Current().cOut.iCount, 1u);
    EXPECT_EQ(r.Current().cOut.cEndpoints[0].cVolume[0].cur, -1024);

    ASSERT_TRUE(r.Ask(Req_UpdateVolumeStatus, 0, [](XsDeviceControls& c) {
        c.cOut.cEndpoints[0].cVolume[0].cur = -3000;
    }));
    EXPECT_EQ(r.device->Volume(0x0200, 1), -3000);
    EXPECT_EQ(r.Current().cOut.cEndpoints[0].cVolume[0].cur, -3000);
    EXPECT_EQ(std::memcmp(&r.Current(), &r.connection->m_pDriverSM->mSavedControls, sizeof r.Current()), 0);

    // Notify only: the device is not asked, the wish stays in the block.
    ASSERT_TRUE(r.Ask(Req_UpdateVolumeStatus, 1, [](XsDeviceControls& c) {
        c.cOut.cEndpoints[0].cVolume[1].cur = -4000;
    }));
    EXPECT_EQ(r.device->Volume(0x0200, 2), -1024);

    ASSERT_TRUE(r.Ask(Req_UpdateMuteStatus, 0, [](XsDeviceControls& c) { c.cOut.cEndpoints[0].iMute = 1; }));
    EXPECT_EQ(r.device->Mute(0x0200, 0), 1);
    ASSERT_TRUE(r.Ask(Req_UpdateDataSourceSelector, 0, [](XsDeviceControls& c) { c.cIn.iSelector = 0x04; }));
    EXPECT_EQ(r.device->Selector(0x0C00), 3);
    EXPECT_EQ(r.Current().cIn.iSelector, 0x04);
}

// A level, mute or selector the device refuses: the client's request
// answers an error, and the block the clients read keeps what the device
// has (and its saved copy with it).
TEST(DeviceControlsOnRig, ARefusedLevelOrMuteAnswersAnErrorAndKeepsTheDevicesValue)
{
    ProfileOnRig r;
    ASSERT_TRUE(r.Open(sim::StereoDeviceProfile(kLayoutMakerVendorID, 0x0B04,
                                     "feature unit=0x0200 channels=2 min=-8192 max=0 volume=-1024 mute=0\n"
                                     "feature unit=0x0800 channels=2 min=-4096 max=0 volume=-512\n"
                                     "feature unit=0x0A00 channels=0 min=-2048 max=0 volume=-256\n"
                                     "feature unit=0x0B00 channels=0 min=-2048 max=0 volume=-128\n"
                                     "selector unit=0x0C00 value=2\n"),
                       kLayoutMakerVendorID, 0x0B04));
    const XsDeviceControls before = r.Current();
    struct Case {
        const char* name;
        uint32_t request;
        void (*change)(XsDeviceControls&);
        uint32_t refused; // the requests the device refuses first
    } cases[] = {
        {"level", Req_UpdateVolumeStatus, [](XsDeviceControls& c) { c.cOut.cEndpoints[0].cVolume[0].cur = -3000; }, 4},
        {"mute", Req_UpdateMuteStatus, [](XsDeviceControls& c) { c.cOut.cEndpoints[0].iMute = 1; }, 4},
        {"selector", Req_UpdateDataSourceSelector, [](XsDeviceControls& c) { c.cIn.iSelector = 0x04; }, 1},
    };
    // The input group's selector and its chosen input's two level requests
    // come before the output's mute and levels.
    for (const Case& k : cases) {
        r.rig.InjectFault(r.id, 0, platform::usb::Fault::FailThenSucceed(k.refused));
        EXPECT_FALSE(r.Ask(k.request, 0, k.change)) << k.name;
        EXPECT_EQ(std::memcmp(&r.Current(), &before, sizeof before), 0) << k.name;
        EXPECT_EQ(std::memcmp(&r.connection->m_pDriverSM->mSavedControls, &before, sizeof before), 0) << k.name;
    }
    EXPECT_EQ(r.device->Volume(0x0200, 1), -1024);
    EXPECT_EQ(r.device->Mute(0x0200, 0), 0);
    EXPECT_EQ(r.device->Selector(0x0C00), 2);

    // Taken once the device takes them.
    for (const Case& k : cases)
        EXPECT_TRUE(r.Ask(k.request, 0, k.change)) << k.name;
    EXPECT_EQ(r.Current().cOut.cEndpoints[0].cVolume[0].cur, -3000);
    EXPECT_EQ(r.device->Volume(0x0200, 1), -3000);
    EXPECT_EQ(r.device->Mute(0x0200, 0), 1);
    EXPECT_EQ(r.device->Selector(0x0C00), 3);
}

// A level outside the channel's range through the user client: the block
// the clients read shows the level the unit holds (clamped to its range).
TEST(DeviceControlsOnRig, ALevelOutsideTheRangeShowsTheLevelTheDeviceHolds)
{
    ProfileOnRig r;
    ASSERT_TRUE(r.Open(sim::StereoDeviceProfile(kLayoutMakerVendorID, 0x0B04,
                                     "feature unit=0x0200 channels=2 min=-8192 max=0 volume=-1024\n"
                                     "feature unit=0x0800 channels=2 min=-4096 max=256 volume=-512\n"
                                     "feature unit=0x0A00 channels=0 min=-2048 max=0 volume=-256\n"
                                     "feature unit=0x0B00 channels=0 min=-2048 max=0 volume=-128\n"
                                     "selector unit=0x0C00 value=2\n"),
                       kLayoutMakerVendorID, 0x0B04));
    struct Case {
        int16_t asked, held;
    } cases[] = {{-9000, -8192}, {1200, 0}, {-4000, -4000}};
    for (const Case& k : cases) {
        EXPECT_TRUE(r.Ask(Req_UpdateVolumeStatus, 0, [&k](XsDeviceControls& c) {
            c.cOut.cEndpoints[0].cVolume[1].cur = k.asked;
        })) << k.asked;
        EXPECT_EQ(r.device->Volume(0x0200, 2), k.held) << k.asked;
        EXPECT_EQ(r.Current().cOut.cEndpoints[0].cVolume[1].cur, k.held) << k.asked;
    }
}

TEST(DeviceControlsOnRig, MonitorRequestsOnTheMonitorMatrixDevice)
{
    ProfileOnRig r;
    ASSERT_TRUE(r.Open(sim::StereoDeviceProfile(kMonitorMatrixMakerVendorID, kMonitorMatrixProductID,
                                     "request type=0xC1 request=0x81 index=0x30 reply=0x05\n"
                                     "request type=0x41 request=0x01 reply=ok\n"),
                       kMonitorMatrixMakerVendorID, kMonitorMatrixProductID));
    ASSERT_TRUE(r.connection->callDriver(Req_GetCanMonitor));
    EXPECT_EQ(r.connection->mDispatch.body.words[0], 1u);
    ASSERT_TRUE(r.connection->callDriver(Req_GetMonitorValue));
    EXPECT_EQ(r.connection->mDispatch.body.words[0], 12u); // high nibble 0
    r.device->ClearRequests();
    r.connection->mDispatch.body.words[0] = 34;
    ASSERT_TRUE(r.connection->callDriver(Req_UpdateMonitorStatus));
    bool written = false;
    for (const auto& q : r.device->Requests())
        if (q.setup.bmRequestType == 0x41 && q.setup.wIndex == 0x20)
            written = q.data == std::vector<uint8_t>{0x85};
    EXPECT_TRUE(written);
    ASSERT_TRUE(r.connection->callDriver(Req_GetMonitorValue));
    EXPECT_EQ(r.connection->mDispatch.body.words[0], 34u);
}

// A monitor value or a routing the device refuses: the client's request
// answers an error and the block keeps the value in force; the same
// request is taken once the device takes it.
TEST(DeviceControlsOnRig, ARefusedMonitorOrRoutingAnswersAnErrorAndKeepsTheValueInForce)
{
    struct Case {
        const char* name;
        uint16_t vendor, product;
        const char* units;
        uint32_t request, word;
        void (*change)(XsDeviceControls&);
        uint32_t refused; // the requests the device refuses first
        uint8_t monitor, selector; // in force before, and once taken
        uint8_t monitorTaken, selectorTaken;
    } cases[] = {
        {"matrix monitor", kMonitorMatrixMakerVendorID, kMonitorMatrixProductID,
         "request type=0xC1 request=0x81 index=0x30 reply=0x05\nrequest type=0x41 request=0x01 reply=ok\n",
         Req_UpdateMonitorStatus, 34, [](XsDeviceControls&) {}, 2, 12, 0, 34, 0},
        {"Selvorn monitor", kMorvexVendorID, kSelvornProductID,
         "request type=0xC1 request=0x81 index=1 reply=0x00\nrequest type=0x41 request=0x01 reply=ok\n",
         Req_UpdateMonitorStatus, 1, [](XsDeviceControls&) {}, 1, 0, 1, 1, 1},
        {"Selvorn routing", kMorvexVendorID, kSelvornProductID,
         "request type=0xC1 request=0x81 index=1 reply=0x00\nrequest type=0x41 request=0x01 reply=ok\n",
         Req_UpdateDataSourceSelector, 0, [](XsDeviceControls& c) { c.cOut.iSelector = 0x02; }, 1, 0, 1, 0, 2},
    };
    for (const Case& k : cases) {
        ProfileOnRig r;
        ASSERT_TRUE(r.Open(sim::StereoDeviceProfile(k.vendor, k.product, k.units), k.vendor, k.product)) << k.name;
        const XsDeviceControls before = r.Current();
        ASSERT_EQ(before.iMonitor, k.monitor) << k.name;
        ASSERT_EQ(before.cOut.iSelector, k.selector) << k.name;
        r.rig.InjectFault(r.id, 0, platform::usb::Fault::FailThenSucceed(k.refused));
        EXPECT_FALSE(r.Ask(k.request, k.word, k.change)) << k.name;
        EXPECT_EQ(std::memcmp(&r.Current(), &before, sizeof before), 0) << k.name;
        ASSERT_TRUE(r.connection->callDriver(Req_GetMonitorValue)) << k.name;
        EXPECT_EQ(r.connection->mDispatch.body.words[0], k.monitor) << k.name;

        EXPECT_TRUE(r.Ask(k.request, k.word, k.change)) << k.name;
        EXPECT_EQ(r.Current().iMonitor, k.monitorTaken) << k.name;
        EXPECT_EQ(r.Current().cOut.iSelector, k.selectorTaken) << k.name;
    }
}

TEST(DeviceControlsOnRig, TheSynthesizerShowsNoControls)
{
    sim::rig::FullStackRig rig;
    io_service_t service = sim::rig::CopyFirstDriverService();
    ASSERT_NE(service, 0u);
    DriverConnection library(service);
    EXPECT_EQ(IOObjectRelease(service), KERN_SUCCESS);
    ASSERT_TRUE(library.ioIsOpen());
    library.mDispatch.body.settings = library.m_pDriverSM->mChannelSettings;
    ASSERT_TRUE(library.callDriver(Req_ConfigureDevice));
    const XsDeviceControls& c = library.m_pDriverSM->mControls;
    EXPECT_EQ(c.cOut.iCount, 0u);
    EXPECT_EQ(c.cIn.iCount, 0u);
    EXPECT_EQ(c.cMonitor.iCount, 0u);
    EXPECT_EQ(c.bCanMonitor, 0u);
    EXPECT_EQ(c.cSync.iCount, 0u);
}

} // namespace
