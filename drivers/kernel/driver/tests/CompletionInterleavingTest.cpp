// The driver's completions against what their clients and the device do
// meanwhile: each interleaving is forced with a completion held at one of
// the driver's test points (a MIDI client's wake-up, input about to be
// stored in a MIDI block, an output chain that found its queues empty)
// while another thread closes a connection, pulls the device or queues
// bytes; and the vendor transfers a connection leaves on the bus when it
// closes. Memory a completion would use after it was freed, or write after
// its owner let it go, stops the test (the sanitizer build).
#include "drivers/kernel/driver/QvDevice.h"
#include "drivers/kernel/driver/UserClients.h"
#include "drivers/kernel/driver/tests/InterleavingTrap.h"
#include "drivers/kernel/driver/tests/MidiPathDevices.h"
#include "drivers/kernel/driver/tests/UserSpaceConnections.h"

#include "platform/iokit/testing/IOKitTesting.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

using namespace kerneldrivertest;
namespace test = platform::iokit::test;

namespace {

constexpr MidiPath kMidiPaths[] = {MidiPath::VendorPort, MidiPath::RawMidi};

// A program with connections to a device's driver: an audio connection
// that configured the device (so its MIDI paths run) and a MIDI connection
// attached to the device's MIDI block, mapped into the program.
struct Program {
    task_t task = test::CreateTask("program");
    io_connect_t audio = 0;
    io_connect_t midi = 0;
    MidiSM* block = nullptr;

