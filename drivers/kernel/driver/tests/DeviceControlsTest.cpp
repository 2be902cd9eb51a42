// The audio-class control block: filling it from a device's layout and
// units, and applying requested blocks to simulated devices.
#include "drivers/kernel/driver/DeviceControls.h"
#include "drivers/kernel/driver/tests/DriverTestSupport.h"
#include "platform/system/Log.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

using namespace kerneldrivertest;

namespace {

constexpr uint16_t kL4Product = 0x0B04;

// An L4 device: a stereo output feature unit, an analog input with mute and
// volumes, two master-only digital inputs and the input selector on S/PDIF.
std::string L4Profile()
{
    DuoShape shape;
    shape.extra = "feature unit=0x0200 channels=2 min=-8192 max=0 volume=-1024 mute=0\n"
                  "feature unit=0x0800 channels=2 min=-4096 max=256 volume=-512 mute=1\n"
                  "feature unit=0x0A00 channels=0 min=-2048 max=0 volume=-256\n"
                  "feature unit=0x0B00 channels=0 min=-2048 max=0 volume=-128\n"
                  "selector unit=0x0C00 value=2\n";
    return DuoProfile(kLayoutMakerVendorID, kL4Product, shape);
}

// Class OUT requests with SET_CUR to `unit` and `value`.
size_t SetCurCount(const sim::ProfileDevice& device, uint16_t unit, uint16_t value)
{
    size_t n = 0;
    for (const auto& r : device.Requests())
        if (r.setup.bmRequestType == 0x21 && r.setup.bRequest == 0x01 && r.setup.wIndex == unit &&
            r.setup.wValue == value)
            ++n;
    return n;
}

struct L4Device : ::testing::Test {
    ProfileBus b{L4Profile(), kLayoutMakerVendorID, kL4Product};
    QvDevice* d = nullptr;
    DriverSM* sm = nullptr;
    void SetUp() override
    {
        ASSERT_NE(b.service, nullptr);
        ASSERT_EQ(b.service->reqConfigureDevice(), kIOReturnSuccess);
        d = b.service->getDevice();
        sm = d->getDriverSM();
        b.device->ClearRequests();
    }
    // A client's wish, applied as the update of a driver request does.
    XsDeviceControls Wish() const { return sm->mControls; }
};

TEST(DeviceControls, BitCombinations)
{
    struct Case {
        int count;
        uint8_t bits;
        bool valid;
    } cases[] = {
        {0, 0, true}, {0, 1, false}, {2, 3, true}, {2, 4, false}, {7, 0x7F, true},
        {7, 0x80, false}, {8, 0xFF, true}, {9, 0, false}, {9, 1, false}, {-1, 0, false},
    };
    for (const Case& k : cases)
        EXPECT_EQ(usbApplyValidateXeBitCombination(k.count, k.bits), k.valid) << k.count << " " << int(k.bits);
}

TEST_F(L4Device, ConfigurationFillsTheBlockFromTheUnits)
{
    const XsDeviceControls& c = sm->mControls;
    ASSERT_EQ(c.cOut.iCount, 1u);
    EXPECT_EQ(c.cOut.iMode, 1u);
    EXPECT_STREQ(c.cOut.cEndpoints[0].szName, "Output");
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(c.cOut.cEndpoints[0].cVolume[i].cur, -1024);
        EXPECT_EQ(c.cOut.cEndpoints[0].cVolume[i].min, -8192);
        EXPECT_EQ(c.cOut.cEndpoints[0].cVolume[i].max, 0);
    }
    ASSERT_EQ(c.cIn.iCount, 3u);
    EXPECT_EQ(c.cIn.iMode, 0u);
    EXPECT_EQ(c.cIn.iSelectorUnit, 0x0C00);
    EXPECT_EQ(c.cIn.iSelector, 0x02); // unit value 2: the second endpoint
    EXPECT_EQ(c.cIn.cEndpoints[0].iMute, 1);
    EXPECT_EQ(c.cIn.cEndpoints[0].cVolume[1].max, 256);
    EXPECT_EQ(c.cIn.cEndpoints[1].iChannels, -1);
    EXPECT_EQ(c.cIn.cEndpoints[1].bHasMute, 0u);
    EXPECT_EQ(c.cIn.cEndpoints[1].cVolume[0].cur, -256);
    EXPECT_STREQ(c.cIn.cEndpoints[2].szName, "Optical");
    EXPECT_EQ(c.cMonitor.iCount, 0u);
    EXPECT_EQ(std::memcmp(&sm->mSavedControls, &sm->mControls, sizeof sm->mControls), 0);
}

