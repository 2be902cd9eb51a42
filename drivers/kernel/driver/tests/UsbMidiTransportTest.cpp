// The raw-MIDI transport on another maker's device with a vendor interface
// of bulk pipes: identity in the private block, reads kept queued while it
// runs, received bytes in the input rings, an output packet on the wire,
// stop, and the failures that leave the transport without pipes or memory.
#include "drivers/kernel/driver/UsbMidiTransport.h"

#include "drivers/kernel/driver/UserClients.h"
#include "drivers/kernel/driver/tests/DriverTestSupport.h"
#include "platform/iokit/testing/IOKitTesting.h"
#include "platform/iokit/user/IOKitLib.h"
#include "drivers/kernel/usb/QvInterfaceDescriptor.h"
#include "platform/system/Log.h"
#include "sim/profile/DeviceProfile.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

using namespace kerneldrivertest;

namespace {

constexpr uint16_t kVendor = 0x7E57;
constexpr uint16_t kProduct = 0x0A01;
constexpr uint8_t kIn = 0x84;
constexpr uint8_t kOut = 0x04;

// Another maker's device with its audio and a vendor interface, to which
// each profile below adds its MIDI interfaces.
const std::string kDevice = R"(
device vendor=0x7E57 product=0x0A01 release=0x0100 speed=full manufacturer="Maker" name="Raw"
configuration value=1 power=100
interface number=0 class=1 subclass=1
interface number=1 class=1 subclass=2
interface number=1 alternate=1 class=1 subclass=2
format channels=2 bits=24 rates=44100,48000
endpoint address=0x01 type=iso sync=adaptive size=300 interval=1
)";

// A vendor interface `number` with bulk pipes IN 0x80 | in, OUT out of
// `packet`-byte packets.
std::string MidiInterface(unsigned number, unsigned in, unsigned out, unsigned packet)
{
    char text[200];
    std::snprintf(text, sizeof text,
                  "interface number=%u class=255 subclass=0\n"
                  "endpoint address=0x%02X type=bulk size=%u interval=0\n"
                  "endpoint address=0x%02X type=bulk size=%u interval=0\n",
                  number, 0x80 | in, packet, out, packet);
    return text;
}

// MIDI on interface 3 (IN 0x84, OUT 0x04, 64-byte packets).
const std::string kProfile = kDevice + MidiInterface(3, 4, 4, 64);
// MIDI on two interfaces: 3 of 16-byte packets (IN 0x84, OUT 0x04), 4 of
// 64-byte ones (IN 0x85, OUT 0x05).
const std::string kTwoInterfacesProfile = kDevice + MidiInterface(3, 4, 4, 16) + MidiInterface(4, 5, 5, 64);

// Matches the profile device, with a behaviour record when one is given.
void AddPersonality(const APISpecificFeatures* record = nullptr)
{
    OSDictionary* personality = createDriverPersonality(kVendor, kProduct, false);
    if (record) {
        OSDictionary* specific = OSDictionary::withCapacity(2);
        OSData* data = OSData::withBytes(record, sizeof *record);
        EXPECT_TRUE(specific->setObject(kPropertyConfigurationData, data));
        data->release();
        EXPECT_TRUE(personality->setObject(kPropertyJvSpecific, specific));
        specific->release();
    }
    platform::iokit::AddPersonality(personality);
    personality->release();
}

struct RawMidiBus : DriverBus {
    std::shared_ptr<sim::ProfileDevice> device;
    QvKernelDeviceTalvo* service = nullptr;
    USBMidiDevice* midi = nullptr;
    QvInterfaceDescriptor* interface = nullptr;

    explicit RawMidiBus(const std::string& profile = kProfile) : device(sim::ProfileDevice::Load(profile))
    {
        AddPersonality();
        if (!device)
            return;
        service = ServiceOn(Nub(bus.Plug(device, bus.RootHub(), 1)));
        if (!service)
            return;
        QvDevice& d = *service->getDevice();
        EXPECT_EQ(service->reqConfigureDevice(), kIOReturnSuccess);
        interface = d.m_pcMidiInterface;
        midi = new USBMidiDevice(*service);
        EXPECT_TRUE(midi->init(false, d.getDriverSM()));
    }
    ~RawMidiBus()
    {
        if (midi) {
            midi->stop();
            bus.Step(2); // the aborted transfers complete
            midi->closePipes();
            midi->terminateRBs();
            midi->release();
        }
        if (service)
            service->unconfigureDevice(false);
    }
    // The vendor port would hold the interface open; the transport's tests
    // open it themselves.
    void Run()
    {
        if (interface && interface->getInterface() && !interface->getInterface()->isOpen(service)) {
            EXPECT_TRUE(interface->getInterface()->open(service));
        }
        midi->assignPipes(interface);
        EXPECT_TRUE(midi->initPipes());
        midi->configurationDone();
        midi->start();
    }
};

