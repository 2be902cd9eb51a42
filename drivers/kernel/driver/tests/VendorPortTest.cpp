// The vendor port on simulated devices with a vendor-class MIDI interface:
// framed and plain output packets as the device decodes them, the output
// chain, the control channel, the reads kept queued, the MIDI parsers, the
// register reports of the routing-register devices RR-A to RR-D, the level
// meters, the MIDI client's attach, and MIDI block contents a hostile client
// wrote.
#include "drivers/kernel/driver/VendorPort.h"

#include "drivers/common/DeviceIdentities.h"
#include "drivers/kernel/driver/DriverData.h"
#include "drivers/kernel/driver/TalvoPersonality.h"
#include "drivers/kernel/driver/UserClients.h"
#include "drivers/kernel/driver/tests/DriverTestSupport.h"
#include "platform/system/Log.h"
#include "sim/bulk/BulkAudioEndpoints.h"
#include "sim/talvo/Synthesizer.h"
#include "sim/vendorport/VendorPortEndpoints.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using namespace kerneldrivertest;

namespace {

using Bytes = std::vector<uint8_t>;
constexpr uint16_t kOtherVendor = 0x7E60; // a maker without device-specific paths
constexpr uint16_t kOtherProduct = 0x0A11;

// A behaviour record that makes a device a regular-MIDI device of the
// framework's family, streaming 2 × 24 bits at 44.1 kHz.
APISpecificFeatures RegularMidiRecord()
{
    APISpecificFeatures r{};
    r.setFeature(kSpecFeatureValid);
    r.setFeature(kSpecFeatureMidiVendorPort);
    r.outputInterface = 1; // the stereo shape's streaming interfaces
    r.inputInterface = 2;
    r.setEveryFormat(2, 24, {}, 44100);
    return r;
}

// A configured device with the vendor port on interface 3; `inACR` is the
// personality's input setting (255: chosen by device).
struct PortDevice {
    std::shared_ptr<sim::VendorPortEndpoints> endpoints;
    APISpecificFeatures record{};
    std::unique_ptr<ProfileBus> b;
    QvDevice* d = nullptr;
    ZK* port = nullptr;
    MidiUserClientTalvo* client = nullptr;

    PortDevice(uint16_t vendor, uint16_t product, const sim::VendorPortShape& shape,
               const APISpecificFeatures* rec = nullptr, uint32_t inACR = 255, const char* speed = "full")
        : PortDevice(DuoProfile(vendor, product, {.speed = speed, .extra = sim::VendorPortInterface(shape).c_str()}),
                     vendor, product, shape, rec, inACR)
    {
    }
    // A device of its own profile text, the port's endpoints in it.
    PortDevice(const std::string& profile, uint16_t vendor, uint16_t product, const sim::VendorPortShape& shape,
               const APISpecificFeatures* rec = nullptr, uint32_t inACR = 255)
        : endpoints(std::make_shared<sim::VendorPortEndpoints>(shape))
    {
        if (rec)
            record = *rec;
        b = std::make_unique<ProfileBus>(profile, vendor, product, rec ? &record : nullptr,
                                         [this](sim::ProfileDevice& p) { p.AddBehaviour(endpoints); });
        if (!b->service)
            return;
        d = b->service->getDevice();
        d->setInACR(inACR);
        platform::log::Capture cap;
        EXPECT_EQ(b->service->reqConfigureDevice(), kIOReturnSuccess) << cap.Text();
        d->getDriverSM()->bIsConfigured = 1u;
        port = &d->mZK;
    }
    ~PortDevice()
    {
        if (!port)
            return;
        port->streamingStopped();
        b->bus.Step(2); // the aborted transfers complete
        if (client) {
            port->clientDetach(client);
            client->release();
        }
        b->service->unconfigureDevice(false);
        b->bus.DeliverCompletions();
    }
    void Start() { port->streamingStarted(); }
    void Attach()
    {
        client = OSTypeAlloc(MidiUserClientTalvo);
        ASSERT_TRUE(port->clientAttach(client));
    }
    void Queue(int output, const Bytes& bytes)
    {
        EXPECT_EQ(port->midiSM()->output[output].put(reinterpret_cast<const char*>(bytes.data()), uint32_t(bytes.size())), bytes.size());
    }
    void Step(uint32_t frames = 1) { b->bus.Step(frames); }
    // Every byte waiting in an input ring, frames joined.
    Bytes Received(int ring)
    {
        Bytes all;
        MidiIOElement e{};
        while (port->midiSM()->input[ring].get(&e))
            all.insert(all.end(), e.data, e.data + e.count);
        return all;
    }
};

Bytes Range(uint8_t first, size_t n)
{
    Bytes b(n);
    for (size_t i = 0; i < n; ++i)
        b[i] = uint8_t(first + i);
    return b;
}

// ---- output -------------------------------------------------------------------------------

TEST(VendorPortTest, FramedPacketsCarryBothPortsAndTheControlByteUntilTheQueuesAreEmpty)
{
    struct Case {
        uint32_t inACR;
        int32_t port1Offset;
        Bytes port1Expected;
    } cases[] = {
        {255, 4, Range(0x40, 5)}, // two ports of four bytes
        {3, 0, {}},               // one port: bytes 4 to 7 stay filler whatever queue 1 holds
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.inACR);
        PortDevice p(kOtherVendor, kOtherProduct, {.packetSize = 9, .port1Offset = uint32_t(k.port1Offset)}, nullptr,
                     k.inACR);
        ASSERT_NE(p.port, nullptr);
        EXPECT_EQ(p.port->mPacketSize, 9);
        p.Start();
        EXPECT_EQ(p.port->mPort1Offset, k.port1Offset);
        p.Queue(0, Range(0x10, 10));
        p.Queue(1, Range(0x40, 5));
        p.port->fireOutput();
        p.Step(20);
        const auto packets = p.endpoints->Packets();
        ASSERT_GE(packets.size(), 3u);
        // Budget 4 on transfer 0, then 3: bytes 0 to 3 from queue 0.
        EXPECT_EQ(Bytes(packets[0].begin(), packets[0].begin() + 4), Range(0x10, 4));
        if (k.port1Offset == 0) {
            EXPECT_EQ(Bytes(packets[0].begin() + 4, packets[0].begin() + 8), Bytes(4, 0xFD));
        }
        EXPECT_EQ(packets[0][8], 0xE0); // the control byte after configuration
        EXPECT_EQ(p.endpoints->Port0(), Range(0x10, 10));
        EXPECT_EQ(p.endpoints->Port1(), k.port1Expected);
        // Bytes of a port the packets do not carry keep no chain running.
        EXPECT_EQ(p.port->midiSM()->output[0].held(), 0u);
        EXPECT_EQ(p.port->midiSM()->output[1].held(), 0u);
        EXPECT_EQ(p.port->midiSM()->uProcessCounter, 0);
        EXPECT_EQ(p.endpoints->Packets().size(), 3u);
    }
}