TEST_F(L4Device, ApplicationResendsActiveVolumesAndChangedMutes)
{
    XsDeviceControls wish = Wish();
    wish.cOut.cEndpoints[0].cVolume[1].cur = -2048;
    EXPECT_TRUE(d->setSelectors(wish));
    sim::ProfileDevice& dev = *b.device;
    // Both output channels go out, the changed one reaches the unit.
    EXPECT_EQ(SetCurCount(dev, 0x0200, 0x0201), 1u);
    EXPECT_EQ(SetCurCount(dev, 0x0200, 0x0202), 1u);
    EXPECT_EQ(dev.Volume(0x0200, 2), -2048);
    EXPECT_EQ(SetCurCount(dev, 0x0200, 0x0100), 0u); // mute unchanged
    // The input group's chosen endpoint (S/PDIF): selector, its volume with
    // force and again without; the other inputs are left alone.
    EXPECT_EQ(SetCurCount(dev, 0x0C00, 0), 1u);
    EXPECT_EQ(SetCurCount(dev, 0x0A00, 0x0200), 2u);
    EXPECT_EQ(SetCurCount(dev, 0x0800, 0x0201), 0u);
    EXPECT_EQ(SetCurCount(dev, 0x0B00, 0x0200), 0u);
    EXPECT_EQ(sm->mControls.cOut.cEndpoints[0].cVolume[1].cur, -2048);

    // A changed mute is sent; choosing the analog input forces its mute.
    dev.ClearRequests();
    wish = Wish();
    wish.cOut.cEndpoints[0].iMute = 1;
    wish.cIn.iSelector = 0x01;
    EXPECT_TRUE(d->setSelectors(wish));
    EXPECT_EQ(SetCurCount(dev, 0x0200, 0x0100), 1u);
    EXPECT_EQ(dev.Mute(0x0200, 0), 1);
    EXPECT_EQ(SetCurCount(dev, 0x0800, 0x0100), 1u);
    EXPECT_EQ(dev.Selector(0x0C00), 1);
    EXPECT_EQ(sm->mControls.cIn.iSelector, 0x01);
}

// A level outside a channel's range (the output's -8192..0, read at
// configuration): the driver sends and records it clamped, so the block
// shows the level the unit holds; a level within the range goes as asked.
TEST_F(L4Device, ALevelOutsideTheRangeIsRecordedAsTheDeviceHoldsIt)
{
    struct Case {
        int16_t asked, held;
    } cases[] = {{-20000, -8192}, {500, 0}, {-32768, -8192}, {32767, 0}, {-3000, -3000}, {-8192, -8192}, {0, 0}};
    for (const Case& k : cases) {
        XsDeviceControls wish = Wish();
        wish.cOut.cEndpoints[0].cVolume[0].cur = k.asked;
        b.device->ClearRequests();
        EXPECT_TRUE(d->setSelectors(wish)) << k.asked;
        EXPECT_EQ(b.device->Volume(0x0200, 1), k.held) << k.asked;
        EXPECT_EQ(sm->mControls.cOut.cEndpoints[0].cVolume[0].cur, k.held) << k.asked;
        EXPECT_EQ(sm->mSavedControls.cOut.cEndpoints[0].cVolume[0].cur, k.held) << k.asked;
        // The level sent is the one recorded.
        for (const auto& r : b.device->Requests())
            if (r.setup.bmRequestType == 0x21 && r.setup.wIndex == 0x0200 && r.setup.wValue == 0x0201) {
                ASSERT_EQ(r.data.size(), 2u);
                EXPECT_EQ(int16_t(r.data[0] | (r.data[1] << 8)), k.held) << k.asked;
            }
    }
}

