// The driver against its clients' own timing: a close or the program's end
// inside a call of the same connection (while the call is about to take the
// dispatch lock), a second MIDI attach or detach between a link's taking
// and its completion, and the system's sleep or the device's end between a
// configuration's opening of the device and its marking it configured. Each
// interleaving is forced at a seam: the driver's test points, or the
// "device configured" notice the configuration sends to the service's
// interest clients.
#include "drivers/kernel/driver/QvDevice.h"
#include "drivers/kernel/driver/tests/DriverTestSupport.h"
#include "drivers/kernel/driver/tests/InterleavingTrap.h"
#include "drivers/kernel/driver/tests/UserSpaceConnections.h"

#include "platform/iokit/testing/IOKitTesting.h"
#include "platform/system/Log.h"
#include "sim/talvo/Synthesizer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <ostream>

using namespace kerneldrivertest;
namespace test = platform::iokit::test;

namespace {

// The synthesizer on a bus of its own, with its driver's service; what a
// scope of it made is gone when it ends.
struct Synth {
    DriverBus b;
    platform::usb::DeviceId id = b.bus.Plug(std::make_shared<sim::Synthesizer>(), b.bus.RootHub(), 1);
    QvKernelDeviceTalvo* service = ServiceOn(b.Nub(id));
    task_t task = test::CreateTask("client");

