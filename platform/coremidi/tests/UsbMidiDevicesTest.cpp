// The MIDI driver's device side, stepped on one thread: the USB MIDI
// interfaces a driver publishes become slots, a start request opens the
// served one, packets cross between its rings and its bulk pipes, 'stop'
// closes it and the slot goes with the device.
// Kernel headers first: the user header's string macros share names with the
// kernel's constants.
#include "platform/usb/IOUSBDevice.h"
#include "platform/usb/IOUSBInterface.h"
#include "platform/usb/USBFamily.h"

#include "platform/coremidi/MidiDriver.h"
#include "platform/corefoundation/CFMessagePort.h"
#include "platform/system/HostClock.h"
#include "platform/system/testing/TempRoot.h"
#include "platform/usb/tests/FakeDevice.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <thread>

namespace {

using namespace platform;
using namespace platform::coremidi;
using platform::usb::DeviceId;

// Two MIDI streaming interfaces: 0 (bulk 0x01/0x81) and 1 (bulk 0x02/0x82).
class MidiDevice : public usb::test::FakeDevice {
public:
    std::deque<std::vector<uint8_t>> engineIn;
    std::vector<uint8_t> engineOut;

    usb::ControlReply Control(const usb::SetupPacket& s, std::span<uint8_t> data) override
    {
        if (s.Type() == usb::request::kStandard && s.bRequest == usb::request::kGetDescriptor &&
            (s.wValue >> 8) == usb::descriptor::kConfiguration) {
            std::vector<uint8_t> c = {9, 2, 0, 0, 2, 1, 0, 0x80, 50};
            for (uint8_t number : {0, 1}) {
                const uint8_t out = uint8_t(number + 1), in = uint8_t(0x81 + number);
                for (uint8_t b : std::initializer_list<uint8_t>{9, 4, number, 0, 2, 1, 3, 0, 0,  //
                                                                7, 5, out, 0x02, 64, 0, 0,      //
                                                                7, 5, in, 0x02, 64, 0, 0})
                    c.push_back(b);
            }
            c[2] = uint8_t(c.size());
            const size_t n = std::min(c.size(), data.size());
            std::memcpy(data.data(), c.data(), n);
            return usb::ControlReply::Ok(uint32_t(n));
        }
        return FakeDevice::Control(s, data);
    }
    int PacketIn(uint8_t address, std::span<uint8_t> packet) override
    {
        if (address != 0x82 || engineIn.empty())
            return -1;
        std::vector<uint8_t> p = engineIn.front();
        engineIn.pop_front();
        std::memcpy(packet.data(), p.data(), std::min(p.size(), packet.size()));
        return int(std::min(p.size(), packet.size()));
    }
    bool PacketOut(uint8_t address, std::span<const uint8_t> packet) override
    {
        if (address == 0x02)
            engineOut.insert(engineOut.end(), packet.begin(), packet.end());
        return true;
    }
};

constexpr int32_t kStart = int32_t('s') << 24 | int32_t('t') << 16 | int32_t('0') << 8 | int32_t('3');
constexpr int32_t kStop = int32_t('s') << 24 | int32_t('t') << 16 | int32_t('o') << 8 | int32_t('p');

uint32_t Word(std::initializer_list<uint8_t> bytes)
{
    uint32_t word = 0;
    std::memcpy(&word, std::data(bytes), 4);
    return word;
}

class UsbMidiDevicesTest : public ::testing::Test {
protected:
    test::TempRoot root;
    clock::ScopedVirtual vt{2'000'000'000, true};
    usb::Bus bus;
    usb::USBFamily family{bus};
    std::shared_ptr<MidiDevice> device = std::make_shared<MidiDevice>();
    DeviceId id = bus.Plug(device, bus.RootHub(), 3);
    uint32_t location = bus.Info(id)->locationID;
    IOService* driver = nullptr; // plays the kernel driver
    MidiDriver midi;

    void SetUp() override
    {
        driver = OSTypeAlloc(IOService);
        EXPECT_TRUE(driver->init());
        IOUSBDevice* nub = family.Device(id);
        ASSERT_TRUE(nub->open(driver));
        ASSERT_EQ(nub->SetConfiguration(driver, 1, false), kIOReturnSuccess);
        ASSERT_TRUE(midi.ServeUsbDevices(1));
        RunLoop();
        EXPECT_EQ(midi.Table()->slotCount, 0) << "nothing published yet";
        // The kernel driver publishes its MIDI interfaces without opening them.
        IOUSBFindInterfaceRequest any{kIOUSBFindInterfaceDontCare, kIOUSBFindInterfaceDontCare,
                                      kIOUSBFindInterfaceDontCare, kIOUSBFindInterfaceDontCare};
        for (IOUSBInterface* itf = nullptr; (itf = nub->FindNextInterface(itf, &any));)
            itf->registerService(2);
        RunLoop();
    }
    void TearDown() override
    {
        if (IOUSBDevice* nub = family.Device(id))
            nub->close(driver);
        driver->release();
    }

    static void RunLoop() { CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0, false); }
    // One millisecond: a bus frame, then the run loop (the driver's timer).
    void Millisecond()
    {
        bus.Step(1);
        RunLoop();
    }
    // A request on the slot's port, as a client sends it.
    void Request(int32_t msgid)
    {
        const DriverSlot* slot = midi.Slot(0);
        CFStringRef name = CFStringCreateWithCString(nullptr, slot->portName, kCFStringEncodingMacRoman);
        CFMessagePortRef port = CFMessagePortCreateRemote(nullptr, name);
        CFRelease(name);
        ASSERT_NE(port, nullptr);
        const UInt8 zero = 0;
        CFDataRef data = CFDataCreate(nullptr, &zero, 1);
        const size_t before = midi.Requests(location).size();
        EXPECT_EQ(CFMessagePortSendRequest(port, msgid, data, 0, 0, nullptr, nullptr), kCFMessagePortSuccess);
        CFRelease(data);
        CFRelease(port);
        // The request crosses the port on a thread of its own: a real-time
        // bound only against a hung port (virtual time would rush the loop).
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (midi.Requests(location).size() <= before && std::chrono::steady_clock::now() < limit) {
            RunLoop();
            std::this_thread::yield();
        }
        ASSERT_EQ(midi.Requests(location).size(), before + 1);
    }
    // What the driver put into the ring towards the clients.
    std::vector<uint32_t> FromDriver()
    {
        RingHeader* h = midi.FromDriverRing(location);
        std::vector<uint32_t> events;
        if (!h)
            return events;
        auto* words = reinterpret_cast<uint32_t*>(h + 1);
        for (; h->readIndex != h->writeIndex; h->readIndex = (h->readIndex + 1) % h->capacity)
            events.push_back(words[h->readIndex]);
        return events;
    }
    // A client's write into the ring towards the driver.
    void ToDriver(uint32_t packet)
    {
        RingHeader* h = midi.ToDriverRing(location);
        reinterpret_cast<uint32_t*>(h + 1)[h->writeIndex] = packet;
        h->writeIndex = (h->writeIndex + 1) % h->capacity;
    }
};

TEST_F(UsbMidiDevicesTest, TheEngineInterfaceGetsTheSlotAndTheOtherIsRecorded)
{
    ASSERT_EQ(midi.Table()->slotCount, 1);
    EXPECT_EQ(midi.Slot(0)->key, location);
    EXPECT_EQ(midi.UnservedInterfaces(), (std::vector<UsbMidiDevices::Unserved>{{location, 0}}));
    EXPECT_FALSE(midi.UsbInterfaceOpen(location)) << "opened only on a start request";

    EXPECT_TRUE(bus.Unplug(id));
    bus.DeliverCompletions();
    RunLoop();
    EXPECT_EQ(midi.Slot(0)->key, 0u) << "the slot goes with the device";
    EXPECT_EQ(midi.ToDriverRing(location), nullptr);
}

TEST_F(UsbMidiDevicesTest, StartedInterfaceCarriesPacketsBothWaysUntilStop)
{
    ToDriver(Word({0x09, 0x90, 60, 100})); // written before the start: kept in the ring
    Request(kStart);
    EXPECT_TRUE(midi.UsbInterfaceOpen(location));
    device->engineIn.push_back({0x04, 0xF0, 0x41, 0x10, 0x07, 0xF7, 0, 0});
    for (int ms = 0; ms < 4; ++ms)
        Millisecond();
    EXPECT_EQ(device->engineOut, (std::vector<uint8_t>{0x09, 0x90, 60, 100}));
    EXPECT_EQ(FromDriver(), (std::vector<uint32_t>{Word({0x04, 0xF0, 0x41, 0x10}), Word({0x07, 0xF7, 0, 0})}))
        << "padding words are dropped";

    // Twenty packets leave in order, however the transfers cut them.
    std::vector<uint8_t> expected;
    for (uint8_t k = 0; k < 20; ++k) {
        ToDriver(Word({0x09, 0x90, k, 1}));
        expected.insert(expected.end(), {0x09, 0x90, k, 1});
    }
    device->engineOut.clear();
    for (int ms = 0; ms < 6; ++ms)
        Millisecond();
    EXPECT_EQ(device->engineOut, expected);

    Request(kStop);
    EXPECT_FALSE(midi.UsbInterfaceOpen(location));
    device->engineOut.clear();
    ToDriver(Word({0x09, 0x90, 61, 100}));
    device->engineIn.push_back({0x09, 0x90, 62, 100});
    for (int ms = 0; ms < 4; ++ms)
        Millisecond();
    EXPECT_TRUE(device->engineOut.empty());
    EXPECT_TRUE(FromDriver().empty());

    Request(kStart); // open again: the waiting packets move
    for (int ms = 0; ms < 4; ++ms)
        Millisecond();
    EXPECT_EQ(device->engineOut, (std::vector<uint8_t>{0x09, 0x90, 61, 100}));
    EXPECT_EQ(FromDriver(), std::vector<uint32_t>{Word({0x09, 0x90, 62, 100})});
}

} // namespace
