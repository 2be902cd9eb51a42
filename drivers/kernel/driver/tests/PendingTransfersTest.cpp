// A new stream beside the last one's transfers still on the bus: a stop
// aborts its transfers, and here the bus hands back none of the aborted
// completions before the device is configured again and streams (the bus
// is not stepped meanwhile, as when it is slow to return them). The new
// stream lays its blocks out for the pipes in force with none the bus still
// holds: it runs at its rate, no stale completion breaks it or ends its
// MIDI output chain, every read it queues is queued, and the device's end
// afterwards leaves nothing behind. Memory a stale completion would use
// after it was freed, or a transfer written past its buffer, stops the test
// (the sanitizer build).
#include "drivers/common/DeviceIdentities.h"
#include "drivers/kernel/driver/UsbMidiTransport.h"
#include "drivers/kernel/driver/tests/DriverTestSupport.h"
#include "drivers/kernel/driver/tests/InterleavingTrap.h"
#include "drivers/kernel/driver/tests/MidiPathDevices.h"
#include "drivers/kernel/driver/tests/UserSpaceConnections.h"

#include "platform/iokit/testing/IOKitTesting.h"
#include "sim/talvo/Synthesizer.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

using namespace kerneldrivertest;
namespace test = platform::iokit::test;

namespace {

constexpr uint16_t kBulkProduct = 0x6A43;

// A configured device of an engine, its endpoints, and what it streams.
struct Engine {
    const char* name;
    std::function<std::unique_ptr<StreamingDevice>()> make;
    uint8_t inAddress;
    // The configuration (by index) the new stream asks for.
    uint32_t nextConfiguration;
};

std::unique_ptr<StreamingDevice> BulkEngine(uint32_t secondPacket)
{
    sim::BulkAudioShape shape;
    shape.secondInPacket = shape.secondOutPacket = secondPacket;
    return std::make_unique<StreamingDevice>(sim::BulkDeviceProfile(kVantrelVendorID, kBulkProduct, shape),
                                             kVantrelVendorID, kBulkProduct, bulkStreamingRecord(2, 2), shape);
}

const Engine kEngines[] = {
    {"bulk", [] { return BulkEngine(0); }, 0x86, 0},
    {"bulk, into its second configuration of 1024-byte packets", [] { return BulkEngine(1024); }, 0x86, 1},
    {"interrupt (30-series)",
     [] {
         return std::make_unique<StreamingDevice>(sim::ThirtySeriesProfile(), kVantrelVendorID, kKRN30ProductID,
                                                  thirtySeriesRecord(), sim::ThirtySeriesShape(), 48000);
     },
     0x82, 0},
};

TEST(PendingTransfers, TheAudioEnginesStreamAgainBesideTheLastStreamsTransfers)
{
    for (const Engine& e : kEngines) {
        SCOPED_TRACE(e.name);
        const long objects = platform::iokit::LiveObjects();
        {
            std::unique_ptr<StreamingDevice> dev = e.make();
            ASSERT_NE(dev->d, nullptr);
            QvDevice& d = *dev->d;
            StateChanges changes;
            changes.Listen(dev->b->service);
            d.startStreaming();
            ASSERT_TRUE(d.m_bStreamingStarted);
            dev->Run(10);

            // The stop's aborted transfers stay on the bus through the new
            // configuration and the new stream's start.
            d.stopStreaming(true);
            const uint32_t rate = d.getCurrentSettings().iFrequency;
            d.getCurrentSettings().uConfiguration = e.nextConfiguration;
            ASSERT_EQ(dev->b->service->reqConfigureDevice(), kIOReturnSuccess);
            d.getCurrentSettings().iFrequency = rate;
            d.startStreaming();
            ASSERT_TRUE(d.m_bStreamingStarted);
            const uint64_t before = dev->Ring().getFramePos();
            dev->Run(50);
            EXPECT_TRUE(d.m_bStreamingStarted) << "no stale completion stops the stream";
            for (const JV_StateChange& c : changes.received) {
                EXPECT_NE(c.code, uint32_t(STC_STREAM_BROKEN)) << "no stale completion breaks it";
            }
            EXPECT_GE(dev->Ring().getFramePos() - before, uint64_t(rate) * 40 / 1000) << "it runs at its rate";
            EXPECT_GT(dev->b->bus.Pending(dev->b->id, e.inAddress), 0u);
        }
        EXPECT_EQ(platform::iokit::LiveObjects(), objects);
    }
}

// A program that configured a device of a MIDI path and attached a MIDI
// client, its block mapped.
struct MidiProgram {
    task_t task = test::CreateTask("program");
    io_connect_t audio = 0;
    io_connect_t midi = 0;
    MidiSM* block = nullptr;

