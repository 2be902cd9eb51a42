// The installer pane's USB client against the simulated synthesizer on the
// simulated bus, through the IOKit stand-in's user side.
#include "platform/usb/IOUSBDevice.h"

#include "installer/usbclient/TalvoClient.h"
#include "installer/usbclient/testing/SimulatedUsb.h"
#include "sim/talvo/Synthesizer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <random>
#include <string>

using namespace platform;
using namespace platform::usb;
using namespace installer;

namespace {

// Answers vendor IN request 0x21 with four bytes and takes OUT request 0x22;
// every other vendor request stalls.
class TestVendorRequests : public sim::VendorRequestHandler {
public:
    std::vector<uint8_t> received;
    sim::ControlReply OnVendorRequest(sim::Synthesizer&, const SetupPacket& setup, std::span<uint8_t> data) override
    {
        if (setup.IsIn() && setup.bRequest == 0x21) {
            const uint8_t answer[4] = {1, 2, 3, 27};
            size_t n = std::min(data.size(), sizeof answer);
            std::memcpy(data.data(), answer, n);
            return sim::ControlReply::Ok(uint32_t(n));
        }
        if (!setup.IsIn() && setup.bRequest == 0x22) {
            received.assign(data.begin(), data.end());
            return sim::ControlReply::Ok(uint32_t(data.size()));
        }
        return sim::ControlReply::Stall();
    }
};

class RecordingClient : public TalvoClient {
public:
    std::vector<void*> attached, detached;
    void talvoAttached(void* d) override { attached.push_back(d); }
    void talvoDetached(void* d) override { detached.push_back(d); }
};

class TalvoClientTest : public ::testing::Test, public installer::test::SimulatedUsb {
protected:
    std::shared_ptr<TestVendorRequests> vendor = std::make_shared<TestVendorRequests>();
    std::shared_ptr<sim::Synthesizer> synth = MakeSynth();
    DeviceId id = bus.Plug(synth, bus.RootHub(), 1);
    RecordingClient client;

    std::shared_ptr<sim::Synthesizer> MakeSynth(sim::SynthIdentity identity = {})
    {
        auto s = std::make_shared<sim::Synthesizer>(std::move(identity));
        s->SetVendorHandler(vendor);
        return s;
    }

    void TearDown() override
    {
        client.tc_term();
        EXPECT_EQ(client.tc_getNumDevices(), 0u);
        ExpectNothingLeaked();
    }

    // Runs the client thread's run loop once, as the pane's event loop does.
    void RunLoop() { CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0, false); }

    [[nodiscard]] bool VendorIn(uint8_t* reply)
    {
        return client.tc_request(REQ_IN, REQ_VENDOR, REQ_DEVICE, EReqRequest(0x21), 0, 34, reply, 4);
    }
};

TEST_F(TalvoClientTest, PresentSynthesizerIsListedWithItsIdentity)
{
    ASSERT_TRUE(client.tc_init());
    ASSERT_EQ(client.tc_getNumDevices(), 1u);
    void* device = client.tc_getDeviceID(0);
    ASSERT_NE(device, nullptr);
    EXPECT_EQ(client.attached, std::vector<void*>{device});

    TC_DeviceInfo info{};
    ASSERT_TRUE(client.tc_getDeviceInfo(0, info));
    EXPECT_EQ(info.idVendor, kMorvexVendorID);
    EXPECT_EQ(info.idProduct, kTalvoZNProductID);
    EXPECT_EQ(info.bcdDevice, 0x0100);
    EXPECT_EQ(info.speed, kUSBDeviceSpeedFull);
    EXPECT_EQ(info.maxPacketSize0, 64);
    EXPECT_EQ(info.iManufacturer, 1);
    EXPECT_EQ(info.iProduct, 2);
    EXPECT_EQ(info.iSerialNumber, 3);
    EXPECT_EQ(info.bNumConfigurations, 1);
    EXPECT_EQ(info.uniqueLocationID, Location(id));
    EXPECT_STREQ(info.vendorName, "Morvex");
    EXPECT_STREQ(info.productName, "Talvo ZN");
    // One byte per UTF-16 unit, then zeros.
    for (size_t i = std::strlen("Talvo ZN"); i < sizeof info.productName; ++i)
        ASSERT_EQ(info.productName[i], 0) << i;
    EXPECT_TRUE(log.Contains("TZIO: adding device at 14100000"));
}

