// Audio-class controls and device settings through the user clients of the
// real kernel driver on the rig: the saved-copy protocol of the user side
// reaches the feature and selector units of a profile device, the monitor
// requests reach a monitor-matrix device, and the synthesizer shows no
// controls.
#include "drivers/client/discovery/DriverConnection.h"
#include "drivers/common/DeviceIdentities.h"
#include "sim/profile/DeviceProfile.h"
#include "sim/rig/FullStackRig.h"
#include "sim/rig/RingClient.h"
#include "sim/rig/tests/ControlLayoutProfiles.h"

#include "platform/iokit/user/IOKitLib.h"

#include <gtest/gtest.h>

#include <cstdio>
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
    // One driver request with a word; true when the driver answered success.
    bool Call(uint32_t request, uint32_t word)
    {
        connection->mDispatch.body.words[0] = word;
        return connection->callDriver(request);
    }
    // The reply word of a request that reads one.
    uint32_t Read(uint32_t request)
    {
        EXPECT_TRUE(connection->callDriver(request)) << request;
        return connection->mDispatch.body.words[0];
    }
    // The vendor OUT requests to the interface: (wIndex, byte).
    std::vector<std::pair<uint16_t, uint8_t>> VendorWrites() const
    {
        std::vector<std::pair<uint16_t, uint8_t>> out;
        for (const auto& q : device->Requests())
            if (q.setup.bmRequestType == 0x41 && !q.data.empty())
                out.emplace_back(q.setup.wIndex, q.data[0]);
        return out;
    }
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

const char* const kSelvornUnits = "request type=0xC1 request=0x81 index=1 reply=0x00\n"
                                  "request type=0x41 request=0x01 reply=ok\n";

// The Selvorn device's routing request (the device library's
// setSelvornRouting): the asked routing is sent and read back, a routing the
// device has not (2) or a refused write answers an error and keeps the
// routing in force, and another device has no routing to take.
TEST(DeviceControlsOnRig, TheSelvornRoutingIsSentAndReadBackOrRefused)
{
    { // the Selvorn device
        ProfileOnRig r;
        ASSERT_TRUE(r.Open(sim::StereoDeviceProfile(kMorvexVendorID, kSelvornProductID, kSelvornUnits), kMorvexVendorID,
                           kSelvornProductID));
        struct Case {
            uint32_t routing;
            uint32_t refused; // the requests the device refuses first
            bool taken;
            std::vector<std::pair<uint16_t, uint8_t>> written;
            uint32_t held; // the routing read back
        } cases[] = {
            {1, 0, true, {{4, 1}}, 1}, {1, 0, true, {}, 1},        {0, 1, false, {}, 1},
            {0, 0, true, {{2, 0}}, 0}, {2, 0, false, {}, 0},       {0x101, 0, false, {}, 0},
            {1, 0, true, {{4, 1}}, 1},
        };
        for (const Case& k : cases) {
            SCOPED_TRACE(testing::Message() << "routing " << k.routing << " refused " << k.refused);
            r.device->ClearRequests();
            if (k.refused)
                r.rig.InjectFault(r.id, 0, platform::usb::Fault::FailThenSucceed(k.refused));
            EXPECT_EQ(r.Call(Req_UpdateSelvornRouting, k.routing), k.taken);
            r.rig.ClearFaults(r.id);
            EXPECT_EQ(r.VendorWrites(), k.written);
            EXPECT_EQ(r.Read(Req_GetSelvornRouting), k.held);
            EXPECT_EQ(r.Current().iSelvornRouting, k.held);
            EXPECT_EQ(r.Current().cOut.iSelector, k.held ? 0x02 : 0x01); // the output the routing follows
        }
    }
    // Another device has no routing to take.
    ProfileOnRig other;
    ASSERT_TRUE(other.Open(sim::StereoDeviceProfile(kMonitorMatrixMakerVendorID, kMonitorMatrixProductID),
                           kMonitorMatrixMakerVendorID, kMonitorMatrixProductID));
    EXPECT_FALSE(other.Call(Req_UpdateSelvornRouting, 1));
    EXPECT_TRUE(other.Call(Req_UpdateSelvornRouting, 0)); // the routing in force
    EXPECT_EQ(other.Read(Req_GetSelvornRouting), 0u);
}