TEST(VendorPortTest, ASecondFireWhileTheChainRunsLeavesTheBytesToIt)
{
    platform::log::Capture log;
    PortDevice p(kOtherVendor, kOtherProduct, {.packetSize = 9});
    ASSERT_NE(p.port, nullptr);
    p.Start();
    p.Queue(0, Range(1, 6));
    p.port->fireOutput();
    EXPECT_EQ(p.port->midiSM()->uProcessCounter, 1);
    p.Queue(0, Range(7, 3));
    p.port->fireOutput();
    EXPECT_TRUE(log.Contains("ZK::fireOutputFunction uProcessCounter>0"));
    EXPECT_EQ(p.port->midiSM()->uProcessCounter, 1);
    p.Step(20);
    EXPECT_EQ(p.endpoints->Port0(), Range(1, 9));
    EXPECT_EQ(p.port->midiSM()->uProcessCounter, 0);
}

TEST(VendorPortTest, PlainPacketsCarryPortZeroOnlyAndDropControlAndPortOneBytes)
{
    const APISpecificFeatures record = RegularMidiRecord();
    PortDevice p(kOtherVendor, kOtherProduct, {.packetSize = 16, .layout = sim::VendorPortLayout::Plain}, &record);
    ASSERT_NE(p.port, nullptr);
    EXPECT_EQ(p.port->mPacketSize, 16);
    EXPECT_TRUE(p.port->plainLayout());
    p.Start();
    p.Queue(0, Range(0, 40));
    p.Queue(1, Range(0x60, 3));
    p.port->fireOutput();
    p.Step(20);
    const auto packets = p.endpoints->Packets();
    ASSERT_EQ(packets.size(), 3u); // 16 + 16 + 8: each transfer as long as its bytes
    EXPECT_EQ(packets[2].size(), 8u);
    EXPECT_EQ(p.endpoints->Port0(), Range(0, 40));
    // Port-1 and control bytes have no place: dropped, no packet for them.
    EXPECT_EQ(p.port->midiSM()->uProcessCounter, 0);
    EXPECT_EQ(p.port->midiSM()->output[1].held(), 0u);
    const Bytes control(300, 0x42);
    EXPECT_EQ(p.port->sendCPort(reinterpret_cast<const char*>(control.data()), 300), kIOReturnSuccess);
    p.Step(5);
    EXPECT_EQ(p.endpoints->Packets().size(), 3u);
    EXPECT_EQ(p.port->mControlQueue.held(), 0u);
}