TEST_F(TalvoClientTest, OnlySynthesizersAreListed)
{
    DeviceId hub = bus.AddHub(bus.RootHub(), 2);
    sim::SynthIdentity stranger;
    stranger.idVendor = kVarnakVendorID;
    bus.Plug(MakeSynth(stranger), hub, 1);
    DeviceId second = bus.Plug(MakeSynth(sim::SynthIdentity::ForModel(kTalvoModelIdentities[2])), hub, 2);

    ASSERT_TRUE(client.tc_init());
    ASSERT_EQ(client.tc_getNumDevices(), 2u);
    TC_DeviceInfo info{};
    ASSERT_TRUE(client.tc_getDeviceInfo(1, info));
    EXPECT_EQ(info.idProduct, kTalvoZN2ProductID);
    EXPECT_EQ(info.uniqueLocationID, Location(second));
}

TEST_F(TalvoClientTest, LaterArrivalIsListedWhenTheRunLoopRuns)
{
    ASSERT_TRUE(client.tc_init());
    DeviceId later = bus.Plug(MakeSynth(), bus.RootHub(), 3);
    EXPECT_EQ(client.tc_getNumDevices(), 1u);
    const uint64_t before = clock::Now();
    RunLoop();
    ASSERT_EQ(client.tc_getNumDevices(), 2u);
    EXPECT_GE(clock::Now() - before, 100 * clock::kNsPerMs); // arrivals settle first
    TC_DeviceInfo info{};
    ASSERT_TRUE(client.tc_getDeviceInfo(1, info));
    EXPECT_EQ(info.uniqueLocationID, Location(later));
    EXPECT_EQ(client.attached.size(), 2u);
}

TEST_F(TalvoClientTest, ControlRequestsReachTheCurrentDevice)
{
    ASSERT_TRUE(client.tc_init());
    ASSERT_TRUE(client.tc_open(client.tc_getDeviceID(0)));
    EXPECT_TRUE(client.tc_isOpen());
    uint8_t reply[4] = {};
    ASSERT_TRUE(VendorIn(reply));
    EXPECT_EQ(reply[3], 27);
    uint8_t command[1] = {'U'};
    ASSERT_TRUE(client.tc_request(REQ_OUT, REQ_VENDOR, REQ_DEVICE, EReqRequest(0x22), 0, 39, command, 1));
    EXPECT_EQ(vendor->received, std::vector<uint8_t>{'U'});
    client.tc_close();
    EXPECT_FALSE(client.tc_isOpen());
}

TEST_F(TalvoClientTest, StalledRequestFailsWithItsLine)
{
    ASSERT_TRUE(client.tc_init());
    void* device = client.tc_getDeviceID(0);
    ASSERT_TRUE(client.tc_open(device));
    uint8_t reply[16] = {};
    EXPECT_FALSE(client.tc_request(REQ_IN, REQ_VENDOR, REQ_DEVICE, REQ_GETMEM, 0x0001, 0x0022, reply, 16));
    char line[160];
    std::snprintf(line, sizeof line, "Device %p (Talvo ZN): err e000404f on IN VENDOR DEVICE GETMEM 0001 0022",
                  static_cast<void*>(device));
    EXPECT_TRUE(log.Contains(line)) << log.Text();
}

// A kernel driver that took the synthesizer with seize owns it; the client
// still finds it and reaches it on endpoint 0.
TEST_F(TalvoClientTest, SeizedSynthesizerIsStillReached)
{
    IOService* driver = OSTypeAlloc(IOService);
    EXPECT_TRUE(driver->init());
    IOUSBDevice* nub = family.Device(id);
    ASSERT_TRUE(nub->open(driver, kIOServiceSeize));

    ASSERT_TRUE(client.tc_init());
    ASSERT_EQ(client.tc_getNumDevices(), 1u);
    ASSERT_TRUE(client.tc_open(client.tc_getDeviceID(0)));
    uint8_t reply[4] = {};
    EXPECT_TRUE(VendorIn(reply));

    nub->close(driver);
    driver->release();
}

TEST_F(TalvoClientTest, RemovingTheCurrentDeviceClosesIt)
{
    ASSERT_TRUE(client.tc_init());
    void* device = client.tc_getDeviceID(0);
    ASSERT_TRUE(client.tc_open(device));
    ASSERT_TRUE(bus.Unplug(id));
    RunLoop();
    EXPECT_EQ(client.tc_getNumDevices(), 0u);
    EXPECT_EQ(client.detached, std::vector<void*>{device});
    EXPECT_FALSE(client.tc_isOpen());
    EXPECT_TRUE(log.Contains("TZIO: device at 14100000 removed"));

    bus.SetCapture(true);
    uint8_t reply[4] = {};
    EXPECT_FALSE(VendorIn(reply));
    EXPECT_TRUE(bus.Captured().empty());
}