// A choice that names no input of the group (two bits; a bit beyond its
// three inputs, a pin the unit has not) is refused: nothing is sent, and
// the block keeps the input in force (it used to record the two bits, and
// to send pin 4 and record it).
TEST_F(L4Device, ASelectionOfTwoEndpointsOrBeyondTheGroupIsRefused)
{
    for (uint8_t selector : {uint8_t(0x03), uint8_t(0x08), uint8_t(0x80), uint8_t(0x00)}) {
        b.device->ClearRequests();
        XsDeviceControls wish = Wish();
        wish.cIn.iSelector = selector;
        EXPECT_FALSE(d->setSelectors(wish)) << int(selector);
        EXPECT_EQ(SetCurCount(*b.device, 0x0C00, 0), 0u) << int(selector);
        EXPECT_EQ(SetCurCount(*b.device, 0x0A00, 0x0200), 0u) << int(selector);
        EXPECT_EQ(b.device->Selector(0x0C00), 2) << int(selector);
        EXPECT_EQ(sm->mControls.cIn.iSelector, 0x02) << int(selector);
    }
}

// The block user space writes carries counts beyond the arrays: the
// request takes none of them (the structure is the driver's record), and
// nothing past the arrays is read (the sanitizers watch).
TEST_F(L4Device, HostileCountsInTheClientsBlockAreNotTaken)
{
    const XsDeviceControls read = sm->mControls;
    sm->mControls.cOut.iCount = 0xFFFFFFFF;
    sm->mControls.cIn.iCount = 1000;
    sm->mControls.cOut.cEndpoints[0].iChannels = 300;
    sm->mControls.cIn.cEndpoints[1].iChannels = -7;
    sm->mControls.cMonitor.iCount = 9;
    sm->mControls.cMonitor.iMode = 1;
    XsDeviceControls wish = Wish();
    EXPECT_TRUE(d->setSelectors(wish));
    EXPECT_EQ(std::memcmp(&sm->mControls, &read, sizeof read), 0);
    // The output's two channels are sent as the record has them.
    EXPECT_EQ(SetCurCount(*b.device, 0x0200, 0x0201), 1u);
    EXPECT_EQ(SetCurCount(*b.device, 0x0200, 0x0203), 0u);
}

// The block against the device: every level, mute and selector of the L4
// device's units that the block shows is the one the device has.
void ExpectBlockShowsTheDevice(const XsDeviceControls& c, const sim::ProfileDevice& dev, int refused)
{
    const XsEndpoint& out = c.cOut.cEndpoints[0];
    const XsEndpoint& analog = c.cIn.cEndpoints[0];
    EXPECT_EQ(c.cIn.iSelector, 1u << (dev.Selector(0x0C00) - 1)) << refused;
    EXPECT_EQ(out.iMute, dev.Mute(0x0200, 0)) << refused;
    EXPECT_EQ(analog.iMute, dev.Mute(0x0800, 0)) << refused;
    for (uint8_t i = 0; i < 2; ++i) {
        EXPECT_EQ(out.cVolume[i].cur, dev.Volume(0x0200, uint8_t(i + 1))) << refused << " channel " << int(i);
        EXPECT_EQ(analog.cVolume[i].cur, dev.Volume(0x0800, uint8_t(i + 1))) << refused << " channel " << int(i);
    }
    EXPECT_EQ(c.cIn.cEndpoints[1].cVolume[0].cur, dev.Volume(0x0A00, 0)) << refused;
}