    ~Program()
    {
        for (io_connect_t c : {midi, audio})
            if (c) {
                EXPECT_EQ(IOServiceClose(c), KERN_SUCCESS);
            }
        test::ReleaseTask(task);
    }
    void Configure()
    {
        audio = OpenConnection(UCT_AUDIO, task);
        ASSERT_NE(audio, 0u);
        OSXDispatch r = Request(Req_ConfigureDevice);
        ASSERT_EQ(Call(audio, UCT_AUDIO, r), kIOReturnSuccess);
    }
    void AttachMidi()
    {
        midi = OpenConnection(UCT_MIDI, task);
        ASSERT_NE(midi, 0u);
        mach_vm_address_t address = 0;
        mach_vm_size_t size = 0;
        ASSERT_EQ(IOConnectMapMemory(midi, SMT_MIDI, test::TaskPort(task), &address, &size, kIOMapAnywhere),
                  kIOReturnSuccess);
        block = reinterpret_cast<MidiSM*>(uintptr_t(address));
        OSXDispatch r = Request(Req_MidiAttach, 1);
        ASSERT_EQ(Call(midi, UCT_MIDI, r), kIOReturnSuccess);
    }
    // Queues bytes on port 0 and asks the driver to send them.
    IOReturn SendMidi(const std::vector<uint8_t>& bytes)
    {
        EXPECT_EQ(block->output[0].put(reinterpret_cast<const char*>(bytes.data()), uint32_t(bytes.size())), bytes.size());
        OSXDispatch r = Request(Req_ProcessMidi);
        return Call(midi, UCT_MIDI, r);
    }
    IOReturn CloseMidi()
    {
        const IOReturn r = IOServiceClose(midi);
        midi = 0;
        block = nullptr;
        return r;
    }
};

// A device of a MIDI path and a program that configured it and attached a
// MIDI client.
struct RunningPath {
    MidiPathDevice device;
    Program program;
    explicit RunningPath(MidiPath path) : device(path)
    {
        if (!device.Service())
            return;
        program.Configure();
        program.AttachMidi();
    }
};

// Runs `check` on a running device of each MIDI path.
template <class Check> void OnEachMidiPath(Check check)
{
    for (MidiPath path : kMidiPaths) {
        SCOPED_TRACE(NameOf(path));
        RunningPath run(path);
        ASSERT_NE(run.device.Service(), nullptr);
        check(run.device, run.program);
    }
}

// Steps the bus until `done` or `frames` frames.
template <class Done> void StepUntil(MidiPathDevice& device, uint32_t frames, Done done)
{
    for (uint32_t i = 0; i < frames && !done(); ++i)
        device.Step(1);
}

// A close of the MIDI connection meets its client's wake-up: a read
// completion stored input and is about to signal the client. The close
// waits for the wake-up (the client is released after it), then goes.
TEST(CompletionInterleaving, AMidiClientClosedWhileInputWakesItIsReleasedAfterTheWakeUp)
{
    OnEachMidiPath([](MidiPathDevice& device, Program& program) {
        const long objects = platform::iokit::LiveObjects();
        IOReturn closed = kIOReturnInvalid;
        {
            InterleavingTrap trap(DriverTestPoint::MidiClientWaking, 0, [&] { closed = program.CloseMidi(); });
            device.Send({0x90, 0x3C, 0x64});
            StepUntil(device, 20, [&] { return trap.Fired(); });
            EXPECT_TRUE(trap.Fired());
            EXPECT_TRUE(trap.ActionWaited()) << "the close waits for the wake-up";
        }
        EXPECT_EQ(closed, kIOReturnSuccess);
        EXPECT_LT(platform::iokit::LiveObjects(), objects) << "the MIDI client went";
    });
}

// The device is pulled, and its program ends, while a read completion is
// about to store input into the MIDI block, or a write completion is about
// to end the output chain: the device's end waits for the completion before
// it frees the block (and the raw-MIDI transport), and nothing is left
// afterwards.
TEST(CompletionInterleaving, TheDevicesEndWaitsForAMidiCompletionUnderWay)
{
    struct Where {
        const char* name;
        DriverTestPoint point;
        bool output;
    } const wheres[] = {
        {"read storing input", DriverTestPoint::MidiInputArriving, false},
        {"write ending the chain", DriverTestPoint::MidiChainFoundQueuesEmpty, true},
    };
    for (MidiPath path : kMidiPaths) {
        for (const Where& where : wheres) {
            SCOPED_TRACE(testing::Message() << NameOf(path) << ", " << where.name);
            const long objects = platform::iokit::LiveObjects();
            {
                MidiPathDevice device(path);
                ASSERT_NE(device.Service(), nullptr);
                auto program = std::make_unique<Program>();
                program->Configure();
                program->AttachMidi();
                if (where.output) {
                    ASSERT_EQ(program->SendMidi({0x90, 0x3C, 0x64}), kIOReturnSuccess);
                }
                {
                    InterleavingTrap trap(where.point, 0, [&] {
                        EXPECT_TRUE(device.Bus().bus.Unplug(device.Id()));
                        test::KillTask(program->task);
                        program->audio = program->midi = 0;
                    });
                    if (!where.output)
                        device.Send({0x90, 0x3C, 0x64});
                    StepUntil(device, 20, [&] { return trap.Fired(); });
                    EXPECT_TRUE(trap.Fired());
                    EXPECT_TRUE(trap.ActionWaited()) << "the device's end waits for the completion";
                }
                program.reset();
                device.Bus().bus.DeliverCompletions();
            }
            EXPECT_EQ(platform::iokit::LiveObjects(), objects);
        }
    }
}

// A client queues bytes and asks for output while the chain's last write
// completion has found the queues empty and not yet ended the chain: the
// request leaves the bytes to the running chain, and the chain, ending,
// sends them. No byte stays queued (a note-off would leave a note hanging).
TEST(CompletionInterleaving, BytesQueuedWhileTheOutputChainEndsAreSent)
{
    OnEachMidiPath([](MidiPathDevice& device, Program& program) {
        const std::vector<uint8_t> noteOn = {0x90, 0x3C, 0x64};
        const std::vector<uint8_t> noteOff = {0x80, 0x3C, 0x00};
        ASSERT_EQ(program.SendMidi(noteOn), kIOReturnSuccess);
        IOReturn processed = kIOReturnInvalid;
        {
            InterleavingTrap trap(DriverTestPoint::MidiChainFoundQueuesEmpty, 0,
                                  [&] { processed = program.SendMidi(noteOff); });
            StepUntil(device, 20, [&] { return trap.Fired(); });
            EXPECT_TRUE(trap.Fired());
        }
        EXPECT_EQ(processed, kIOReturnSuccess);
        std::vector<uint8_t> both = noteOn;
        both.insert(both.end(), noteOff.begin(), noteOff.end());
        StepUntil(device, 20, [&] { return device.Received().size() >= both.size(); });
        EXPECT_EQ(device.Received(), both);
        EXPECT_EQ(program.block->output[0].held(), 0u);
    });
}

// A client's bytes still queued when the stream stops (the sleep aborts the
// write under way, and the chain ends with them) leave once the stream runs
// again, without another request (the aborted write's own bytes are lost
// with it).
TEST(CompletionInterleaving, BytesLeftByAStoppedChainLeaveWhenTheStreamRunsAgain)
{
    OnEachMidiPath([](MidiPathDevice& device, Program& program) {
        const std::vector<uint8_t> notes = {0x90, 0x3C, 0x64, 0x80, 0x3C, 0x00, 0x90, 0x40, 0x64};
        ASSERT_EQ(program.SendMidi(notes), kIOReturnSuccess);
        test::SystemSleep();
        device.Bus().bus.DeliverCompletions();
        const uint32_t queued = program.block->output[0].held();
        ASSERT_NE(queued, 0u) << "the stop left bytes queued";
        test::SystemWake();
        OSXDispatch r = Request(Req_ConfigureDevice);
        ASSERT_EQ(Call(program.audio, UCT_AUDIO, r), kIOReturnSuccess);
        StepUntil(device, 40, [&] { return device.Received().size() >= queued; });
        EXPECT_EQ(device.Received(), std::vector<uint8_t>(notes.end() - queued, notes.end()));
        EXPECT_EQ(program.block->output[0].held(), 0u);
    });
}

// --- Vendor transfers ---------------------------------------------------------

// The audio client's asynchronous vendor transfers, from user space.
struct VendorTransfers {
    IONotificationPortRef port = IONotificationPortCreate(kIOMasterPortDefault);
    std::vector<std::pair<IOReturn, uint64_t>> seen;