// A request to an unplugged device that the client has not yet seen leave
// fails with the device's absence.
TEST_F(TalvoClientTest, UnpluggedDeviceFailsBeforeTheRemovalArrives)
{
    ASSERT_TRUE(client.tc_init());
    ASSERT_TRUE(client.tc_open(client.tc_getDeviceID(0)));
    ASSERT_TRUE(bus.Unplug(id));
    uint8_t reply[4] = {};
    EXPECT_FALSE(VendorIn(reply));
    EXPECT_TRUE(log.Contains("err e00002c0 on IN VENDOR DEVICE"));
}

TEST_F(TalvoClientTest, RestartedSynthesizerIsListedAgain)
{
    ASSERT_TRUE(client.tc_init());
    ASSERT_TRUE(synth->Restart());
    bus.Step(2);
    RunLoop();
    ASSERT_EQ(client.tc_getNumDevices(), 1u);
    EXPECT_EQ(client.detached.size(), 1u);
    EXPECT_EQ(client.attached.size(), 2u);
    TC_DeviceInfo info{};
    ASSERT_TRUE(client.tc_getDeviceInfo(0, info));
    EXPECT_EQ(info.uniqueLocationID, 0x14100000u);
    ASSERT_TRUE(client.tc_open(client.tc_getDeviceID(0)));
    uint8_t reply[4] = {};
    EXPECT_TRUE(VendorIn(reply));
}

// Two synthesizers restarting at about the same time: the second one's
// arrival is delivered before its removal (the arrivals' notification was
// already pending for the first one, so the drain that serves it takes the
// second one's arrival too). The arrival is a new device at its location and
// replaces the entry of the one that left; the removal, naming the device
// that left, then removes nothing more.
TEST_F(TalvoClientTest, AnArrivalBeforeTheRemovalAtItsLocationReplacesTheDeviceThatLeft)
{
    ASSERT_TRUE(client.tc_init());
    void* left = client.tc_getDeviceID(0);
    ASSERT_TRUE(client.tc_open(left));
    bus.Plug(MakeSynth(), bus.RootHub(), 3); // the arrivals' notification is pending
    ASSERT_TRUE(bus.Unplug(id));              // the removals' notification after it
    const DeviceId back = bus.Plug(MakeSynth(), bus.RootHub(), 1);
    RunLoop();

    ASSERT_EQ(client.tc_getNumDevices(), 2u);
    EXPECT_EQ(client.detached, std::vector<void*>{left});
    EXPECT_EQ(client.attached.size(), 3u);
    EXPECT_FALSE(client.tc_isOpen());
    EXPECT_FALSE(log.Contains("already in list"));
    bool found = false;
    for (unsigned long i = 0; i < client.tc_getNumDevices(); ++i) {
        TC_DeviceInfo info{};
        ASSERT_TRUE(client.tc_getDeviceInfo(i, info));
        if (info.uniqueLocationID != Location(back))
            continue;
        found = true;
        ASSERT_TRUE(client.tc_open(client.tc_getDeviceID(i)));
        uint8_t reply[4] = {};
        EXPECT_TRUE(VendorIn(reply)); // the entry reaches the device that came back
    }
    EXPECT_TRUE(found);
}

// A client that lets the bus change between its steps.
class InterleavedClient : public TalvoClient {
public:
    std::function<void()> between;
    void BetweenNotices() override
    {
        if (between)
            between();
    }
};