TEST(UsbMidiTransportTest, ReceivedPacketsReachTheInputRingsWhileTheTransportRuns)
{
    platform::log::Capture log;
    RawMidiBus b;
    ASSERT_NE(b.service, nullptr);
    ASSERT_NE(b.interface, nullptr);
    MidiSM* sm = b.midi->midiSM();
    ASSERT_NE(sm, nullptr);
    EXPECT_EQ(sm->vendorID, kVendor);
    EXPECT_EQ(sm->productID, kProduct);
    EXPECT_TRUE(log.Contains("USBMidiDevice [MIDI] vendor=7E57 product=0A01 UID=VID_7E57_PID_0A01"));

    b.Run();
    ASSERT_NE(b.midi->m_pcMidiInPipe, nullptr);
    ASSERT_NE(b.midi->m_pcMidiOutPipe, nullptr);
    EXPECT_TRUE(b.midi->isStarted());
    ASSERT_NE(b.midi->m_pcMidiInPipe->mUSBPipe, nullptr);

    // Port 0 carries a note-on, port 1 a clock; fillers everywhere else.
    b.device->Queue(kIn, {0x90, 0x3C, 0x64, 0xFD, 0xF8, 0xFD, 0xFD, 0xFD});
    b.device->Queue(kIn, {0xFD, 0xFD, 0xFD, 0xFD, 0xFA});
    b.bus.Step(4);
    MidiIOElement e{};
    ASSERT_TRUE(sm->input[0].get(&e));
    EXPECT_EQ(std::vector<uint8_t>(e.data, e.data + e.count), (std::vector<uint8_t>{0x90, 0x3C, 0x64}));
    ASSERT_TRUE(sm->input[1].get(&e));
    EXPECT_EQ(std::vector<uint8_t>(e.data, e.data + e.count), (std::vector<uint8_t>{0xF8}));
    ASSERT_TRUE(sm->input[1].get(&e)); // the second packet: reads stay queued
    EXPECT_EQ(e.data[0], 0xFA);
    EXPECT_FALSE(sm->input[0].readyForRead());
    EXPECT_FALSE(log.Contains("readComplete called with status"));

    // Stopping aborts the queued reads; they complete as cancelled.
    b.midi->stop();
    b.bus.Step(2);
    EXPECT_FALSE(b.midi->isStarted());
    EXPECT_TRUE(log.Contains("readComplete called with status"));
    EXPECT_TRUE(log.Contains("Set Read IrpCancel"));
    b.device->Queue(kIn, {0x80, 0x3C, 0x00});
    b.bus.Step(4);
    EXPECT_FALSE(sm->input[0].readyForRead());
}

// The transport's blocks follow the pipes each configuration gives it: after
// an interface of 16-byte packets, one of 64-byte packets. Every read asks
// for a whole packet of the IN pipe in force, into a block that holds it,
// and the device's MIDI reaches the input ring through either.
TEST(UsbMidiTransportTest, BlocksFollowThePipesOfEachConfiguration)
{
    RawMidiBus b(kTwoInterfacesProfile);
    ASSERT_NE(b.midi, nullptr);
    MidiSM* sm = b.midi->midiSM();
    const auto receives = [&](uint8_t in, uint8_t status) {
        b.device->Queue(in, {status, 0x07, 0x7F, 0xFD, 0xFD, 0xFD, 0xFD, 0xFD});
        b.bus.Step(4);
        MidiIOElement e{};
        EXPECT_TRUE(sm->input[0].get(&e)) << "the device's MIDI reaches the input ring";
        EXPECT_EQ(std::vector<uint8_t>(e.data, e.data + e.count), (std::vector<uint8_t>{status, 0x07, 0x7F}));
    };
    b.Run();
    ASSERT_EQ(b.midi->m_pcMidiInPipe->m_uMaxPacketSize, 16u);
    receives(kIn, 0xB0);

    b.midi->stop();
    b.bus.Step(2);
    b.midi->closePipes();
    QvInterfaceDescriptor* larger = b.service->getDevice()->m_pcCurrentConfiguration->getInterface(4);
    ASSERT_TRUE(b.service->matchInterface(larger, false));
    b.interface = larger;
    b.Run();
    ASSERT_EQ(b.midi->m_pcMidiInPipe->m_uMaxPacketSize, 64u);
    receives(0x85, 0xB1);
}