// A Varnak device: its port is on interface 3 in the plain layout with
// 64-byte packets; 100 bytes of port 0 leave as 64 + 36.
TEST(VendorPortTest, VarnakPortSendsPlainPacketsOfSixtyFourBytes)
{
    PortDevice p(VarnakProfile(true), kVarnakVendorID, kVarnakFarlinkProducts[0],
                 {.packetSize = 64, .layout = sim::VendorPortLayout::Plain});
    ASSERT_NE(p.port, nullptr);
    ASSERT_TRUE(p.d->getVIDPID().isVarnakFarlink());
    EXPECT_EQ(p.port->mPacketSize, 64);
    EXPECT_TRUE(p.port->plainLayout());
    p.Start();
    p.Queue(0, Range(0, 100));
    p.port->fireOutput();
    p.Step(20);
    const auto packets = p.endpoints->Packets();
    ASSERT_EQ(packets.size(), 2u);
    EXPECT_EQ(packets[0].size(), 64u);
    EXPECT_EQ(packets[1].size(), 36u);
    EXPECT_EQ(p.endpoints->Port0(), Range(0, 100));
    EXPECT_EQ(p.port->midiSM()->uProcessCounter, 0);
}

TEST(VendorPortTest, StoppedPortClearsTheQueuesAndRefusesNothing)
{
    platform::log::Capture log;
    PortDevice p(kOtherVendor, kOtherProduct, {.packetSize = 9});
    ASSERT_NE(p.port, nullptr);
    p.Queue(0, Range(1, 5));
    p.port->fireOutput();
    EXPECT_TRUE(log.Contains("ZK::fireOutput() - mbRunning is false"));
    EXPECT_EQ(p.port->midiSM()->output[0].held(), 0u);
    const char bytes[3] = {1, 2, 3};
    EXPECT_EQ(p.port->sendCPort(bytes, 3), kIOReturnSuccess);
    EXPECT_EQ(p.port->mControlQueue.held(), 0u);
}

TEST(VendorPortTest, ControlBytesLeaveOnePerPacketAndANonDrainingPortFails)
{
    PortDevice p(kOtherVendor, kOtherProduct, {.packetSize = 9});
    ASSERT_NE(p.port, nullptr);
    p.Start();
    Bytes control(20);
    for (size_t i = 0; i < control.size(); ++i)
        control[i] = uint8_t(0x80 + i);
    EXPECT_EQ(p.port->sendCPort(reinterpret_cast<const char*>(control.data()), uint32_t(control.size())),
              kIOReturnSuccess);
    p.Step(40);
    EXPECT_EQ(p.endpoints->ControlBytes(), control); // one per packet, in order
    EXPECT_EQ(p.endpoints->Packets().size(), control.size());

    // 300 bytes with nothing draining the queue: 256 stored, ten attempts
    // 20 ms apart, then an error (the dispatcher refuses the command).
    QvPipeDescriptor* out = p.port->m_pcMidiOutPipe;
    p.port->m_pcMidiOutPipe = nullptr;
    const Bytes big(300, 0x42);
    const uint64_t before = platform::clock::Now();
    EXPECT_EQ(p.port->sendCPort(reinterpret_cast<const char*>(big.data()), 300), kIOReturnIOError);
    const uint64_t waited = (platform::clock::Now() - before) / platform::clock::kNsPerMs;
    EXPECT_GE(waited, 180u);
    EXPECT_LE(waited, 200u);
    EXPECT_EQ(p.port->mControlQueue.held(), 256u);
    p.port->m_pcMidiOutPipe = out;
}

// 300 control bytes while the port drains its queue: the first attempt
// stores 256, the packets carry one byte each while `sendCPort` waits its
// 20 ms, and a later attempt stores the rest. The call runs on its own
// thread; the test moves the bus (and the virtual clock) only while that
// thread sleeps.
TEST(VendorPortTest, ThreeHundredControlBytesDrainWhileTheCallWaits)
{
    PortDevice p(kOtherVendor, kOtherProduct, {.packetSize = 9});
    ASSERT_NE(p.port, nullptr);
    p.Start();
    Bytes control(300);
    for (size_t i = 0; i < control.size(); ++i)
        control[i] = uint8_t(i * 7);
    platform::clock::SetSleepAdvances(false);
    std::atomic<bool> done{false};
    IOReturn status = kIOReturnError;
    std::thread caller([&] {
        status = p.port->sendCPort(reinterpret_cast<const char*>(control.data()), uint32_t(control.size()));
        done.store(true);
    });
    uint32_t waits = 0;
    while (!done.load()) {
        if (platform::clock::Sleepers() == 1 && platform::clock::WokenBusy() == 0) {
            ++waits;
            p.Step(uint32_t(ZK::kControlRetryMs)); // reaches the caller's wake time
        } else {
            std::this_thread::yield();
        }
    }
    caller.join();
    platform::clock::SetSleepAdvances(true);
    EXPECT_EQ(status, kIOReturnSuccess);
    EXPECT_GE(waits, 1u);
    EXPECT_LT(waits, ZK::kControlAttempts);
    p.Step(300);
    EXPECT_EQ(p.endpoints->ControlBytes(), control); // every byte, in order, one per packet
    EXPECT_EQ(p.port->mControlQueue.held(), 0u);
}