    MidiProgram()
    {
        // Configured first: the device's MIDI block is then the one its
        // configuration gave pipes.
        audio = OpenConnection(UCT_AUDIO, task);
        midi = OpenConnection(UCT_MIDI, task);
        if (!audio || !midi)
            return;
        OSXDispatch r = Request(Req_ConfigureDevice);
        EXPECT_EQ(Call(audio, UCT_AUDIO, r), kIOReturnSuccess);
        mach_vm_address_t address = 0;
        mach_vm_size_t size = 0;
        if (IOConnectMapMemory(midi, SMT_MIDI, test::TaskPort(task), &address, &size, kIOMapAnywhere) !=
            kIOReturnSuccess)
            return;
        block = reinterpret_cast<MidiSM*>(uintptr_t(address));
        r = Request(Req_MidiAttach, 1);
        EXPECT_EQ(Call(midi, UCT_MIDI, r), kIOReturnSuccess);
    }
    ~MidiProgram()
    {
        for (io_connect_t c : {midi, audio})
            if (c) {
                EXPECT_EQ(IOServiceClose(c), KERN_SUCCESS);
            }
        test::ReleaseTask(task);
    }
    void Queue(const std::vector<uint8_t>& bytes)
    {
        EXPECT_EQ(block->output[0].put(reinterpret_cast<const char*>(bytes.data()), uint32_t(bytes.size())), bytes.size());
    }
    IOReturn Send(const std::vector<uint8_t>& bytes)
    {
        Queue(bytes);
        OSXDispatch r = Request(Req_ProcessMidi);
        return Call(midi, UCT_MIDI, r);
    }
};

// Reads queued on a MIDI path's IN endpoint (0x84 on both) now.
size_t ReadsQueued(MidiPathDevice& device) { return device.Bus().bus.Pending(device.Id(), 0x84); }

// A MIDI path stops (its reads and a write aborted on the bus) and starts
// again while the first of their completions is held before it enters the
// stream gate (the others wait behind it): the stale completions come
// after the new run began. Every read of the new run is queued, and the
// bytes a client queued meanwhile leave: no stale completion ends the new
// run's chain or holds a block the new run reads with. The device's MIDI
// reaches the client.
TEST(PendingTransfers, TheMidiPathsRunAgainBesideTheLastRunsTransfers)
{
    for (MidiPath path : {MidiPath::VendorPort, MidiPath::RawMidi}) {
        SCOPED_TRACE(NameOf(path));
        const long objects = platform::iokit::LiveObjects();
        {
            MidiPathDevice device(path);
            ASSERT_NE(device.Service(), nullptr);
            MidiProgram program;
            ASSERT_NE(program.block, nullptr);
            QvDevice& d = *device.Service()->getDevice();
            device.Step(2);
            const size_t reads = ReadsQueued(device);
            ASSERT_GT(reads, 0u);
            // The path's own stop and start, as the stream's stop and start run them.
            const auto stop = [&] {
                if (path == MidiPath::RawMidi)
                    d.mpMidiDevice->stop();
                else
                    d.mZK.streamingStopped();
            };
            const auto start = [&] {
                StreamGate::Held gate(d.mStreamGate);
                if (path == MidiPath::RawMidi)
                    d.mpMidiDevice->start();
                else
                    d.mZK.streamingStarted();
            };
            ASSERT_EQ(program.Send({0x90, 0x3C, 0x64}), kIOReturnSuccess); // a write on the bus
            stop();
            const std::vector<uint8_t> noteOff = {0x80, 0x3C, 0x00};
            program.Queue(noteOff); // left for the next run
            {
                InterleavingTrap trap(InterleavingTrap::GateEntry{0}, start);
                device.Bus().bus.DeliverCompletions();
                ASSERT_TRUE(trap.Fired());
            }
            EXPECT_EQ(ReadsQueued(device), reads) << "every read of the new run is queued";

            device.Send({0xB0, 0x07, 0x7F});
            for (int i = 0; i < 40 && (device.Received().size() < noteOff.size() || program.block->output[0].held());
                 ++i)
                device.Step(1);
            const std::vector<uint8_t> got = device.Received();
            ASSERT_GE(got.size(), noteOff.size()) << "the client's bytes leave";
            EXPECT_EQ(std::vector<uint8_t>(got.end() - 3, got.end()), noteOff);
            EXPECT_EQ(program.block->output[0].held(), 0u);
            MidiIOElement e{};
            ASSERT_TRUE(program.block->input[0].get(&e)) << "the device's MIDI reaches the client";
            EXPECT_EQ(std::vector<uint8_t>(e.data, e.data + e.count), (std::vector<uint8_t>{0xB0, 0x07, 0x7F}));
        }
        EXPECT_EQ(platform::iokit::LiveObjects(), objects);
    }
}

// The synthesizer's isochronous rings: a new rate's configuration lays the
// rings out while the stop's aborted reads and writes are still on the bus.
// A block the bus holds is let go with its transfer and a new one takes its
// place: no block is queued twice (each stream keeps its three blocks on
// the bus), and pulling the device afterwards frees nothing the bus holds.
TEST(PendingTransfers, TheIsochronousRingsAreLaidOutAgainBesideTheLastStreamsTransfers)
{
    const long objects = platform::iokit::LiveObjects();
    {
        DriverBus b;
        const platform::usb::DeviceId id = b.bus.Plug(std::make_shared<sim::Synthesizer>(), b.bus.RootHub(), 1);
        QvKernelDeviceTalvo* service = ServiceOn(b.Nub(id));
        ASSERT_NE(service, nullptr);
        QvDevice& d = *service->getDevice();
        ASSERT_EQ(service->reqConfigureDevice(), kIOReturnSuccess);
        d.getDriverSM()->bIsConfigured = 1u;
        d.startStreaming();
        ASSERT_TRUE(d.m_bStreamingStarted);
        const auto run = [&](uint32_t frames) {
            for (uint32_t i = 0; i < frames; ++i) {
                b.bus.Step(1);
                d.mRTThread.step();
            }
        };
        run(20);
        JvChannelSettings other = d.getCurrentSettings();
        other.iFrequency = other.iFrequency == 48000 ? 44100 : 48000;
        ASSERT_TRUE(d.onPrepareNewConfig(other, 0, false));
        d.startStreamAfterConfig();
        ASSERT_TRUE(d.m_bStreamingStarted);
        for (int i = 0; i < 30; ++i) {
            run(1);
            EXPECT_LE(b.bus.Pending(id, sim::Synthesizer::kToHostEndpoint), 3u) << "frame " << i;
            EXPECT_LE(b.bus.Pending(id, sim::Synthesizer::kFromHostEndpoint), 3u) << "frame " << i;
        }
        EXPECT_TRUE(d.m_bStreamingStarted);
        EXPECT_TRUE(b.bus.Unplug(id));
        b.bus.DeliverCompletions();
    }
    EXPECT_EQ(platform::iokit::LiveObjects(), objects);
}

} // namespace