// The device refuses the first n class requests of one application (every n
// up to all of them): the analog input chosen (selector, its mute and
// levels forced), the output's mute and both levels changed. A refused
// level, mute or selector keeps the device's value in the block, what the
// device took is kept, and the application answers whether all was taken.
TEST(DeviceControls, RefusedControlsKeepWhatTheDeviceHas)
{
    // With the selector refused the application sends 6 requests: the
    // selector, the analog input's two levels, the output's mute and levels.
    for (int refused = 0; refused <= 7; ++refused) {
        ProfileBus b{L4Profile(), kLayoutMakerVendorID, kL4Product};
        ASSERT_NE(b.service, nullptr);
        ASSERT_EQ(b.service->reqConfigureDevice(), kIOReturnSuccess);
        QvDevice& d = *b.service->getDevice();
        DriverSM& sm = *d.getDriverSM();
        const XsDeviceControls before = sm.mControls;
        XsDeviceControls wish = before;
        wish.cIn.iSelector = 0x01;
        wish.cOut.cEndpoints[0].iMute = 1;
        wish.cOut.cEndpoints[0].cVolume[0].cur = -2048;
        wish.cOut.cEndpoints[0].cVolume[1].cur = -3000;
        b.device->ClearRequests();
        if (refused > 0)
            b.bus.InjectFault(b.id, 0, platform::usb::Fault::FailThenSucceed(uint32_t(refused)));
        platform::log::Capture log;
        const bool applied = d.setSelectors(wish);
        b.bus.ClearFaults(b.id);
        EXPECT_EQ(applied, refused == 0) << refused;
        EXPECT_EQ(log.Contains("classOut service refused"), refused > 0) << refused;
        // Read back through the driver's own copy of the block.
        XsDeviceControls shown{};
        d.getSelectors(shown);
        ExpectBlockShowsTheDevice(shown, *b.device, refused);
        EXPECT_EQ(std::memcmp(&sm.mSavedControls, &sm.mControls, sizeof sm.mControls), 0) << refused;
        if (refused == 0) {
            EXPECT_EQ(shown.cIn.iSelector, 0x01);
            EXPECT_EQ(shown.cOut.cEndpoints[0].iMute, 1);
            EXPECT_EQ(shown.cOut.cEndpoints[0].cVolume[1].cur, -3000);
        }
        if (refused == 1) { // the selector alone: the analog input is not forced
            EXPECT_EQ(SetCurCount(*b.device, 0x0800, 0x0100), 0u);
        }
        // All or nothing: what the device took of a refused application is
        // set back (it used to keep, say, the output's second level when its
        // first was refused).
        if (refused > 0) {
            EXPECT_EQ(std::memcmp(&shown, &before, sizeof shown), 0) << refused;
        }
    }
}

// One device whose every request is logged, for the layouts' own paths.
struct LayoutPaths : ::testing::Test {
    ProfileBus b{DuoProfile(kLayoutMakerVendorID, 0x0BFF,
                            {.extra = "request type=0xC1 request=0x81 index=0x30 reply=0x4F\n"
                                      "request type=0x41 request=0x01 reply=ok\n"
                                      // L27's monitor: the mute of unit 6
                                      "feature unit=0x0600 channels=0 min=0 max=0 volume=0 mute=0\n"}),
                 kLayoutMakerVendorID, 0x0BFF};
    void SetUp() override
    {
        ASSERT_NE(b.service, nullptr);
        b.device->ClearRequests();
    }
    XsDeviceControls Init(const DeviceIdentity& id)
    {
        XsDeviceControls c;
        usbInitDeviceControls(*b.service, id.idVendor, id.idProduct, c);
        return c;
    }
    DeviceIdentity Identity(ControlLayout layout)
    {
        for (const ControlLayoutIdentity& e : kControlLayouts)
            if (e.layout == layout)
                return e.device;
        return {};
    }
    // The vendor OUT requests to the interface: (wIndex, byte).
    std::vector<std::pair<uint16_t, uint8_t>> VendorWrites()
    {
        std::vector<std::pair<uint16_t, uint8_t>> out;
        for (const auto& r : b.device->Requests())
            if (r.setup.bmRequestType == 0x41 && !r.data.empty())
                out.emplace_back(r.setup.wIndex, r.data[0]);
        return out;
    }
};