TEST(VendorPortTest, FailedWriteEndsTheChainAndTheNextFireStartsAgain)
{
    platform::log::Capture log;
    PortDevice p(kOtherVendor, kOtherProduct, {.packetSize = 9});
    ASSERT_NE(p.port, nullptr);
    p.Start();
    p.b->bus.InjectFault(p.b->id, 0x04, platform::usb::Fault::Stall());
    p.Queue(0, Range(1, 8));
    p.port->fireOutput();
    p.Step(3);
    EXPECT_TRUE(log.Contains("ZK::outAsyncCompletionRoutine failed - status/bufferSizeRemaining"));
    EXPECT_EQ(p.port->midiSM()->uProcessCounter, 0);
    EXPECT_EQ(p.port->midiSM()->output[0].held(), 4u); // the failed packet's bytes are lost
}

// ---- input -------------------------------------------------------------------------------

TEST(VendorPortTest, SixteenReadsStayQueuedAndReceivedMidiReachesTheRings)
{
    platform::log::Capture log;
    PortDevice p(kOtherVendor, kOtherProduct, {.packetSize = 9});
    ASSERT_NE(p.port, nullptr);
    p.Attach();
    p.Start();
    EXPECT_EQ(p.port->readsInFlight(), 16u);
    EXPECT_EQ(p.port->ioCount(), 17u); // the running reference and 16 reads
    // Each input's block goes back before the next read is queued: the
    // port keeps its 16 reads.
    p.endpoints->Send({0x90, 0x3C, 0x64, 0xFD, 0xF8, 0xFD, 0xFD, 0xFD, 0xE0});
    p.Step(3);
    EXPECT_FALSE(log.Contains("ZK::bulkRead pRB is NULL"));
    EXPECT_EQ(p.port->readsInFlight(), 16u);
    EXPECT_EQ(p.port->ioCount(), 17u);
    p.endpoints->Send({0x80, 0x3C, 0x00, 0xFD, 0xFD, 0xFD, 0xFD, 0xFD, 0xE0});
    p.Step(3);
    EXPECT_EQ(p.port->readsInFlight(), 16u);
    EXPECT_EQ(p.port->ioCount(), 17u);
    EXPECT_EQ(p.Received(0), (Bytes{0x90, 0x3C, 0x64, 0x80, 0x3C, 0x00}));
    EXPECT_EQ(p.Received(1), (Bytes{0xF8}));
    EXPECT_GE(p.client->triggers(), 2u);

    // The stop aborts the reads; the counter returns to 0 with the banner.
    p.port->streamingStopped();
    p.Step(2);
    EXPECT_EQ(p.port->ioCount(), 0u);
    EXPECT_TRUE(log.Contains("ZK MIDI STOP EVENT"));
}

TEST(VendorPortTest, EachParserTakesItsBytes)
{
    struct Case {
        const char* name;
        ZK::InputParser parser;
        Bytes packet;
        uint32_t received;
        Bytes ring0, ring1;
    } cases[] = {
        {"Reg", ZK::inACR_Reg, {0xF0, 0x01, 0x02, 0xF7, 0x55}, 4, {0xF0, 0x01, 0x02, 0xF7}, {}},
        {"M4_C1 short", ZK::inACR_M4_C1, {0x90, 0x40}, 2, {0x90, 0x40, 0x00, 0x00}, {}},
        {"M4_M4_C1", ZK::inACR_M4_M4_C1, {1, 2, 0xFD, 0xFD, 3, 0xFD, 0xFD, 0xFD, 9}, 9, {1, 2}, {3}},
        {"M1_C1 filler", ZK::inACR_M1_C1, {0xFD, 1, 2}, 3, {}, {}},
        {"M1_C1", ZK::inACR_M1_C1, {0xFE, 1, 2}, 3, {0xFE}, {}},
        {"M2", ZK::inACR_M2, {0x90, 0x41, 7}, 3, {0x90, 0x41}, {}},
        {"Dense", ZK::inACR_Dense, Range(1, 9), 9, Range(1, 8), {}},
    };
    PortDevice p(kOtherVendor, kOtherProduct, {.packetSize = 9});
    ASSERT_NE(p.port, nullptr);
    platform::log::Capture log;
    // Without a client nothing is stored.
    ZK::inACR_M4_C1(p.port, "\x90\x40\x00\x00", 4);
    EXPECT_TRUE(p.Received(0).empty());
    ZK::inACR_Reg(p.port, "\x90", 1);
    EXPECT_TRUE(log.Contains("mpMidiUserClient NULL!"));
    p.Attach();
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        Bytes block(512, 0);
        std::copy(k.packet.begin(), k.packet.end(), block.begin());
        k.parser(p.port, reinterpret_cast<const char*>(block.data()), k.received);
        EXPECT_EQ(p.Received(0), k.ring0);
        EXPECT_EQ(p.Received(1), k.ring1);
    }
    EXPECT_TRUE(log.Contains("inACR_M2 FFFFFF90 41"));
}