// The list's rule: after the notifications are taken, the client lists
// exactly the synthesizers on the bus, each entry reaching its device. A
// removal removes only the device it names, an arrival after a removal of the
// device at its place keeps the new one, and no order of the two devices'
// notices loses one. Generated: two synthesizers both restarting (removal,
// then arrival at the same port), the four bus changes in every order the
// restarts allow, each made either between two runs of the client's run loop
// or inside one (after the arrivals' settling wait, before an arrival or a
// removal is taken), chosen by seeded draws. Before the arrival at a listed
// location replaced the entry there, the list lost a synthesizer.
TEST_F(TalvoClientTest, TwoRestartsInAnyInterleavingKeepBothListed)
{
    ASSERT_TRUE(bus.Unplug(id));
    for (unsigned seed = 1; seed <= 200; ++seed) {
        std::mt19937 draw(seed);
        DeviceId devices[2] = {bus.Plug(MakeSynth(), bus.RootHub(), 2), bus.Plug(MakeSynth(), bus.RootHub(), 3)};
        InterleavedClient watcher;
        ASSERT_TRUE(watcher.tc_init());
        ASSERT_EQ(watcher.tc_getNumDevices(), 2u);
        // Each synthesizer's removal before its arrival; the two interleaved.
        int next[2] = {0, 0}; // 0: its removal, 1: its arrival, 2: done
        int changes = 0;
        std::string trace;
        auto change = [&] {
            int d = next[0] == 2 ? 1 : next[1] == 2 ? 0 : int(draw() % 2);
            if (next[d]++ == 0) {
                ASSERT_TRUE(bus.Unplug(devices[d]));
                trace += d ? " B-" : " A-";
            } else {
                devices[d] = bus.Plug(MakeSynth(), bus.RootHub(), uint8_t(2 + d));
                trace += d ? " B+" : " A+";
            }
            ++changes;
        };
        watcher.between = [&] {
            if (changes < 4 && draw() % 2) {
                trace += " (inside)";
                change();
            }
        };
        while (changes < 4) {
            if (draw() % 2) {
                change();
            } else {
                trace += " run";
                RunLoop();
            }
        }
        watcher.between = nullptr;
        RunLoop();
        SCOPED_TRACE("seed " + std::to_string(seed) + ":" + trace);
        ASSERT_EQ(watcher.tc_getNumDevices(), 2u);
        for (unsigned long i = 0; i < 2; ++i) {
            ASSERT_TRUE(watcher.tc_open(watcher.tc_getDeviceID(i)));
            uint8_t reply[4] = {};
            EXPECT_TRUE(watcher.tc_request(REQ_IN, REQ_VENDOR, REQ_DEVICE, EReqRequest(0x21), 0, 34, reply, 4));
        }
        watcher.tc_term();
        for (DeviceId d : devices)
            ASSERT_TRUE(bus.Unplug(d));
    }
}

TEST_F(TalvoClientTest, SecondEntryForAListedLocationIsRefused)
{
    ASSERT_TRUE(client.tc_init());
    KTZN_DeviceInfo twin = *static_cast<TalvoDeviceID>(client.tc_getDeviceID(0));
    EXPECT_FALSE(client.AddDevice(twin));
    EXPECT_EQ(client.tc_getNumDevices(), 1u);
    EXPECT_TRUE(log.Contains("TZIO: device at 14100000 already in list, will not add it"));
}

TEST_F(TalvoClientTest, LookupsPastTheEndAndRequestsWithoutADevice)
{
    ASSERT_TRUE(client.tc_init());
    EXPECT_EQ(client.tc_getDeviceID(1), nullptr);
    TC_DeviceInfo info{};
    info.idVendor = 0x1234;
    EXPECT_FALSE(client.tc_getDeviceInfo(1, info));
    EXPECT_EQ(info.idVendor, 0x1234);

    bus.SetCapture(true);
    uint8_t reply[4] = {};
    EXPECT_FALSE(VendorIn(reply)); // nothing current
    // An ID that names no listed device is taken, but sends nothing.
    KTZN_DeviceInfo stranger{};
    EXPECT_TRUE(client.tc_open(&stranger));
    EXPECT_FALSE(VendorIn(reply));
    EXPECT_TRUE(bus.Captured().empty());
    EXPECT_EQ(client.tc_getAudioDriverVersion(), client.tc_getLibraryVersion());
}

TEST_F(TalvoClientTest, TermEmptiesTheListAndInitStartsAgain)
{
    ASSERT_TRUE(client.tc_init());
    client.tc_term();
    EXPECT_EQ(client.tc_getNumDevices(), 0u);
    EXPECT_EQ(iokit::test::LiveNames(), namesBefore);
    ASSERT_TRUE(client.tc_init());
    EXPECT_EQ(client.tc_getNumDevices(), 1u);
}

TEST(RequestLabels, KnownAndUnknownValues)
{
    struct Case {
        const char* got;
        const char* expected;
    } cases[] = {
        {DirectionLabel(REQ_OUT), "OUT"},
        {DirectionLabel(REQ_IN), "IN"},
        {DirectionLabel(EReqDirection(1)), "IN"},
        {LevelLabel(REQ_CLASS), "CLASS"},
        {LevelLabel(EReqLevel(96)), "Unknown"},
        {RecipientLabel(REQ_OTHER), "OTHER"},
        {RecipientLabel(EReqRecipient(4)), "Unknown (Error?)"},
        {RequestLabel(REQ_GETSTAT), "GETSTAT"},
        {RequestLabel(REQ_SETMEM), "SETMEM"},
        {RequestLabel(EReqRequest(0x21)), "unknown"},
    };
    for (const Case& c : cases)
        EXPECT_STREQ(c.got, c.expected);
}

} // namespace