TEST_F(LayoutPaths, EveryLayoutHasItsGroups)
{
    struct Case {
        ControlLayout layout;
        uint32_t out, in, monitor, sync;
        uint32_t canMonitor;
    } cases[] = {
        {ControlLayout::L1, 2, 1, 0, 0, 0},  {ControlLayout::L2, 2, 0, 0, 0, 0},  {ControlLayout::L3, 2, 0, 0, 0, 0},
        {ControlLayout::L4, 1, 3, 0, 0, 0},  {ControlLayout::L5, 2, 0, 0, 0, 1},  {ControlLayout::L6, 0, 0, 0, 0, 1},
        {ControlLayout::L7, 1, 0, 0, 0, 0},  {ControlLayout::L8, 1, 2, 2, 0, 0},  {ControlLayout::L9, 1, 1, 0, 0, 0},
        {ControlLayout::L10, 1, 1, 2, 0, 0}, {ControlLayout::L11, 1, 1, 0, 0, 0}, {ControlLayout::L12, 0, 2, 0, 0, 0},
        {ControlLayout::L13, 1, 2, 0, 0, 0}, {ControlLayout::L14, 1, 3, 0, 0, 0}, {ControlLayout::L15, 0, 2, 0, 2, 0},
        {ControlLayout::L16, 0, 2, 0, 2, 0}, {ControlLayout::L17, 1, 0, 0, 0, 0}, {ControlLayout::L18, 1, 3, 2, 0, 0},
        {ControlLayout::L19, 3, 3, 1, 0, 0}, {ControlLayout::L20, 2, 3, 3, 0, 0}, {ControlLayout::L21, 1, 0, 0, 0, 0},
        {ControlLayout::L22, 1, 0, 0, 0, 0}, {ControlLayout::L23, 1, 0, 0, 0, 0}, {ControlLayout::L24, 1, 1, 0, 0, 0},
        {ControlLayout::L25, 1, 3, 0, 0, 0}, {ControlLayout::L26, 0, 0, 0, 0, 1}, {ControlLayout::L27, 1, 0, 0, 0, 1},
    };
    for (const Case& k : cases) {
        const XsDeviceControls c = Init(Identity(k.layout));
        const int n = int(k.layout);
        EXPECT_EQ(c.cOut.iCount, k.out) << "L" << n;
        EXPECT_EQ(c.cIn.iCount, k.in) << "L" << n;
        EXPECT_EQ(c.cMonitor.iCount, k.monitor) << "L" << n;
        EXPECT_EQ(c.cSync.iCount, k.sync) << "L" << n;
        EXPECT_EQ(c.bCanMonitor, k.canMonitor) << "L" << n;
    }
}

TEST_F(LayoutPaths, ADeviceOfNoLayoutHasAZeroBlockAndGetsNoRequest)
{
    const XsDeviceControls c = Init({kLayoutMakerVendorID, 0x0BFF, kAnyRelease});
    XsDeviceControls zero{};
    EXPECT_EQ(std::memcmp(&c, &zero, sizeof c), 0);
    XsDeviceControls wish = c;
    wish.cOut.iCount = 2;
    wish.cOut.cEndpoints[0].iMute = 1;
    wish.iMonitor = 3;
    bool modified = false, restart = false;
    EXPECT_TRUE(usbApplyDeviceControls(*b.service, kLayoutMakerVendorID, 0x0BFF, c, wish, modified, restart));
    EXPECT_TRUE(b.device->Requests().empty());
    EXPECT_FALSE(restart);
}