TEST(UsbMidiTransportTest, OutputPacketFromTheClientQueuesReachesTheDevice)
{
    RawMidiBus b;
    ASSERT_NE(b.midi, nullptr);
    b.Run();
    std::vector<char> memory(MidiQueue::kHeaderSize + 64);
    std::vector<char> memory1(MidiQueue::kHeaderSize + 64);
    MidiQueue& port0 = *reinterpret_cast<MidiQueue*>(memory.data());
    MidiQueue& port1 = *reinterpret_cast<MidiQueue*>(memory1.data());
    EXPECT_TRUE(port0.init(64));
    EXPECT_TRUE(port1.init(64));
    const char sysex[] = {char(0xF0), 0x43, 0x10, 0x4C, char(0xF7)};
    EXPECT_EQ(port0.put(sysex, 5), 5u);

    USBMidiPattern pattern;
    MidiRB* rb = b.midi->findFreeRequestBlock(false);
    ASSERT_NE(rb, nullptr);
    rb->initWriteMidi();
    EXPECT_EQ(rb->placeMidiData(pattern, port0, port1), 1u); // budget 4 on transfer 0
    ASSERT_TRUE(b.midi->write(rb));
    b.bus.Step(2);
    const auto& received = b.device->Received(kOut);
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0], (std::vector<uint8_t>{0xF0, 0x43, 0x10, 0x4C, 0xFD, 0xFD, 0xFD, 0xFD, 0x55}));
    EXPECT_FALSE(rb->isUsed());
}

// Raw-MIDI output: the client fills the private block's queues, processing
// starts one chain of writes that goes on from each completion until both
// queues are empty; a second start while it runs leaves the bytes to it.
TEST(UsbMidiTransportTest, ProcessingSendsTheQueuedBytesInAChainOfWrites)
{
    RawMidiBus b;
    ASSERT_NE(b.midi, nullptr);
    b.Run();
    MidiSM* sm = b.midi->midiSM();
    const char port0[] = {char(0x90), 0x3C, 0x64, char(0x80), 0x3C, 0x00, char(0xF8)};
    const char port1[] = {char(0xFA)};
    EXPECT_EQ(sm->output[0].put(port0, sizeof port0), sizeof port0);
    EXPECT_EQ(sm->output[1].put(port1, sizeof port1), sizeof port1);
    b.midi->processMidi();
    EXPECT_EQ(sm->uProcessCounter, 1);
    b.midi->processMidi(); // a chain runs: nothing more starts
    EXPECT_EQ(sm->uProcessCounter, 1);
    b.bus.Step(10);
    const auto& received = b.device->Received(kOut);
    ASSERT_EQ(received.size(), 2u); // budget 4, then 3
    EXPECT_EQ(received[0], (std::vector<uint8_t>{0x90, 0x3C, 0x64, 0x80, 0xFA, 0xFD, 0xFD, 0xFD, 0x55}));
    EXPECT_EQ(received[1], (std::vector<uint8_t>{0x3C, 0x00, 0xF8, 0xFD, 0xFD, 0xFD, 0xFD, 0xFD, 0x55}));
    EXPECT_EQ(sm->uProcessCounter, 0);
    EXPECT_EQ(sm->output[0].held() + sm->output[1].held(), 0u);

    // A client's counter claiming a chain stops its own output only.
    sm->uProcessCounter = 3;
    EXPECT_EQ(sm->output[0].put(port0, 1), 1u);
    b.midi->processMidi();
    b.bus.Step(5);
    EXPECT_EQ(b.device->Received(kOut).size(), 2u);
    sm->uProcessCounter = 0;
    b.midi->processMidi();
    b.bus.Step(5);
    EXPECT_EQ(b.device->Received(kOut).size(), 3u);
}

TEST(UsbMidiTransportTest, WithoutPipesOrDeviceStateTheTransportStaysIdle)
{
    platform::log::Capture log;
    RawMidiBus b;
    ASSERT_NE(b.midi, nullptr);
    b.midi->assignPipes(nullptr);
    b.midi->configurationDone();
    b.midi->start(); // no pipes: marked started, nothing queued
    EXPECT_TRUE(b.midi->isStarted());
    EXPECT_EQ(b.midi->findFreeRequestBlock(true), nullptr);
    EXPECT_TRUE(log.Contains("USBMidiDevice::findFreeRequestBlock - no free request block"));
    EXPECT_FALSE(b.midi->read(nullptr));
    EXPECT_EQ(b.midi->getAllocatedBandWidth(), 0u);

    USBMidiDevice* orphan = new USBMidiDevice(*b.service);
    EXPECT_FALSE(orphan->init(false, nullptr));
    EXPECT_TRUE(log.Contains("USBMidiDevice init: could not allocate Shared memory"));
    orphan->release();
}