    ~Synth() { test::ReleaseTask(task); }
    QvDevice& Device() const { return *service->getDevice(); }
};

// Whether the device has its pipes open and whether its stream runs.
struct DeviceUp {
    bool open;
    bool streaming;
    static DeviceUp Of(QvDevice& d) { return {d.m_pcInPipeIsoc != nullptr, d.m_bStreamingStarted}; }
    bool operator==(const DeviceUp&) const = default;
};
std::ostream& operator<<(std::ostream& out, const DeviceUp& up)
{
    return out << (up.open ? "open" : "closed") << (up.streaming ? ", streaming" : "");
}

uint32_t Count(const StateChanges& changes, uint32_t code)
{
    return uint32_t(std::count_if(changes.received.begin(), changes.received.end(),
                                  [code](const JV_StateChange& c) { return c.code == code; }));
}

// One call of a connection, by its type: a plain request of the request
// method, or a device command through the control client.
IOReturn PlainCall(io_connect_t c, uint32_t type)
{
    if (type == UCT_CTRL) {
        JV_Dispatch command{};
        command.command() = EJV_GetChannelSettings;
        return Command(c, command);
    }
    OSXDispatch r = type == UCT_MIDI ? DispatchRequest(EJV_GetChannelSettings) : Request(Req_getConfigStatus);
    return Call(c, type, r);
}

// A call about to take the dispatch lock meets the close of its own
// connection, or the end of the program that made it: the call runs whole
// against the service it began with (the close waits for it), then the
// connection goes and gives the service back. Every kind of client.
TEST(ClientInterleaving, ACloseDuringACallWaitsForTheCallThenGivesTheServiceBack)
{
    const uint32_t types[] = {UCT_AUDIO, UCT_AUDIOSERVER, UCT_CTRL, UCT_MIDI};
    for (uint32_t type : types) {
        for (bool programEnds : {false, true}) {
            SCOPED_TRACE(testing::Message() << "type " << type << (programEnds ? ", program ends" : ", close"));
            Synth s;
            ASSERT_NE(s.service, nullptr);
            const long objects = platform::iokit::LiveObjects();
            const int references = s.service->getRetainCount();
            const io_connect_t c = OpenConnection(type, s.task);
            ASSERT_NE(c, 0u);
            IOReturn closed = kIOReturnInvalid;
            IOReturn called = kIOReturnInvalid;
            {
                InterleavingTrap trap(DriverTestPoint::DispatchLockWanted, 0, [&] {
                    if (programEnds) {
                        test::KillTask(s.task);
                        closed = kIOReturnSuccess;
                    } else {
                        closed = IOServiceClose(c);
                    }
                });
                called = PlainCall(c, type);
                EXPECT_TRUE(trap.Fired());
                EXPECT_TRUE(trap.ActionWaited());
            }
            EXPECT_EQ(called, kIOReturnSuccess);
            EXPECT_EQ(closed, kIOReturnSuccess);
            EXPECT_EQ(s.service->getRetainCount(), references);
            EXPECT_EQ(platform::iokit::LiveObjects(), objects);
        }
    }
}

// Between a MIDI link's taking an attach and the client's being in place, a
// second client's attach is refused; the first stays attached, and nothing
// is left of either once both close.
TEST(ClientInterleaving, OfTwoMidiAttachesAtOnceOneIsRefused)
{
    Synth s;
    ASSERT_NE(s.service, nullptr);
    const long objects = platform::iokit::LiveObjects();
    const io_connect_t first = OpenConnection(UCT_MIDI, s.task);
    const io_connect_t second = OpenConnection(UCT_MIDI, s.task);
    ASSERT_TRUE(first && second);
    IOReturn secondAttach = kIOReturnInvalid;
    IOReturn firstAttach = kIOReturnInvalid;
    {
        InterleavingTrap trap(DriverTestPoint::MidiAttachTaken, 0, [&] {
            OSXDispatch r = Request(Req_MidiAttach, 1);
            secondAttach = Call(second, UCT_MIDI, r);
        });
        OSXDispatch r = Request(Req_MidiAttach, 1);
        firstAttach = Call(first, UCT_MIDI, r);
        EXPECT_TRUE(trap.Fired());
    }
    EXPECT_EQ(firstAttach, kIOReturnSuccess);
    EXPECT_EQ(secondAttach, kIOReturnBadArgument);
    EXPECT_EQ(uint64_t(uintptr_t(s.Device().mZK.mpMidiUserClient.client())), ClientID(first, UCT_MIDI));
    EXPECT_EQ(IOServiceClose(first), kIOReturnSuccess);
    EXPECT_EQ(IOServiceClose(second), kIOReturnSuccess);
    EXPECT_EQ(s.Device().mZK.mpMidiUserClient.client(), nullptr);
    EXPECT_EQ(platform::iokit::LiveObjects(), objects);
}

// Between a MIDI link's taking a detach and the client's release, a second
// detach of the same client (another thread of its program) or the close of
// its connection: the client is released once, and the link is free for
// the next client.
TEST(ClientInterleaving, ADetachBesideAnotherDetachOrACloseReleasesTheClientOnce)
{
    for (bool close : {false, true}) {
        SCOPED_TRACE(close ? "close" : "second detach");
        Synth s;
        ASSERT_NE(s.service, nullptr);
        const long objects = platform::iokit::LiveObjects();
        const io_connect_t midi = OpenConnection(UCT_MIDI, s.task);
        ASSERT_NE(midi, 0u);
        OSXDispatch r = Request(Req_MidiAttach, 1);
        ASSERT_EQ(Call(midi, UCT_MIDI, r), kIOReturnSuccess);
        IOReturn other = kIOReturnInvalid;
        IOReturn detached = kIOReturnInvalid;
        {
            InterleavingTrap trap(DriverTestPoint::MidiDetachTaken, 0, [&] {
                OSXDispatch again = Request(Req_MidiAttach, 0);
                other = close ? IOServiceClose(midi) : Call(midi, UCT_MIDI, again);
            });
            r = Request(Req_MidiAttach, 0);
            detached = Call(midi, UCT_MIDI, r);
            EXPECT_TRUE(trap.Fired());
        }
        EXPECT_EQ(detached, kIOReturnSuccess);
        EXPECT_EQ(other, kIOReturnSuccess);
        EXPECT_EQ(s.Device().mZK.mpMidiUserClient.client(), nullptr);
        const io_connect_t next = OpenConnection(UCT_MIDI, s.task);
        r = Request(Req_MidiAttach, 1);
        EXPECT_EQ(Call(next, UCT_MIDI, r), kIOReturnSuccess);
        if (!close) {
            EXPECT_EQ(IOServiceClose(midi), kIOReturnSuccess);
        }
        EXPECT_EQ(IOServiceClose(next), kIOReturnSuccess);
        EXPECT_EQ(platform::iokit::LiveObjects(), objects);
    }
}

// A second mapping of a streaming client's output ring (another thread of
// its program) while the first allocates the ring: one ring is made, both
// mappings show it, and nothing is left once the connection closes.
TEST(ClientInterleaving, TwoMappingsOfAnOutputRingAtOnceMakeOneRing)
{
    for (uint32_t type : {UCT_AUDIO, UCT_AUDIOSERVER}) {
        SCOPED_TRACE(testing::Message() << "type " << type);
        Synth s;
        ASSERT_NE(s.service, nullptr);
        const long objects = platform::iokit::LiveObjects();
        const io_connect_t c = OpenConnection(type, s.task);
        ASSERT_NE(c, 0u);
        const uint32_t ring = type == UCT_AUDIO ? SMT_AUDIO_OUT : SMT_AS_AUDIO_OUT;
        const auto map = [&](mach_vm_address_t& address) {
            mach_vm_size_t size = 0;
            return IOConnectMapMemory(c, ring, test::TaskPort(s.task), &address, &size, kIOMapAnywhere);
        };
        mach_vm_address_t first = 0, second = 0;
        IOReturn secondMapped = kIOReturnInvalid;
        {
            InterleavingTrap trap([&] { secondMapped = map(second); });
            AllocationSeam seam(trap);
            EXPECT_EQ(map(first), kIOReturnSuccess);
            EXPECT_TRUE(trap.Fired());
        }
        ASSERT_EQ(secondMapped, kIOReturnSuccess);
        ASSERT_TRUE(first && second);
        // One ring: what the program writes through one mapping it reads
        // through the other.
        auto* one = reinterpret_cast<volatile uint32_t*>(first);
        auto* other = reinterpret_cast<volatile uint32_t*>(second);
        one[0] = 0x5A17C0DEu;
        EXPECT_EQ(other[0], 0x5A17C0DEu);
        EXPECT_EQ(IOServiceClose(c), kIOReturnSuccess);
        EXPECT_EQ(platform::iokit::LiveObjects(), objects);
    }
}

// The system's sleep between a configuration's opening of the device and
// its marking it configured: the configuration is finished (the request
// succeeds and starts the stream), then undone by the sleep, and the power
// manager hears that the driver is ready only then.
TEST(ClientInterleaving, ASleepDuringAConfigurationUndoesItOnceItIsDone)
{
    Synth s;
    ASSERT_NE(s.service, nullptr);
    StateChanges changes;
    changes.Listen(s.service);
    const io_connect_t audio = OpenConnection(UCT_AUDIO, s.task);
    OSXDispatch r = Request(Req_ConfigureDevice);
    DeviceUp atAnswer{true, true};
    {
        InterleavingTrap trap([&] {
            test::SystemSleep();
            atAnswer = DeviceUp::Of(s.Device());
        });
        NoticeSeam notice(s.service, STC_DeviceConfigured, trap);
        EXPECT_EQ(Call(audio, UCT_AUDIO, r), kIOReturnSuccess);
        EXPECT_TRUE(trap.Fired());
    }
    EXPECT_EQ(atAnswer, (DeviceUp{false, false})) << "the driver answered the sleep with the device up";
    EXPECT_EQ(s.Device().getDriverSM()->bIsConfigured.load(), 0u);
    EXPECT_FALSE(s.Device().m_bStreamingStarted);
    EXPECT_EQ(s.Device().m_pcInPipeIsoc, nullptr);
    EXPECT_EQ(Count(changes, STC_SystemSleep), 1u);
    // Awake again, the same request configures the device for good.
    test::SystemWake();
    r = Request(Req_ConfigureDevice);
    EXPECT_EQ(Call(audio, UCT_AUDIO, r), kIOReturnSuccess);
    EXPECT_EQ(s.Device().getDriverSM()->bIsConfigured.load(), 1u);
    EXPECT_TRUE(s.Device().m_bStreamingStarted);
    EXPECT_EQ(IOServiceClose(audio), KERN_SUCCESS);
}

// A power change and a client's sleep request meet: the system's sleep or
// wake-up comes after the request set the sleep flag and before its
// teardown ran (at its "system sleep" notice), or the request comes there
// in the system's sleep. The later one waits for the earlier: one
// teardown runs, and the power manager gets its answer only once the
// device is down (a wake-up is announced after the teardown, and the
// clients' recovery that answers it brings the stream back).
TEST(ClientInterleaving, APowerChangeBesideAClientsSleepRequestComesBeforeOrAfterIt)
{
    enum class Event { SystemSleep, SystemWake, SleepRequest };
    struct Case {
        const char* name;
        Event first;
        Event inside; // at the first's "system sleep" notice
        bool asleep;  // afterwards
    } const cases[] = {
        {"system sleep inside a sleep request", Event::SleepRequest, Event::SystemSleep, true},
        {"wake-up inside a sleep request", Event::SleepRequest, Event::SystemWake, false},
        {"sleep request inside the system's sleep", Event::SystemSleep, Event::SleepRequest, true},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        Synth s;
        ASSERT_NE(s.service, nullptr);
        const io_connect_t server = OpenConnection(UCT_AUDIOSERVER, s.task);
        OSXDispatch r = Request(Req_ConfigureDevice);
        ASSERT_EQ(Call(server, UCT_AUDIOSERVER, r), kIOReturnSuccess);
        ASSERT_TRUE(s.Device().m_bStreamingStarted);
        StateChanges changes;
        changes.Listen(s.service);
        platform::log::Capture log;
        const auto run = [&](Event e) {
            if (e == Event::SleepRequest) {
                OSXDispatch q = Request(Req_SystemSleep);
                EXPECT_EQ(Call(server, UCT_AUDIOSERVER, q), kIOReturnSuccess);
            } else if (e == Event::SystemSleep) {
                test::SystemSleep();
            } else {
                test::SystemWake();
            }
        };
        DeviceUp atAnswer{true, true};
        {
            InterleavingTrap trap([&] {
                run(k.inside);
                atAnswer = DeviceUp::Of(s.Device());
            });
            NoticeSeam notice(s.service, STC_SystemSleep, trap);
            run(k.first);
            EXPECT_TRUE(trap.Fired());
        }
        EXPECT_EQ(atAnswer, (DeviceUp{false, false}));
        EXPECT_EQ(log.Count("Power OFF(stopStreaming)"), 1u) << "teardowns";
        EXPECT_EQ(Count(changes, STC_SystemSleep), 1u);
        EXPECT_EQ(__atomic_load_n(&s.service->mpSystemSuspended, __ATOMIC_ACQUIRE), k.asleep);
        if (!k.asleep) {
            ASSERT_EQ(Count(changes, STC_STREAM_AT_POWER_ON), 1u);
            EXPECT_EQ(changes.received.back().code, uint32_t(STC_STREAM_AT_POWER_ON));
            for (uint32_t stage : {Req_HandleStreamBroken1, Req_HandleStreamBroken2}) {
                OSXDispatch q = Request(stage);
                EXPECT_EQ(Call(server, UCT_AUDIOSERVER, q), kIOReturnSuccess) << stage;
            }
            EXPECT_TRUE(s.Device().m_bStreamingStarted) << "the recovery brings the stream back";
        }
        EXPECT_EQ(IOServiceClose(server), KERN_SUCCESS);
    }
}

// The device's end at the same point: the configuration is abandoned and
// everything it opened is closed; once its client goes, nothing is left of
// the service.
TEST(ClientInterleaving, TheDevicesEndDuringAConfigurationLeavesNothingBehind)
{
    const long objects = platform::iokit::LiveObjects();
    {
        Synth s;
        ASSERT_NE(s.service, nullptr);
        const io_connect_t audio = OpenConnection(UCT_AUDIO, s.task);
        OSXDispatch r = Request(Req_ConfigureDevice);
        {
            InterleavingTrap trap([&] { EXPECT_TRUE(s.b.bus.Unplug(s.id)); });
            NoticeSeam notice(s.service, STC_DeviceConfigured, trap);
            EXPECT_NE(Call(audio, UCT_AUDIO, r), kIOReturnSuccess);
            EXPECT_TRUE(trap.Fired());
        }
        EXPECT_FALSE(s.Device().m_bStreamingStarted);
        EXPECT_EQ(s.Device().getDriverSM()->bIsConfigured.load(), 0u);
        EXPECT_EQ(IOServiceClose(audio), kIOReturnSuccess);
        s.b.bus.DeliverCompletions();
    }
    EXPECT_EQ(platform::iokit::LiveObjects(), objects);
}

} // namespace