// What the configuration read (the level ranges, the monitor's presence and
// its layout word, the word kept beside a level) is the driver's: a client's
// block that carries other values changes none of it, in the block every
// client reads, in the driver's answers, in the next level's clamp and in
// the next configuration.
TEST(DeviceControlsOnRig, AClientsBlockCannotChangeWhatTheConfigurationRead)
{
    ProfileOnRig r;
    ASSERT_TRUE(r.Open(sim::StereoDeviceProfile(kLayoutMakerVendorID, 0x0B04, controlprofiles::kL4Units),
                       kLayoutMakerVendorID, 0x0B04));
    const XsDeviceControls read = r.Current();
    ASSERT_TRUE(r.Ask(Req_UpdateVolumeStatus, 0, [](XsDeviceControls& c) {
        XsEndpoint& out = c.cOut.cEndpoints[0];
        out.cVolume[0] = {-32768, -1000, 32767};
        out.cVolume[1].min = -32768;
        out.cVolume[1].max = 32767;
        out.uClientValue = 9;
        c.bCanMonitor = 1;
        c.uMonitorAux = 7;
        c.iSelvornRouting = 1;
    }));
    EXPECT_EQ(r.device->Volume(0x0200, 1), -1000);
    // A second client reads the driver's block.
    io_service_t service = sim::rig::CopyFirstDriverService();
    ASSERT_NE(service, 0u);
    DriverConnection second(service);
    EXPECT_EQ(IOObjectRelease(service), KERN_SUCCESS);
    ASSERT_TRUE(second.ioIsOpen());
    for (const XsDeviceControls* block : {&second.m_pDriverSM->mControls, &second.m_pDriverSM->mSavedControls}) {
        const XsEndpoint& out = block->cOut.cEndpoints[0];
        EXPECT_EQ(out.cVolume[0].cur, -1000);
        for (int i = 0; i < 2; ++i) {
            EXPECT_EQ(out.cVolume[i].min, -8192) << i;
            EXPECT_EQ(out.cVolume[i].max, 0) << i;
        }
        EXPECT_EQ(out.uClientValue, read.cOut.cEndpoints[0].uClientValue);
        EXPECT_EQ(block->bCanMonitor, 0u);
        EXPECT_EQ(block->uMonitorAux, read.uMonitorAux);
        EXPECT_EQ(block->iSelvornRouting, 0u);
    }
    EXPECT_EQ(r.Read(Req_GetCanMonitor), 0u);

    // The next level outside the range is clamped to the range read.
    ASSERT_TRUE(r.Ask(Req_UpdateVolumeStatus, 0, [](XsDeviceControls& c) { c.cOut.cEndpoints[0].cVolume[0].cur = 500; }));
    EXPECT_EQ(r.device->Volume(0x0200, 1), 0);
    EXPECT_EQ(r.Current().cOut.cEndpoints[0].cVolume[0].cur, 0);

    // The stored settings carry the level, not the client's range.
    JvChannelSettings settings = r.connection->m_pDriverSM->mChannelSettings;
    settings.iFrequency = settings.iFrequency == 48000 ? 44100 : 48000;
    r.connection->mDispatch.body.settings = settings;
    ASSERT_TRUE(r.connection->callDriver(Req_PrepareNewConfigAnonymous));
    const XsEndpoint& out = r.Current().cOut.cEndpoints[0];
    EXPECT_EQ(out.cVolume[0].cur, 0);
    EXPECT_EQ(out.cVolume[0].min, -8192);
    EXPECT_EQ(out.cVolume[0].max, 0);
    EXPECT_EQ(r.Current().bCanMonitor, 0u);
}

