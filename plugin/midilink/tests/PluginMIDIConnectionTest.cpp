/*
 * Tests a link to the MIDI driver against a MidiDriver that publishes a table of devices, each
 * with a ring in either direction and a port for requests. Init must come first: it finds the slot
 * for the link's location, after which Start and Stop send requests to the port while WriteMIDI
 * and ReadMIDI move 32-bit packets through the rings. The tests compare what one end sent with
 * what the other received. Later ones damage the table or the ring headers, take the driver away,
 * or run it in a forked process.
 */
#include "plugin/midilink/PluginMIDIConnection.h"
#include "platform/coremidi/MidiDriver.h"
#include "platform/system/Log.h"
#include "platform/system/testing/TempRoot.h"

#include <cstring>
#include <gtest/gtest.h>
#include <memory>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

using platform::coremidi::MidiDriver;

namespace {

constexpr uint32_t kLocation = 0x14100000;

class MIDIConnectionTest : public ::testing::Test {
protected:
    platform::test::TempRoot root; // a namespace of its own for the shared memory and ports
    // Declared after `root`, so it is built inside that namespace and destroyed before it goes.
    // Held by pointer so that a test can drop it midway, as when the driver quits.
    std::unique_ptr<MidiDriver> driver = std::make_unique<MidiDriver>();

    void SetUp() override { ASSERT_TRUE(driver->Running()); }