TEST_F(LayoutPaths, SelvornRoutingFollowsTheOutputChoice)
{
    XsDeviceControls current = Init(Identity(ControlLayout::L5));
    EXPECT_EQ(current.cOut.iSelector, 0x01);
    struct Case {
        uint8_t from, to;
        uint16_t index;
        uint8_t byte;
        uint32_t routing;
    } cases[] = {{0x01, 0x02, 4, 1, 1}, {0x02, 0x01, 2, 0, 0}};
    for (const Case& k : cases) {
        b.device->ClearRequests();
        current.cOut.iSelector = k.from;
        current.iSelvornRouting = k.from == 0x02;
        XsDeviceControls wish = current;
        wish.cOut.iSelector = k.to;
        bool modified = false, restart = false;
        EXPECT_TRUE(
            usbApplyDeviceControls(*b.service, kMorvexVendorID, kSelvornProductID, current, wish, modified, restart));
        EXPECT_EQ(VendorWrites(), (std::vector<std::pair<uint16_t, uint8_t>>{{k.index, k.byte}})) << int(k.to);
        EXPECT_EQ(wish.iSelvornRouting, k.routing);
        EXPECT_TRUE(modified);
    }
}

TEST_F(LayoutPaths, MonitorMatrixCodesTheMonitorInTheHighNibble)
{
    const DeviceIdentity id = Identity(ControlLayout::L6);
    const XsDeviceControls current = Init(id);
    EXPECT_EQ(current.iMonitor, 1); // the device answers 0x4F
    struct Case {
        uint8_t monitor;
        uint8_t written;
    } cases[] = {{34, 0x8F}, {12, 0x0F}, {0, 0xCF}};
    for (const Case& k : cases) {
        b.device->ClearRequests();
        XsDeviceControls wish = current;
        wish.iMonitor = k.monitor;
        bool modified = false, restart = false;
        EXPECT_TRUE(usbApplyDeviceControls(*b.service, id.idVendor, id.idProduct, current, wish, modified, restart));
        EXPECT_EQ(VendorWrites(), (std::vector<std::pair<uint16_t, uint8_t>>{{0x20, k.written}})) << int(k.monitor);
        EXPECT_TRUE(modified);
    }
}

// A monitor value or the Selvorn routing that the device refuses: the
// application answers false, the wish takes back the value in force (the
// routing's output choice with it) and counts as no change; the refusal is
// logged.
TEST_F(LayoutPaths, ARefusedMonitorOrRoutingKeepsTheValueInForce)
{
    struct Case {
        const char* name;
        ControlLayout layout;
        bool routing;     // the output choice changes, else the monitor
        uint32_t refused; // the device's requests of the application
        const char* logged;
    } cases[] = {
        {"L5 monitor", ControlLayout::L5, false, 1, "MONITOR SETTING FAILED"},
        {"L6 monitor", ControlLayout::L6, false, 2, "MONITOR SET TO"},
        {"L26 monitor", ControlLayout::L26, false, 1, "MONITOR ON"},
        {"L27 monitor", ControlLayout::L27, false, 1, "MONITOR OFF"},
        {"L5 routing", ControlLayout::L5, true, 1, "ROUTING SETTING FAILED"},
    };
    for (const Case& k : cases) {
        const DeviceIdentity id = Identity(k.layout);
        const XsDeviceControls current = Init(id);
        XsDeviceControls wish = current;
        if (k.routing)
            wish.cOut.iSelector = 0x02;
        else if (k.layout == ControlLayout::L6)
            wish.iMonitor = current.iMonitor == 34 ? 12 : 34;
        else
            wish.iMonitor = current.iMonitor ? 0 : 1;
        const XsDeviceControls asked = wish;
        b.device->ClearRequests();
        b.bus.InjectFault(b.id, 0, platform::usb::Fault::FailThenSucceed(k.refused));
        platform::log::Capture log;
        bool modified = false, restart = false;
        EXPECT_FALSE(usbApplyDeviceControls(*b.service, id.idVendor, id.idProduct, current, wish, modified, restart))
            << k.name;
        b.bus.ClearFaults(b.id);
        EXPECT_TRUE(log.Contains(k.logged)) << k.name;
        EXPECT_FALSE(modified) << k.name;
        EXPECT_EQ(std::memcmp(&wish, &current, sizeof wish), 0) << k.name;
        // Taken once the device takes it.
        XsDeviceControls taken = asked;
        EXPECT_TRUE(usbApplyDeviceControls(*b.service, id.idVendor, id.idProduct, current, taken, modified, restart))
            << k.name;
        EXPECT_TRUE(modified) << k.name;
        EXPECT_EQ(taken.iMonitor, asked.iMonitor) << k.name;
        EXPECT_EQ(taken.cOut.iSelector, asked.cOut.iSelector) << k.name;
        if (k.layout == ControlLayout::L27) { // monitor off: the unit muted
            EXPECT_EQ(b.device->Mute(0x0600, 0), 1) << k.name;
        }
    }
}