TEST(VendorPortTest, ParserChoiceByTheInputSetting)
{
    struct Case {
        uint32_t setting;
        uint32_t rate;
        ZK::InputParser parser;
        int32_t offset;
    } cases[] = {
        {0, 44100, ZK::inACR_Reg, 0},
        {2, 44100, ZK::inACR_M4_C1, 4},
        {3, 44100, ZK::inACR_M4_C1, 0},
        {4, 44100, ZK::inACR_M4_M4_C1, 4},
        {5, 44100, ZK::inACR_M1_C1, 0},
        {6, 44100, ZK::inACR_RRFootSwitch, 0},
        {7, 44100, ZK::inACR_RRDigitalIn, 0},
        {8, 44100, ZK::inACR_Dense, 0},
        {12, 44100, ZK::inACR_M4_M4_C1, 4},
        // The bulk choice by rate; no interrupt input of 1024 bytes here.
        {1, 44100, ZK::inACR_M4_C1, 0},
        {1, 96000, ZK::inACR_M1_C1, 0},
        {1, 22050, ZK::inACR_M4_M4_C1, 4}, // an unlisted rate keeps what was chosen
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << k.setting << " at " << k.rate);
        platform::log::Capture log;
        PortDevice p(kOtherVendor, kOtherProduct, {.packetSize = 9}, nullptr, k.setting);
        ASSERT_NE(p.port, nullptr);
        p.d->getCurrentSettings().iFrequency = k.rate;
        p.Start();
        EXPECT_EQ(p.port->mInCompletionRoutine, k.parser);
        EXPECT_EQ(p.port->mPort1Offset, k.offset);
        EXPECT_EQ(log.Contains("ZK::streamingStarted() invalid samplerate"), k.rate == 22050);
    }
}

// A bulk-streaming device at 88.2 and 96 kHz takes the two-byte parser only
// when its audio input pipe is an interrupt pipe of 1024-byte packets.
TEST(VendorPortTest, BulkChoiceAtHighRatesFollowsTheAudioInputPipe)
{
    struct Case {
        bool interrupt;
        uint32_t packet;
        uint32_t rate;
        ZK::InputParser parser;
    } cases[] = {
        {true, 1024, 88200, ZK::inACR_M2},  {true, 1024, 96000, ZK::inACR_M2},
        {false, 1024, 96000, ZK::inACR_M1_C1}, {true, 512, 96000, ZK::inACR_M1_C1},
        {true, 1024, 48000, ZK::inACR_M4_C1},
    };
    const sim::VendorPortShape port{.packetSize = 9};
    const APISpecificFeatures record = bulkStreamingRecord(2, 2);
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << (k.interrupt ? "interrupt " : "bulk ") << k.packet << " at " << k.rate);
        sim::BulkAudioShape shape;
        shape.interruptIn = k.interrupt;
        shape.inPacket = k.packet;
        const std::string profile =
            sim::BulkDeviceProfile(kVantrelVendorID, 0x6A40, shape) + sim::VendorPortInterface(port);
        PortDevice p(profile, kVantrelVendorID, 0x6A40, port, &record);
        ASSERT_NE(p.port, nullptr);
        ASSERT_NE(p.d->m_pcBulkInPipe, nullptr);
        EXPECT_EQ(p.d->m_pcBulkInPipe->isInterruptInPipe(), k.interrupt);
        p.d->getCurrentSettings().iFrequency = k.rate;
        p.Start();
        EXPECT_EQ(p.port->mInCompletionRoutine, k.parser);
        EXPECT_EQ(p.port->mPort1Offset, 0);
    }
}

// ---- routing-register devices ----------------------------------------------------------

struct RRDevice : PortDevice {
    StateChanges changes;
    explicit RRDevice(uint16_t product, const APISpecificFeatures& rec)
        : PortDevice(kRoutingMakerVendorID, product, {.packetSize = 512, .layout = sim::VendorPortLayout::Plain}, &rec,
                     255, "high")
    {
        if (!port)
            return;
        changes.Listen(b->service);
        Attach();
        Start();
    }
    void Report(const std::vector<sim::RegisterWord>& words)
    {
        endpoints->SendRegisters(words);
        Step(3);
    }
    std::vector<uint32_t> Codes() const
    {
        std::vector<uint32_t> codes;
        for (const JV_StateChange& c : changes.received)
            codes.push_back(c.code);
        return codes;
    }
};

constexpr uint16_t kRRA = 0x0901, kRRB = 0x0902, kRRC = 0x0903, kRRD = 0x0904;

TEST(VendorPortTest, RoutingRegisterDevicesTakeThePlainLayoutAndTheirParser)
{
    const APISpecificFeatures record = RegularMidiRecord();
    struct Case {
        uint16_t product;
        ZK::InputParser parser;
    } cases[] = {{kRRA, ZK::inACR_RRFootSwitch}, {kRRB, ZK::inACR_RRFootSwitch},
                 {kRRC, ZK::inACR_RRDigitalIn}, {kRRD, ZK::inACR_RRDigitalIn}};
    for (const Case& k : cases) {
        RRDevice r(k.product, record);
        ASSERT_NE(r.port, nullptr);
        EXPECT_EQ(r.port->mPacketSize, 512);
        EXPECT_EQ(r.port->mInCompletionRoutine, k.parser);
        EXPECT_EQ(r.port->mPort1Offset, 0);
    }
}