    static std::vector<unsigned long> ReadAll(PluginMIDIConnection& link)
    {
        std::vector<unsigned long> events;
        unsigned long event = 0;
        while (link.ReadMIDI(&event))
            events.push_back(event);
        return events;
    }
};

// The packet as the ring holds it: its first byte first in memory.
uint32_t Packet(uint8_t b0, uint8_t b1, uint8_t b2, uint8_t b3)
{
    // Copying through memory keeps b0 at the lowest address whatever the byte order: on a
    // little-endian machine Packet(0x29, 0x90, 60, 100) is 0x643C9029.
    uint8_t bytes[4] = {b0, b1, b2, b3};
    uint32_t word;
    std::memcpy(&word, bytes, 4);
    return word;
}

TEST_F(MIDIConnectionTest, ConnectsAndSendsStartAndStopRequests)
{
    // Another device is published first, so a link that took just any slot instead of the one for
    // kLocation would fail the last expectation.
    ASSERT_TRUE(driver->AddDevice(0x22000000));
    ASSERT_TRUE(driver->AddDevice(kLocation));
    PluginMIDIConnection link(kLocation);
    ASSERT_TRUE(link.Init());

    struct Case {
        int kind;
        // Kinds 1, 3 and 8 have requests of their own; the others tried here, 0, 9 and 12, share
        // 'st09'.
        int32_t request;
    } cases[] = {{3, 'st03'}, {1, 'st01'}, {8, 'st08'}, {0, 'st09'}, {9, 'st09'}, {12, 'st09'}};
    std::vector<int32_t> expected;
    for (const Case& c : cases) {
        EXPECT_TRUE(link.Start(c.kind)) << c.kind;
        expected.push_back(c.request);
    }
    EXPECT_TRUE(link.Stop());
    expected.push_back('stop');
    ASSERT_TRUE(driver->WaitForRequests(kLocation, expected.size()));
    EXPECT_EQ(driver->Requests(kLocation), expected);
    EXPECT_TRUE(driver->Requests(0x22000000).empty()) << "requests go to the device's own port";
}

TEST_F(MIDIConnectionTest, EventsTravelBothWays)
{
    ASSERT_TRUE(driver->AddDevice(kLocation));
    PluginMIDIConnection link(kLocation);
    ASSERT_TRUE(link.Init());

    // Towards the driver: zero words are skipped.
    uint32_t out[] = {Packet(0x29, 0x90, 60, 100), 0, Packet(0x2B, 0xB0, 7, 127)};
    // Eight bytes cover out[0] and the zero word, so one event arrives. TakeEvents also empties
    // the ring, so the twelve-byte call below shows two events and not three.
    EXPECT_TRUE(link.WriteMIDI(reinterpret_cast<unsigned char*>(out), 8));
    EXPECT_EQ(driver->TakeEvents(kLocation), (std::vector<uint32_t>{out[0]}));
    EXPECT_TRUE(link.WriteMIDI(reinterpret_cast<unsigned char*>(out), sizeof out));
    EXPECT_EQ(driver->TakeEvents(kLocation), (std::vector<uint32_t>{out[0], out[2]}));

    // From the driver, in order.
    std::vector<unsigned long> in = {Packet(0x09, 0x90, 64, 1), Packet(0x04, 0xF0, 0x00, 0x20),
                                     Packet(0x07, 0x01, 0x02, 0xF7)};
    for (unsigned long e : in)
        ASSERT_TRUE(driver->SendEvent(kLocation, uint32_t(e)));
    EXPECT_EQ(ReadAll(link), in);
}

TEST_F(MIDIConnectionTest, WriteRefusesWholeMessagesThatDoNotFit)
{
    ASSERT_TRUE(driver->AddDevice(kLocation, 12 + 4 * 8)); // capacity 8: seven events
    PluginMIDIConnection link(kLocation);
    ASSERT_TRUE(link.Init());
    std::vector<uint32_t> words(8);
    for (uint32_t i = 0; i < words.size(); ++i)
        words[i] = 0x100 + i;
    platform::log::Capture log;
    // 32 bytes need eight places, but a ring of capacity 8 keeps one free, so the whole message is
    // refused; 28 bytes fill it exactly.
    EXPECT_FALSE(link.WriteMIDI(reinterpret_cast<unsigned char*>(words.data()), 8 * 4));
    EXPECT_TRUE(log.Contains("not enough free bytes in midi write buffer"));
    EXPECT_TRUE(driver->TakeEvents(kLocation).empty()) << "nothing of a refused message is written";
    EXPECT_TRUE(link.WriteMIDI(reinterpret_cast<unsigned char*>(words.data()), 7 * 4));
    EXPECT_EQ(driver->TakeEvents(kLocation).size(), 7u);
}

TEST_F(MIDIConnectionTest, BufferStatusAndClear)
{
    ASSERT_TRUE(driver->AddDevice(kLocation)); // 16384 bytes: capacity 4093
    PluginMIDIConnection link(kLocation);
    ASSERT_TRUE(link.Init());
    unsigned long used = 1, free = 1;
    link.getMIDIBufferStatus(used, free);
    EXPECT_EQ(used, 0u);
    EXPECT_EQ(free, 4093u * 4);

    auto* ring = driver->ToDriverRing(kLocation);
    // A write index behind the read index means the data wraps: 4 - 10 + 4093 = 4087 words are
    // used, 16348 bytes, which leaves 6 words, 24 bytes. Clearing then moves the read index to the
    // write index, 4.
    ring->readIndex = 10;
    ring->writeIndex = 4;
    link.getMIDIBufferStatus(used, free);
    EXPECT_EQ(used, 16348u);
    EXPECT_EQ(free, 24u);

    link.clearBuffer();
    EXPECT_EQ(ring->readIndex, 4u);
    link.getMIDIBufferStatus(used, free);
    EXPECT_EQ(used, 0u);
}

TEST(MIDIConnectionWithoutDriver, InitFailsAndEveryOperationRefuses)
{
    platform::test::TempRoot root;
    platform::log::Capture log;
    PluginMIDIConnection link(kLocation);
    EXPECT_FALSE(link.Init());
    EXPECT_TRUE(log.Contains("Shared mem from MIDI driver not found!"));
    EXPECT_FALSE(link.Start(3));
    EXPECT_FALSE(link.Stop());
    uint32_t word = 0x90;
    EXPECT_FALSE(link.WriteMIDI(reinterpret_cast<unsigned char*>(&word), 4));
    unsigned long event = 0;
    EXPECT_FALSE(link.ReadMIDI(&event));
    // Without a ring the status call leaves its outputs alone, hence the odd starting values.
    unsigned long used = 7, free = 9;
    link.getMIDIBufferStatus(used, free);
    EXPECT_EQ(used, 7u);
    EXPECT_EQ(free, 9u);
    link.clearBuffer();
    link.Term();
}

TEST_F(MIDIConnectionTest, TableAndSlotAreCheckedBeforeUse)
{
    using platform::coremidi::DriverSlot;
    // `damage` runs after the device is published and before the link connects. `init` and
    // `canWrite` are separate because Init can succeed with a ring left unmapped or a port not
    // found, and writing is then refused.
    struct Case {
        const char* what;
        void (*damage)(MidiDriver&);
        bool init;
        bool canWrite;
    } cases[] = {
        {"sound table of version 1", [](MidiDriver& d) { d.Table()->version = 1; }, true, true},
        {"table of version 3", [](MidiDriver& d) { d.Table()->version = 3; }, false, false},
        {"no slot for the device", [](MidiDriver& d) { d.Slot(0)->key = 0x99; }, false, false},
        {"slot count beyond the table", [](MidiDriver& d) { d.Table()->slotCount = 0xFFFF; }, true, true},
        {"port name not terminated",
         [](MidiDriver& d) { std::memset(d.Slot(0)->portName, 'x', sizeof(DriverSlot::portName)); }, false, false},
        {"ring name not terminated",
         [](MidiDriver& d) { std::memset(d.Slot(0)->readRingName, 'x', sizeof(DriverSlot::readRingName)); }, false,
         false},
        {"negative ring size", [](MidiDriver& d) { d.Slot(0)->writeRingBytes = -4; }, false, false},
        {"huge ring size", [](MidiDriver& d) { d.Slot(0)->readRingBytes = 0x7FFFFFFF; }, false, false},
        // Larger than the shared memory behind it: not mapped, so never
        // touched past its end.
        {"ring size beyond its memory", [](MidiDriver& d) { d.Slot(0)->writeRingBytes = 0x8000; }, true, false},
        {"port name nobody serves",
         [](MidiDriver& d) { std::strcpy(d.Slot(0)->portName, "TalvoZN.gone.port"); }, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        driver.reset(); // the earlier driver's names go before the new one makes them
        driver = std::make_unique<MidiDriver>();
        ASSERT_TRUE(driver->AddDevice(kLocation));
        c.damage(*driver);
        PluginMIDIConnection link(kLocation);
        EXPECT_EQ(link.Init(), c.init);
        uint32_t word = Packet(0x29, 0x90, 60, 1);
        EXPECT_EQ(link.WriteMIDI(reinterpret_cast<unsigned char*>(&word), 4), c.canWrite);
    }
}

TEST_F(MIDIConnectionTest, DamagedRingHeadersAreRefusedWithoutOverrun)
{
    ASSERT_TRUE(driver->AddDevice(kLocation));
    PluginMIDIConnection link(kLocation);
    ASSERT_TRUE(link.Init());
    platform::log::Capture log;

    // Both indices lie below the claimed capacity, so checking them against it finds nothing
    // wrong. Only comparing the capacity with the size of the mapping stops a read some 8 GiB past
    // the start of the ring.
    auto* from = driver->FromDriverRing(kLocation);
    from->writeIndex = 1; // one event announced ...
    from->capacity = 0xFFFFFFF0; // ... in a ring claiming far more than its memory
    from->readIndex = 0x7FFFFFF0;
    unsigned long event = 0;
    EXPECT_FALSE(link.ReadMIDI(&event));
    EXPECT_FALSE(link.ReadMIDI(&event));

    auto* to = driver->ToDriverRing(kLocation);
    to->writeIndex = 5000; // past capacity 4093
    uint32_t word = Packet(0x29, 0x90, 60, 1);
    EXPECT_FALSE(link.WriteMIDI(reinterpret_cast<unsigned char*>(&word), 4));
    EXPECT_EQ(log.Count("MIDI ring damaged"), 2u) << "once per ring, not per call";

    // A fresh start of the link resets its own ring.
    ASSERT_TRUE(link.Init());
    EXPECT_TRUE(link.WriteMIDI(reinterpret_cast<unsigned char*>(&word), 4));
    EXPECT_EQ(driver->TakeEvents(kLocation), (std::vector<uint32_t>{word}));
}

TEST_F(MIDIConnectionTest, DriverGoingAway)
{
    ASSERT_TRUE(driver->AddDevice(kLocation));
    PluginMIDIConnection link(kLocation);
    ASSERT_TRUE(link.Init());

    driver->RemoveDevice(kLocation); // the device unplugged
    EXPECT_FALSE(link.Stop());
    link.Term();
    EXPECT_FALSE(link.Init());

    ASSERT_TRUE(driver->AddDevice(kLocation)); // plugged in again
    ASSERT_TRUE(link.Init());
    driver.reset(); // the driver quits
    // A request needs a live port, while the ring is memory the link has mapped itself: Start
    // fails but WriteMIDI still succeeds, with no driver left to take the event.
    EXPECT_FALSE(link.Start(3));
    uint32_t word = Packet(0x29, 0x90, 60, 1);
    EXPECT_TRUE(link.WriteMIDI(reinterpret_cast<unsigned char*>(&word), 4)) << "the mapping stays valid";
    link.Term();
    EXPECT_FALSE(link.Init());
}

// The driver in a process of its own: it publishes the device, sends three
// events, and on 'stop' reports what it received through a pipe.
TEST(MIDIConnectionAcrossProcesses, EventsAndRequestsReachTheDriverProcess)
{
    // Made before the fork so that parent and child share one namespace and find the same shared
    // memory and ports.
    platform::test::TempRoot root;
    int ready[2], report[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(report), 0);
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(ready[0]);
        ::close(report[0]);
        // Stays 1 unless the driver runs and the device is published; the parent checks it after
        // waitpid. The inner scope destroys the driver before _exit, which runs no destructors.
        int status = 1;
        {
            MidiDriver driver;
            if (driver.Running() && driver.AddDevice(kLocation)) {
                for (uint8_t n = 1; n <= 3; ++n) {
                    EXPECT_TRUE(driver.SendEvent(kLocation, Packet(0x09, 0x90, n, 100)));
                }
                // Sent once the three events are in the ring: the parent's read loop ends at the
                // first empty read, so it must not start earlier.
                char one = 1;
                (void)!::write(ready[1], &one, 1);
                // Waits for one more request each time round, until 'stop' arrives or the wait
                // fails. The events are taken only after that, so the parent has to write them
                // before it calls Stop.
                for (size_t seen = 1; driver.WaitForRequests(kLocation, seen); ++seen)
                    if (driver.Requests(kLocation).back() == 'stop')
                        break;
                std::vector<uint32_t> events = driver.TakeEvents(kLocation);
                std::vector<int32_t> requests = driver.Requests(kLocation);
                // The counts go first so that the parent can size its vectors: two events and two
                // requests make 8 + 8 + 8 bytes.
                uint32_t counts[2] = {uint32_t(events.size()), uint32_t(requests.size())};
                (void)!::write(report[1], counts, sizeof counts);
                (void)!::write(report[1], events.data(), events.size() * 4);
                (void)!::write(report[1], requests.data(), requests.size() * 4);
                status = 0;
            }
        }
        ::_exit(status);
    }
    ::close(ready[1]);
    ::close(report[1]);
    char one = 0;
    // With the parent's copy of the write end closed, a child that dies early makes this read
    // return 0 instead of blocking.
    ASSERT_EQ(::read(ready[0], &one, 1), 1);

    PluginMIDIConnection link(kLocation);
    ASSERT_TRUE(link.Init());
    EXPECT_TRUE(link.Start(3));
    unsigned long event = 0;
    std::vector<unsigned long> in;
    while (link.ReadMIDI(&event))
        in.push_back(event);
    EXPECT_EQ(in, (std::vector<unsigned long>{Packet(0x09, 0x90, 1, 100), Packet(0x09, 0x90, 2, 100),
                                              Packet(0x09, 0x90, 3, 100)}));
    uint32_t out[] = {Packet(0x2B, 0xB0, 1, 2), Packet(0x2B, 0xB0, 3, 4)};
    EXPECT_TRUE(link.WriteMIDI(reinterpret_cast<unsigned char*>(out), sizeof out));
    EXPECT_TRUE(link.Stop());

    uint32_t counts[2] = {};
    ASSERT_EQ(::read(report[0], counts, sizeof counts), ssize_t(sizeof counts));
    std::vector<uint32_t> events(counts[0]);
    std::vector<int32_t> requests(counts[1]);
    if (!events.empty()) {
        ASSERT_EQ(::read(report[0], events.data(), events.size() * 4), ssize_t(events.size() * 4));
    }
    if (!requests.empty()) {
        ASSERT_EQ(::read(report[0], requests.data(), requests.size() * 4), ssize_t(requests.size() * 4));
    }
    EXPECT_EQ(events, (std::vector<uint32_t>{out[0], out[1]}));
    EXPECT_EQ(requests, (std::vector<int32_t>{'st03', 'stop'}));
    link.Term();
    int status = -1;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    ::close(ready[0]);
    ::close(report[0]);
}

} // namespace