namespace {

// A new configuration (another rate) meets the audio-server client's start
// between laying its ring out and attaching it: the configuration waits for
// the start (both hold the dispatch lock), then lays every attached ring out
// again, this one included; the ring is never left in the old layout.
TEST(ClientInterleaving, AConfigurationBesideAnAudioServerStartLaysItsRingOutToo)
{
    Synth s;
    ASSERT_NE(s.service, nullptr);
    const io_connect_t audio = OpenConnection(UCT_AUDIO, s.task);
    const io_connect_t server = OpenConnection(UCT_AUDIOSERVER, s.task);
    ASSERT_TRUE(audio && server);
    OSXDispatch r = Request(Req_ConfigureDevice);
    ASSERT_EQ(Call(audio, UCT_AUDIO, r), kIOReturnSuccess);
    mach_vm_address_t address = 0;
    mach_vm_size_t size = 0;
    ASSERT_EQ(IOConnectMapMemory(server, SMT_AS_AUDIO_OUT, test::TaskPort(s.task), &address, &size, kIOMapAnywhere),
              kIOReturnSuccess);
    auto* ring = reinterpret_cast<AudioSM*>(uintptr_t(address));
    const JvChannelSettings before = s.Device().getCurrentSettings();
    const uint32_t other = before.iFrequency == 48000 ? 44100 : 48000;
    IOReturn configured = kIOReturnInvalid;
    {
        InterleavingTrap trap(DriverTestPoint::StreamingClientPrepared, 0, [&] {
            OSXDispatch q = Request(Req_PrepareNewConfigAnonymous);
            q.body.settings = before;
            q.body.settings.iFrequency = other;
            configured = Call(audio, UCT_AUDIO, q);
        });
        uint64_t frames = 256, slot = 0;
        uint32_t outputs = 1;
        EXPECT_EQ(IOConnectCallScalarMethod(server, kAudioServerMethodStartHardware, &frames, 1, &slot, &outputs),
                  kIOReturnSuccess);
        EXPECT_TRUE(trap.Fired());
    }
    EXPECT_EQ(configured, kIOReturnSuccess);
    EXPECT_EQ(s.Device().getCurrentSettings().iFrequency, other);
    EXPECT_EQ(uint32_t(ring->mFrequency.load()), other) << "the ring is laid out for the settings in force";
    EXPECT_EQ(IOServiceClose(server), kIOReturnSuccess);
    EXPECT_EQ(IOServiceClose(audio), kIOReturnSuccess);
}

} // namespace