    ~VendorTransfers() { IONotificationPortDestroy(port); }
    IOReturn Start(io_connect_t connect, bool read, void* buffer, uint32_t length)
    {
        uint64_t reference[kOSAsyncRef64Count] = {};
        reference[kIOAsyncCalloutFuncIndex] = uint64_t(uintptr_t(&Completed));
        reference[kIOAsyncCalloutRefconIndex] = uint64_t(uintptr_t(this));
        uint64_t scalars[3] = {read ? 1u : 0u, uint64_t(uintptr_t(buffer)), length};
        return IOConnectCallAsyncScalarMethod(connect, read ? kAudioMethodVendorReadAsync : kAudioMethodVendorWriteAsync,
                                              IONotificationPortGetMachPort(port), reference, kIOAsyncCalloutCount,
                                              scalars, 3, nullptr, nullptr);
    }
    static void Completed(void* refcon, IOReturn result, void** args, uint32_t numArgs)
    {
        static_cast<VendorTransfers*>(refcon)->seen.push_back(
            {result, numArgs ? uint64_t(uintptr_t(args[0])) : ~0ull});
    }
};

IOReturn VendorInterface(io_connect_t audio, uint32_t code, uint32_t* reply = nullptr)
{
    OSXDispatch r = Request(code);
    const IOReturn result = Call(audio, UCT_AUDIO, r);
    if (reply)
        *reply = r.body.words[0];
    return result;
}

// A read queued before its connection closed: the close takes it off the
// bus, so the device's later bytes never land in the program's buffer
// (which the program frees once its connection is closed).
TEST(CompletionInterleaving, AClosedConnectionsVendorReadWritesNothingAfterTheClose)
{
    MidiPathDevice device(MidiPath::Vendor);
    ASSERT_NE(device.Service(), nullptr);
    Program program;
    program.Configure();
    ASSERT_TRUE(device.Service()->getDevice()->m_bStreamingStarted);
    uint32_t reply = ~0u;
    ASSERT_EQ(VendorInterface(program.audio, Req_OpenAsyncVendorInterface, &reply), kIOReturnSuccess);
    ASSERT_EQ(reply, 0u);
    VendorTransfers transfers;
    auto buffer = std::make_unique<uint8_t[]>(64);
    ASSERT_EQ(transfers.Start(program.audio, true, buffer.get(), 64), kIOReturnSuccess);
    EXPECT_EQ(IOServiceClose(program.audio), kIOReturnSuccess);
    program.audio = 0;
    buffer.reset();
    device.Model().Queue(MidiPathKind::kVendorIn, std::vector<uint8_t>(64, 0x5A));
    device.Step(10);
    test::DeliverPending(transfers.port);
    EXPECT_TRUE(transfers.seen.empty()) << "a closed connection hears nothing";
    EXPECT_EQ(device.Service()->getDevice()->mVendorInterfaceOwner.load(), 0u);
}

// The vendor interface belongs to a connection that exists: once the
// owner's connection closed (without closing the interface), another
// program's audio client opens it and its transfers reach the device.
TEST(CompletionInterleaving, AClosedConnectionOwnsNoVendorInterface)
{
    MidiPathDevice device(MidiPath::Vendor);
    ASSERT_NE(device.Service(), nullptr);
    Program first;
    first.Configure();
    uint32_t reply = ~0u;
    ASSERT_EQ(VendorInterface(first.audio, Req_OpenAsyncVendorInterface, &reply), kIOReturnSuccess);
    ASSERT_EQ(reply, 0u);
    EXPECT_EQ(IOServiceClose(first.audio), kIOReturnSuccess);
    first.audio = 0;

    Program second;
    second.audio = OpenConnection(UCT_AUDIO, second.task);
    ASSERT_NE(second.audio, 0u);
    ASSERT_EQ(VendorInterface(second.audio, Req_OpenAsyncVendorInterface, &reply), kIOReturnSuccess);
    EXPECT_EQ(reply, 0u) << "the closed connection's ownership ended";
    VendorTransfers transfers;
    uint8_t bytes[4] = {1, 2, 3, 4};
    ASSERT_EQ(transfers.Start(second.audio, false, bytes, sizeof bytes), kIOReturnSuccess);
    device.Step(5);
    test::DeliverPending(transfers.port);
    ASSERT_EQ(transfers.seen.size(), 1u);
    EXPECT_EQ(transfers.seen[0], (std::pair<IOReturn, uint64_t>{kIOReturnSuccess, 4}));
    ASSERT_FALSE(device.Model().Received(MidiPathKind::kVendorOut).empty());
    EXPECT_EQ(device.Model().Received(MidiPathKind::kVendorOut).back(), std::vector<uint8_t>(bytes, bytes + 4));
}

// A sleep meets a vendor transfer's set-up at the dispatch lock: the
// transfer is answered as by a device that does not stream (the sleep came
// first), never set up on pipes the sleep closed.
TEST(CompletionInterleaving, AVendorTransferBesideASleepFindsTheStreamStopped)
{
    MidiPathDevice device(MidiPath::Vendor);
    ASSERT_NE(device.Service(), nullptr);
    Program program;
    program.Configure();
    uint32_t reply = ~0u;
    ASSERT_EQ(VendorInterface(program.audio, Req_OpenAsyncVendorInterface, &reply), kIOReturnSuccess);
    VendorTransfers transfers;
    auto buffer = std::make_unique<uint8_t[]>(64);
    IOReturn started = kIOReturnInvalid;
    {
        InterleavingTrap trap(DriverTestPoint::DispatchLockWanted, 0, [] { test::SystemSleep(); });
        started = transfers.Start(program.audio, true, buffer.get(), 64);
        EXPECT_TRUE(trap.Fired());
    }
    EXPECT_EQ(started, kIOReturnNotReady);
    test::SystemWake();
}

} // namespace