// A monitor value the monitor-matrix device has not (its set: 0 off, 1, 12,
// 34) is refused with an error before anything is sent; the value in force
// stays and is read back.
TEST(DeviceControlsOnRig, AMonitorValueTheMatrixHasNotIsRefused)
{
    ProfileOnRig r;
    ASSERT_TRUE(r.Open(sim::StereoDeviceProfile(kMonitorMatrixMakerVendorID, kMonitorMatrixProductID,
                                                "request type=0xC1 request=0x81 index=0x30 reply=0x05\n"
                                                "request type=0x41 request=0x01 reply=ok\n"),
                       kMonitorMatrixMakerVendorID, kMonitorMatrixProductID));
    struct Case {
        uint32_t asked;
        bool taken;
        uint32_t held;
    } cases[] = {{99, false, 12}, {5, false, 12}, {34 + 256, false, 12}, {34, true, 34},
                 {2, false, 34},  {0, true, 0},   {1, true, 1}};
    for (const Case& k : cases) {
        r.device->ClearRequests();
        EXPECT_EQ(r.Call(Req_UpdateMonitorStatus, k.asked), k.taken) << k.asked;
        EXPECT_EQ(r.VendorWrites().empty(), !k.taken) << k.asked;
        EXPECT_EQ(r.Read(Req_GetMonitorValue), k.held) << k.asked;
        EXPECT_EQ(r.Current().iMonitor, k.held) << k.asked;
    }
}

// The device whose output is chosen by interface (L3): a second client
// streams while the first chooses. An interface that is missing or has no
// alternate for the stream's resolution is refused before anything stops;
// one that has it takes the output, and the input goes on. After each
// choice the stream runs both ways (the output on the interface in force).
TEST(DeviceControlsOnRig, AnOutputInterfaceChoiceKeepsTheStreamRunningBothWays)
{
    ProfileOnRig r;
    ASSERT_TRUE(r.Open(sim::StereoDeviceProfile(kLayoutMakerVendorID, 0x0B03, controlprofiles::kL3Interfaces),
                       kLayoutMakerVendorID, 0x0B03));
    sim::rig::RingClient stream;
    ASSERT_TRUE(stream.Open());
    // Both ways: the input ring moves on, and the device receives output on
    // the endpoint of the interface in force.
    auto serve = [&](int ms) {
        for (int i = 0; i < ms; ++i) {
            stream.Write(sim::rig::RingClient::kWriteLead, sim::rig::RingClient::PatternValue);
            r.rig.Run(1);
        }
    };
    // 150 ms carry 6615 frames at 44.1 kHz; a stream that starts again takes
    // some of them to reach the client.
    auto runsBothWays = [&](uint8_t output) -> testing::AssertionResult {
        const uint64_t in = stream.Input()->getFramePos();
        const uint64_t out = r.device->Stream(output)->Sink().Frames();
        serve(150);
        const uint64_t inNow = stream.Input()->getFramePos(), outNow = r.device->Stream(output)->Sink().Frames();
        return inNow >= in + 2000 && outNow >= out + 2000 ? testing::AssertionSuccess()
                                                          : testing::AssertionFailure()
                                                                << "input " << in << " to " << inNow << ", output "
                                                                << out << " to " << outNow;
    };
    serve(300); // the stream's start
    ASSERT_TRUE(runsBothWays(0x01));
    struct Case {
        uint8_t interface;
        bool taken;
        uint8_t output; // the endpoint in force after the choice
    } cases[] = {{3, false, 0x01}, {7, false, 0x01}, {5, true, 0x05}, {3, false, 0x05}};
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << "interface " << int(k.interface));
        const uint8_t before = r.Current().cOut.iSelector;
        EXPECT_EQ(r.Ask(Req_UpdateDataSourceSelector, 0, [&](XsDeviceControls& c) { c.cOut.iSelector = k.interface; }),
                  k.taken);
        EXPECT_EQ(r.Current().cOut.iSelector, k.taken ? k.interface : before);
        EXPECT_TRUE(runsBothWays(k.output));
    }
}