TEST(VendorPortTest, RegisterWalksStopAtZeroOrAForeignTag)
{
    const APISpecificFeatures record = RegularMidiRecord();
    RRDevice r(kRRC, record);
    ASSERT_NE(r.port, nullptr);
    r.d->mRegisters[0] = 0;
    // A first word of 0: nothing changes, no notification.
    r.Report({});
    EXPECT_TRUE(r.Codes().empty());
    // A word with another tag ends the walk though tagged words follow.
    Bytes packet = sim::RegisterReport({{102, 5}, {102, 6}}, 512);
    packet[0] = 0x0C;
    r.endpoints->Send(packet);
    r.Step(3);
    EXPECT_EQ(r.d->mRegisters[0], 0);
    EXPECT_TRUE(r.Codes().empty());
    // Codes outside 102..117 are passed over; the walk goes on.
    r.Report({{99, 1}, {102, -3}});
    EXPECT_EQ(r.d->mRegisters[0], 0xFFFD);
    EXPECT_EQ(r.Codes(), (std::vector<uint32_t>{STC_MixerValuesChanged}));
}

TEST(VendorPortTest, StatusReportsOfRRAandRRB)
{
    const APISpecificFeatures record = RegularMidiRecord();
    {
        platform::log::Capture log;
        RRDevice a(kRRA, record);
        ASSERT_NE(a.port, nullptr);
        a.d->mRegisters[2] = 0x10;
        a.Report({{104, 0x14}}); // only bit 2 changes
        EXPECT_EQ(a.Codes(), (std::vector<uint32_t>{34}));
        EXPECT_FALSE(a.d->mConfigChanged);
        EXPECT_EQ(a.d->mRegisters[2], 0x14);
        EXPECT_FALSE(log.Contains("Changing config!"));
    }
    {
        platform::log::Capture log;
        RRDevice b(kRRB, record);
        ASSERT_NE(b.port, nullptr);
        b.d->mRegisters[2] = 0x00;
        b.Report({{104, 0x08}}); // bit 3 set, bits 1, 2 and 4 clear as before
        EXPECT_TRUE(log.Contains("Changing config!"));
        EXPECT_TRUE(log.Contains("Go to 4x6 mode"));
        EXPECT_EQ(b.d->mOutMixerMode, 1);
        EXPECT_EQ(b.d->getCurrentSettings().iInChannels, 4u);
        EXPECT_EQ(b.d->getCurrentSettings().iOutChannels, 6u);
        EXPECT_TRUE(b.d->mConfigChanged);
        EXPECT_EQ(b.Codes(), (std::vector<uint32_t>{34}));
    }
    {
        // Not read yet: the first report is only stored.
        RRDevice b(kRRB, record);
        ASSERT_NE(b.port, nullptr);
        b.d->mRegisters[2] = 0xFFFF;
        b.Report({{104, 0x02}});
        EXPECT_EQ(b.d->mRegisters[2], 0x02);
        EXPECT_TRUE(b.Codes().empty());
    }
}

TEST(VendorPortTest, ControlPanelButtonOfRRDArmsAndFiresWithinItsWindow)
{
    const APISpecificFeatures record = RegularMidiRecord();
    platform::log::Capture log;
    RRDevice r(kRRD, record);
    ASSERT_NE(r.port, nullptr);
    r.d->mRegisters[2] = 0x02;
    r.Report({{104, 0x00}}); // bit 1 to 0: arms
    EXPECT_EQ(r.port->mPanelArmed, 1u);
    IOSleep(1000);
    r.Report({{104, 0x02}}); // released within the window
    EXPECT_EQ(r.port->mPanelArmed, 0u);
    size_t panels = 0;
    for (uint32_t code : r.Codes())
        panels += code == STC_ActivateControlPanel;
    EXPECT_EQ(panels, 1u);
    // Released again without a new arming: too late, nothing sent.
    r.d->mRegisters[2] = 0x00;
    r.Report({{104, 0x02}});
    EXPECT_TRUE(log.Contains("Don't activate control Panel, too late!"));
    panels = 0;
    for (uint32_t code : r.Codes())
        panels += code == STC_ActivateControlPanel;
    EXPECT_EQ(panels, 1u);
    // Armed, then released after the window: too late again.
    r.d->mRegisters[2] = 0x02;
    r.Report({{104, 0x00}});
    EXPECT_EQ(r.port->mPanelArmed, 1u);
    platform::clock::Advance(ZK::kPanelWindow + 1);
    r.Report({{104, 0x02}});
    EXPECT_EQ(log.Count("Don't activate control Panel, too late!"), 2u);
    EXPECT_EQ(r.port->mPanelArmed, 0u);
    // On RR-C and RR-D status reports never change the configuration.
    EXPECT_FALSE(r.d->mConfigChanged);
}