TEST_F(LayoutPaths, SyncChoiceRestartsTheSyncSelectDeviceOrIsRefused)
{
    const DeviceIdentity id = Identity(ControlLayout::L15);
    const XsDeviceControls current = Init(id);
    struct Case {
        uint8_t choice;
        bool accepted;
    } cases[] = {{2, true}, {4, false}};
    for (const Case& k : cases) {
        XsDeviceControls wish = current;
        wish.cSync.iCurrent = k.choice;
        bool modified = false, restart = false;
        // A refused choice answers so (it was answered as taken).
        EXPECT_EQ(usbApplyDeviceControls(*b.service, id.idVendor, id.idProduct, current, wish, modified, restart),
                  k.accepted);
        EXPECT_EQ(modified, k.accepted) << int(k.choice);
        EXPECT_EQ(restart, k.accepted) << int(k.choice);
        EXPECT_EQ(wish.cSync.iCurrent, k.accepted ? k.choice : current.cSync.iCurrent) << int(k.choice);
    }
}

} // namespace

namespace {

TEST(DeviceControls, L3ChoosesItsOutputByInterface)
{
    const std::string profile = sim::StereoDeviceProfile(
        kLayoutMakerVendorID, 0x0B03,
        "interface number=3 class=1 subclass=2\n"
        "interface number=3 alternate=1 class=1 subclass=2\n"
        "format channels=2 bits=16 rates=44100,48000\n"
        "endpoint address=0x03 type=iso sync=adaptive size=192 interval=1\n"
        "interface number=3 alternate=2 class=1 subclass=2\n"
        "format channels=2 bits=24 rates=44100,48000\n"
        "endpoint address=0x03 type=iso sync=adaptive size=288 interval=1\n"
        "feature unit=0x0C00 channels=2 min=-8192 max=0 volume=-1024\n"
        "feature unit=0x0B00 channels=2 min=-8192 max=0 volume=-1024\n");
    ProfileBus b(profile, kLayoutMakerVendorID, 0x0B03);
    ASSERT_NE(b.service, nullptr);
    ASSERT_EQ(b.service->reqConfigureDevice(), kIOReturnSuccess);
    QvDevice& d = *b.service->getDevice();
    DriverSM& sm = *d.getDriverSM();
    ASSERT_EQ(d.getCurrentSettings().iOutResolution, 24u);

    XsDeviceControls wish = sm.mControls;
    wish.cOut.iSelector = 3;
    EXPECT_TRUE(d.setSelectors(wish));
    // The output runs on interface 3's 24-bit alternate; the block shows it.
    EXPECT_EQ(sm.mControls.cOut.iSelector, 3);
    ASSERT_NE(d.m_pcOutPipeIsoc, nullptr);
    EXPECT_EQ(d.m_pcOutPipeIsoc->m_uAddressByte, 0x03);
    EXPECT_EQ(b.device->Alternate(3), 2);
    EXPECT_TRUE(d.m_bStreamingStarted);

    // A missing interface stops the switch; the block keeps the output in force.
    wish = sm.mControls;
    wish.cOut.iSelector = 7;
    EXPECT_FALSE(d.setSelectors(wish));
    EXPECT_EQ(sm.mControls.cOut.iSelector, 3);
    d.stopStreaming(true);
    b.service->unconfigureDevice(false);
}

} // namespace