// The device whose output is chosen by interface (L3) keeps the user's
// stored controls through a reconfiguration whatever interface was chosen
// (the selector holds an interface number, not an endpoint's bit): the
// stored levels and mutes reach the device again, the block shows the
// interface the output runs on, and choosing the stored interface again
// moves the output there.
TEST(DeviceControlsOnRig, AStoredOutputInterfaceKeepsTheStoredLevelsThroughAReconfiguration)
{
    // An audio-streaming interface with one 24-bit stereo alternate on endpoint `address`.
    auto streaming = [](int number, int alternate, int address, const char* sync, int size) {
        char text[320];
        std::snprintf(text, sizeof text,
                      "interface number=%d class=1 subclass=2\n"
                      "interface number=%d alternate=%d class=1 subclass=2\n"
                      "format channels=2 bits=24 rates=44100,48000\n"
                      "endpoint address=0x%02X type=iso sync=%s size=%d interval=1\n",
                      number, number, alternate, address, sync, size);
        return std::string(text);
    };
    const std::string profile =
        "device vendor=0x7E59 product=0x0B03 release=0x0100 speed=full manufacturer=\"Maker\" name=\"Quad\"\n"
        "configuration value=1 power=100\n"
        "interface number=0 class=1 subclass=1\n" +
        streaming(1, 1, 0x01, "adaptive", 288) + streaming(2, 2, 0x02, "adaptive", 288) +
        streaming(3, 2, 0x03, "adaptive", 288) + streaming(4, 1, 0x84, "async", 300) +
        streaming(5, 2, 0x05, "adaptive", 288) +
        "feature unit=0x0C00 channels=2 min=-8192 max=0 volume=-1024 mute=0\n"
        "feature unit=0x0B00 channels=2 min=-6144 max=256 volume=-512 mute=1\n";
    for (const uint8_t chosen : {uint8_t(2), uint8_t(3), uint8_t(5)}) {
        SCOPED_TRACE(testing::Message() << "interface " << int(chosen));
        ProfileOnRig r;
        ASSERT_TRUE(r.Open(profile, kLayoutMakerVendorID, 0x0B03));
        ASSERT_EQ(r.Current().cOut.iSelector, 1u);
        ASSERT_TRUE(r.Ask(Req_UpdateDataSourceSelector, 0, [&](XsDeviceControls& c) { c.cOut.iSelector = chosen; }));
        ASSERT_EQ(r.Current().cOut.iSelector, chosen);
        ASSERT_TRUE(r.Ask(Req_UpdateVolumeStatus, 0, [](XsDeviceControls& c) {
            c.cOut.cEndpoints[0].cVolume[0].cur = -3000;
            c.cOut.cEndpoints[1].iMute = 0;
        }));

        // A new rate: a configuration, which opens the first output interface.
        r.device->ClearRequests();
        JvChannelSettings settings = r.connection->m_pDriverSM->mChannelSettings;
        settings.iFrequency = settings.iFrequency == 48000 ? 44100 : 48000;
        r.connection->mDispatch.body.settings = settings;
        ASSERT_TRUE(r.connection->callDriver(Req_PrepareNewConfigAnonymous));
        bool levelSent = false;
        for (const auto& q : r.device->Requests())
            levelSent |= q.setup.bmRequestType == 0x21 && q.setup.bRequest == 0x01 && q.setup.wIndex == 0x0C00 &&
                         q.setup.wValue == 0x0201 && q.data.size() == 2 && int16_t(q.data[0] | q.data[1] << 8) == -3000;
        EXPECT_TRUE(levelSent);
        EXPECT_EQ(r.Current().cOut.cEndpoints[0].cVolume[0].cur, -3000);
        EXPECT_EQ(r.Current().cOut.cEndpoints[1].iMute, 0u);
        EXPECT_EQ(r.Current().cOut.iSelector, 1u);

        // Choosing the stored interface again moves the output there.
        sim::rig::RingClient stream;
        ASSERT_TRUE(stream.Open());
        for (int i = 0; i < 300; ++i) {
            stream.Write(sim::rig::RingClient::kWriteLead, sim::rig::RingClient::PatternValue);
            r.rig.Run(1);
        }
        ASSERT_TRUE(r.Ask(Req_UpdateDataSourceSelector, 0, [&](XsDeviceControls& c) { c.cOut.iSelector = chosen; }));
        EXPECT_EQ(r.Current().cOut.iSelector, chosen);
        const uint64_t before = r.device->Stream(chosen)->Sink().Frames();
        for (int i = 0; i < 150; ++i) {
            stream.Write(sim::rig::RingClient::kWriteLead, sim::rig::RingClient::PatternValue);
            r.rig.Run(1);
        }
        EXPECT_GE(r.device->Stream(chosen)->Sink().Frames(), before + 2000);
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