TEST(VendorPortTest, FootSwitchGivesItsNotes)
{
    const APISpecificFeatures record = RegularMidiRecord();
    struct Case {
        const char* name;
        int8_t value;
        uint32_t heldMs;
        Bytes notes;
        const char* lastSent; // the log of the release's messages
    } cases[] = {
        {"short", 1, 200, {0x90, 0x5E, 0x7F, 0x90, 0x5E, 0x00}, "Sending 6 bytes to midi"},
        {"long", 1, 600, {0x90, 0x5D, 0x7F, 0x90, 0x5D, 0x00}, "Sending 6 bytes to midi"},
        {"second switch", 2, 0, {0x90, 0x5B, 0x7F, 0x90, 0x5B, 0x00}, "Sending 3 bytes to midi"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        gRRFootSwitch = {};
        platform::log::Capture log;
        RRDevice r(kRRA, record);
        ASSERT_NE(r.port, nullptr);
        r.Report({{106, k.value}});
        IOSleep(k.heldMs);
        r.Report({{105, k.value}});
        EXPECT_EQ(r.Received(0), k.notes);
        EXPECT_TRUE(log.Contains(k.lastSent));
        EXPECT_EQ(r.Codes(), (std::vector<uint32_t>{36, 36}));
    }
    EXPECT_EQ(gRRFootSwitch.state, 0);
    // Every word of a full packet may add two messages: none is lost.
    gRRFootSwitch = {};
    RRDevice r(kRRA, record);
    ASSERT_NE(r.port, nullptr);
    std::vector<sim::RegisterWord> words;
    for (int i = 0; i < 64; ++i) {
        words.push_back({106, 1});
        words.push_back({105, 1});
    }
    r.Report(words);
    EXPECT_EQ(r.Received(0).size(), 64u * 6);
    gRRFootSwitch = {};
}

TEST(VendorPortTest, DeviceMetersAndDigitalInputsReachTheOutputPeaks)
{
    const APISpecificFeatures record = RegularMidiRecord();
    platform::log::Capture log;
    RRDevice r(kRRC, record);
    ASSERT_NE(r.port, nullptr);
    r.Report({{107, 20}, {107, 21}, {108, 7}, {115, 14}, {116, -1}, {117, 3}});
    int32_t peaks[32] = {};
    r.d->readOutputPeaks(peaks);
    EXPECT_EQ(peaks[6], 21);
    EXPECT_EQ(peaks[31], 2); // one count per meter report
    EXPECT_EQ(peaks[7], 7);
    EXPECT_EQ(peaks[14], 14);
    EXPECT_EQ(peaks[15], -1);
    EXPECT_EQ(peaks[16], 3);
    EXPECT_TRUE(log.Contains("Get digital in 1 -1"));
    EXPECT_TRUE(log.Contains("Get digital in 2 3"));
}

// ---- level meters, client, hostile block -----------------------------------------------

TEST(VendorPortTest, LevelProcessorsAndTheReadThatClearsThem)
{
    struct Case {
        uint32_t sample;
        int8_t level;
    } cases[] = {{0x80000000u, 0}, {0x81000000u, 127}, {0x7F000000u, 127}, {0x10FFFFFFu, 16}, {0xF0000000u, 16}};
    for (const Case& k : cases) {
        char levels[32] = {};
        uint32_t frame[2] = {k.sample, 0x05000000u};
        LevelProcessor2CH(levels, reinterpret_cast<const char*>(frame));
        EXPECT_EQ(levels[0], k.level) << std::hex << k.sample;
        EXPECT_EQ(levels[1], 5);
    }
    EXPECT_EQ(levelProcessorFor(18), LevelProcessor18CH);
    EXPECT_EQ(levelProcessorFor(12), nullptr);

    PortDevice p(kOtherVendor, kOtherProduct, {.packetSize = 9});
    ASSERT_NE(p.port, nullptr);
    uint32_t frame[4] = {0x20000000u, 0, 0, 0x30000000u};
    LevelProcessor4CH(reinterpret_cast<char*>(p.port->mLevelInfo.inputLevels), reinterpret_cast<const char*>(frame));
    uint8_t info[64];
    ASSERT_TRUE(p.d->readLevelInfo(info));
    EXPECT_EQ(info[0], 0x20);
    EXPECT_EQ(info[3], 0x30);
    ASSERT_TRUE(p.d->readLevelInfo(info));
    EXPECT_EQ(Bytes(info, info + 64), Bytes(64, 0));
}

// The meters a device keeps are chosen at stream start by its role, its
// speed and its input count.
TEST(VendorPortTest, LevelProcessorsChosenByDevice)
{
    struct Case {
        uint16_t vendor, product;
        const char* speed;
        uint32_t inputs;
        LevelProcessor in, out;
    } const cases[] = {
        {kRoleMakerVendorID, 0x0880, "full", 2, LevelProcessor2CH, LevelProcessor2CH}, // two-channel meter
        {kRoleMakerVendorID, 0x0810, "high", 16, LevelProcessor16CH, LevelProcessor8CH}, // CPLD device
        {kRoleMakerVendorID, 0x0810, "high", 12, nullptr, LevelProcessor8CH},
        {kRoleMakerVendorID, 0x0810, "full", 16, nullptr, nullptr},
        {kRoutingMakerVendorID, kRRB, "high", 4, LevelProcessor4CH, nullptr},
        {kRoutingMakerVendorID, kRRC, "high", 4, nullptr, nullptr},
        {kRoutingMakerVendorID, kRRD, "high", 4, LevelProcessor4CH, nullptr},
        {kOtherVendor, kOtherProduct, "high", 2, nullptr, nullptr},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << k.vendor << "/" << k.product << " " << k.speed);
        ProfileBus b(DuoProfile(k.vendor, k.product, {.speed = k.speed}), k.vendor, k.product);
        ASSERT_NE(b.service, nullptr);
        QvDevice& d = *b.service->getDevice();
        d.getCurrentSettings().iInChannels = k.inputs;
        d.chooseLevelProcessors();
        EXPECT_EQ(d.mInputLevelProcessor, k.in);
        EXPECT_EQ(d.mOutputLevelProcessor, k.out);
    }
}