TEST(UsbMidiTransportTest, OpeningThePipesAnswersWhetherEveryOneOpened)
{
    RawMidiBus b;
    ASSERT_NE(b.midi, nullptr);
    ASSERT_NE(b.interface, nullptr);
    IOUSBInterface* usb = b.interface->getInterface();
    ASSERT_NE(usb, nullptr);
    if (!usb->isOpen(b.service)) {
        EXPECT_TRUE(usb->open(b.service)); // as the vendor port would hold it
    }
    b.midi->assignPipes(b.interface);
    EXPECT_TRUE(b.midi->initPipes());
    b.midi->closePipes();
    // An interface no longer held has no pipes to open: the configuration
    // must hear of it.
    b.midi->assignPipes(b.interface);
    b.interface->close(false);
    EXPECT_FALSE(b.midi->initPipes());
}

// A Karn-family device whose vendor port carries raw MIDI gets the transport
// at service start, with the identity of the device in its private block;
// the service releases it when it ends.
TEST(UsbMidiTransportTest, RawMidiKarnDeviceGetsTheTransportAtServiceStart)
{
    DriverBus b;
    APISpecificFeatures record{};
    record.setFeature(kSpecFeatureValid);
    record.setFeature(kSpecFeatureKarn);
    record.setFeature(kSpecFeatureRawMidiVendorPort);
    record.midiInterface = 3;
    record.midiAlternate = 0;
    AddPersonality(&record);

    platform::log::Capture log;
    auto device = sim::ProfileDevice::Load(kProfile);
    ASSERT_TRUE(device);
    const platform::usb::DeviceId id = b.bus.Plug(device, b.bus.RootHub(), 1);
    QvKernelDeviceTalvo* service = ServiceOn(b.Nub(id));
    ASSERT_NE(service, nullptr);
    QvDevice& d = *service->getDevice();
    ASSERT_NE(d.mpMidiDevice, nullptr);
    ASSERT_NE(d.mpMidiDevice->midiSM(), nullptr);
    EXPECT_EQ(d.mpMidiDevice->midiSM()->vendorID, kVendor);
    EXPECT_TRUE(log.Contains("USBMidiDevice [MIDI] vendor=7E57"));

    // With pipes, the MIDI client maps and attaches to the transport's
    // block, where its reads land, not to the vendor port's.
    QvConfigurationDescriptor* configuration = d.getConfigurationDescriptor(0);
    ASSERT_NE(configuration, nullptr);
    d.mpMidiDevice->assignPipes(configuration->getInterface(3));
    ASSERT_TRUE(d.mpMidiDevice->hasPipes());
    task_t task = platform::iokit::test::CreateTask("midi");
    io_service_t entry = IOServiceGetMatchingService(kIOMasterPortDefault, IOServiceMatching(kDriverServiceClass));
    io_connect_t connect = 0;
    ASSERT_EQ(IOServiceOpen(entry, platform::iokit::test::TaskPort(task), UCT_MIDI, &connect), kIOReturnSuccess);
    mach_vm_address_t address = 0;
    mach_vm_size_t size = 0;
    ASSERT_EQ(IOConnectMapMemory(connect, SMT_MIDI, platform::iokit::test::TaskPort(task), &address, &size,
                                 kIOMapAnywhere),
              kIOReturnSuccess);
    EXPECT_EQ(reinterpret_cast<MidiSM*>(uintptr_t(address)), d.mpMidiDevice->midiSM());
    OSXDispatch r{};
    r.iReq = Req_MidiAttach;
    r.body.words[0] = 1;
    size_t outSize = sizeof r;
    EXPECT_EQ(IOConnectCallStructMethod(connect, 0, &r, sizeof r, &r, &outSize), kIOReturnSuccess);
    EXPECT_EQ(d.mZK.mpMidiUserClient.client(), nullptr); // the port stays free
    EXPECT_EQ(IOServiceClose(connect), KERN_SUCCESS);
    EXPECT_EQ(IOObjectRelease(entry), KERN_SUCCESS);
    platform::iokit::test::ReleaseTask(task);
    d.mpMidiDevice->assignPipes(nullptr);

    // Unplugging ends the service, which releases the transport.
    EXPECT_TRUE(b.bus.Unplug(id));
}

} // namespace