TEST(VendorPortTest, ClientAttachRules)
{
    PortDevice p(kOtherVendor, kOtherProduct, {.packetSize = 9});
    ASSERT_NE(p.port, nullptr);
    EXPECT_TRUE(p.port->clientAttach(nullptr)); // true, and no client attached
    EXPECT_EQ(p.port->mpMidiUserClient.client(), nullptr);
    p.Attach();
    MidiUserClientTalvo* other = OSTypeAlloc(MidiUserClientTalvo);
    platform::log::Capture log;
    EXPECT_FALSE(p.port->clientAttach(other));
    EXPECT_TRUE(log.Contains("ZK::clientAttach - already attached"));
    p.port->clientDetach(other); // not the attached client: nothing
    EXPECT_EQ(p.port->mpMidiUserClient.client(), p.client);
    other->release();
}

TEST(VendorPortTest, HostileBlockContentsNeverLeaveTheBuffers)
{
    // What a client may write into the block it maps: a counter that
    // claims a running chain, counts and indices beyond the queues.
    struct Case {
        const char* name;
        void (*spoil)(MidiSM&);
        bool outputRuns;
    } cases[] = {
        {"counter claims a chain", [](MidiSM& m) { m.uProcessCounter = 5; }, false},
        {"negative counter", [](MidiSM& m) { m.uProcessCounter = -7; }, true},
        // The queue starts over empty: one packet of fillers and the control byte.
        {"count beyond capacity",
         [](MidiSM& m) { __atomic_store_n(&m.output[0].count, 0xFFFFFFF0u, __ATOMIC_RELEASE); }, true},
        {"indices anywhere",
         [](MidiSM& m) {
             m.output[0].readIndex = 0xFFFF;
             m.input[0].writeIndex = 0xFFFFFFFFu;
             m.input[0].readIndex = 0x7FFFFFFFu;
         },
         true},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        PortDevice p(kOtherVendor, kOtherProduct, {.packetSize = 9, .echo = true});
        ASSERT_NE(p.port, nullptr);
        p.Attach();
        p.Start();
        p.Queue(0, {0x90, 0x3C, 0x7F});
        k.spoil(*p.port->midiSM());
        p.port->fireOutput();
        p.port->fireOutput(); // never a second chain on the same queue and blocks
        p.Step(10);
        EXPECT_EQ(!p.endpoints->Packets().empty(), k.outputRuns);
        EXPECT_LE(p.endpoints->Packets().size(), 2u);
        for (const auto& packet : p.endpoints->Packets())
            EXPECT_EQ(packet.size(), 9u);
        // The echo still lands in the input ring, within its elements.
        p.Received(0);
    }
}

TEST(VendorPortTest, TheSynthesizerTakesNoPipesButHasItsBlock)
{
    DriverBus b;
    auto synth = std::make_shared<sim::Synthesizer>();
    QvKernelDeviceTalvo* service = ServiceOn(b.Nub(b.bus.Plug(synth, b.bus.RootHub(), 1)));
    ASSERT_NE(service, nullptr);
    ASSERT_EQ(service->reqConfigureDevice(), kIOReturnSuccess);
    ZK& port = service->getDevice()->mZK;
    ASSERT_NE(port.midiSM(), nullptr);
    EXPECT_EQ(port.midiSM()->vendorID, kMorvexVendorID);
    EXPECT_EQ(port.m_pcMidiInPipe, nullptr);
    EXPECT_EQ(port.m_pcMidiOutPipe, nullptr);
    service->unconfigureDevice(false);
}

} // namespace
