// Several clients of one device at once, on the rig's real threads: the
// audio client streams while an audio-server client, a MIDI client, a
// control client and a second audio client reconfigure, suspend and resume
// the stream, send control requests and attach and detach; devices pulled
// while they stream over bulk, interrupt and vendor-port pipes with clients
// busy on them; system sleep, a broken stream (stopped from completion
// context) and termination against a configuration in progress.
//
// While other clients reconfigure, the streaming client leaves its mapped
// rings alone (the kernel still streams with it attached): a configuration
// sets the rings up afresh, clearing their samples, and the client's own
// sample copies at that moment are memory shared by two processes on the
// platform, but in the one-process rig a race ThreadSanitizer reports.
//
// The assertions do not depend on how the threads interleave: every call
// answers one of the codes its request can answer, nothing is used after it
// is freed (the sanitizer builds), and the device streams again once the
// clients are done (or is gone, when it was pulled).
#include "drivers/common/DeviceIdentities.h"
#include "drivers/common/SharedRecords.h"
#include "sim/bulk/BulkAudioEndpoints.h"
#include "sim/profile/DeviceProfile.h"
#include "sim/rig/FullStackRig.h"
#include "sim/rig/MidiClient.h"
#include "sim/rig/RingClient.h"
#include "sim/vendorport/VendorPortEndpoints.h"

#include "platform/corefoundation/CFRunLoop.h"
#include "platform/iokit/user/IOKitLib.h"
#include "platform/system/Sleep.h"
#include "platform/system/Thread.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

namespace {

using sim::rig::FullStackRig;
using sim::rig::MidiClient;
using sim::rig::RigOptions;
using sim::rig::RingClient;
using sim::rig::ServiceMode;


// One user client of the first service of the driver's class, opened by
// this process, with its request methods.
class DriverLink {
public:
    explicit DriverLink(uint32_t type) : mType(type)
    {
        if (io_service_t service = sim::rig::CopyFirstDriverService()) {
            EXPECT_EQ(IOServiceOpen(service, mach_task_self(), type, &mConnection), KERN_SUCCESS);
            EXPECT_EQ(IOObjectRelease(service), KERN_SUCCESS);
        }
    }
    ~DriverLink()
    {
        if (mConnection) {
            EXPECT_EQ(IOServiceClose(mConnection), KERN_SUCCESS);
        }
    }
    DriverLink(const DriverLink&) = delete;
    DriverLink& operator=(const DriverLink&) = delete;
    bool IsOpen() const { return mConnection != 0; }

    // One driver request through the client's request method.
    IOReturn Request(OSXDispatch& record)
    {
        const uint32_t selector = mType == UCT_AUDIOSERVER ? uint32_t(kAudioServerMethodCallDriver)
                                                           : uint32_t(kAudioMethodCallDriver);
        OSXDispatch reply = record;
        size_t size = sizeof reply;
        const IOReturn result = IOConnectCallStructMethod(mConnection, selector, &record, sizeof record, &reply, &size);
        record = reply;
        return result;
    }
    IOReturn Request(uint32_t code, uint32_t word = 0)
    {
        OSXDispatch r{};
        r.iReq = code;
        r.body.words[0] = word;
        return Request(r);
    }
    // A device command: through Req_Dispatch, or the control client's method.
    IOReturn Command(JV_Dispatch& command)
    {
        if (mType == UCT_CTRL) {
            JV_Dispatch reply = command;
            IOByteCount size = sizeof reply;
            const IOReturn result =
                IOConnectMethodStructureIStructureO(mConnection, 0, sizeof command, &size, &command, &reply);
            command = reply;
            return result;
        }
        OSXDispatch r{};
        r.iReq = Req_Dispatch;
        r.body.dispatch = command;
        const IOReturn result = Request(r);
        command = r.body.dispatch;
        return result;
    }
    IOReturn Command(uint32_t code, uint32_t word1 = 0)
    {
        JV_Dispatch c{};
        c.command() = code;
        c.words[1] = word1;
        return Command(c);
    }
    // The audio-server client's hardware start (maps its output ring first)
    // and stop.
    IOReturn StartHardware()
    {
        mach_vm_address_t address = 0;
        mach_vm_size_t size = 0;
        if (!mRingMapped) {
            if (IOConnectMapMemory(mConnection, SMT_AS_AUDIO_OUT, mach_task_self(), &address, &size,
                                   kIOMapAnywhere) != kIOReturnSuccess)
                return kIOReturnNoMemory;
            mRingMapped = true;
        }
        uint64_t frames = RingClient::kIOBufferFrames;
        uint64_t slot = 0;
        uint32_t outputs = 1;
        return IOConnectCallScalarMethod(mConnection, 2, &frames, 1, &slot, &outputs);
    }
    IOReturn StopHardware() { return IOConnectCallScalarMethod(mConnection, 3, nullptr, 0, nullptr, nullptr); }

private:
    uint32_t mType;
    io_connect_t mConnection = 0;
    bool mRingMapped = false;
};

JvChannelSettings Settings(uint32_t rate)
{
    JvChannelSettings s{};
    s.iFrequency = rate;
    s.iInChannels = 2;
    s.iInResolution = 24;
    s.iOutChannels = 2;
    s.iOutResolution = 24;
    return s;
}

// The codes each worker met, checked against what its requests may answer.
class Outcomes {
public:
    void Add(const char* who, IOReturn result)
    {
        std::lock_guard<std::mutex> g(mLock);
        mSeen.insert({who, result});
    }
    // `who` ran, and every code it met is in `allowed`.
    void Expect(const char* who, const std::set<IOReturn>& allowed) const
    {
        std::lock_guard<std::mutex> g(mLock);
        bool ran = false;
        for (const auto& [name, code] : mSeen) {
            if (name != who)
                continue;
            ran = true;
            EXPECT_TRUE(allowed.count(code)) << who << " answered 0x" << std::hex << code;
        }
        EXPECT_TRUE(ran) << who;
    }

private:
    mutable std::mutex mLock;
    std::set<std::pair<std::string, IOReturn>> mSeen;
};

// The state changes of the driver's service, delivered on the test's run
// loop (which the rig serves).
class StateChangeWatch {
public:
    StateChangeWatch()
    {
        mPort = IONotificationPortCreate(kIOMasterPortDefault);
        CFRunLoopAddSource(CFRunLoopGetCurrent(), IONotificationPortGetRunLoopSource(mPort), kCFRunLoopDefaultMode);
        if (io_service_t service = sim::rig::CopyFirstDriverService()) {
            EXPECT_EQ(IOServiceAddInterestNotification(mPort, service, kIOGeneralInterest, &Message, this, &mNotification), KERN_SUCCESS);
            EXPECT_EQ(IOObjectRelease(service), KERN_SUCCESS);
        }
    }
    ~StateChangeWatch()
    {
        if (mNotification) {
            EXPECT_EQ(IOObjectRelease(mNotification), KERN_SUCCESS);
        }
        IONotificationPortDestroy(mPort);
    }
    size_t Count(uint32_t code) const { return size_t(std::count(mCodes.begin(), mCodes.end(), code)); }

private:
    static void Message(void* self, io_service_t, uint32_t type, void* argument)
    {
        if (type == kStateChangeMessage && argument)
            static_cast<StateChangeWatch*>(self)->mCodes.push_back(static_cast<const JV_StateChange*>(argument)->code);
    }
    IONotificationPortRef mPort = nullptr;
    io_object_t mNotification = 0;
    std::vector<uint32_t> mCodes;
};

// Workers on threads of their own that take part in the simulation
// (platform::Thread), joined at the end of the scope: virtual time moves
// only while each of them waits on the clock, so a virtual time-out bounds
// their work, never how soon a loaded machine runs them. The rig's threads
// run only while a worker waits, so each round of a worker's requests ends
// with a wait on the clock (NextRound).
class Workers {
public:
    ~Workers() { Join(); }
    void Start(std::function<void()> work)
    {
        ++mRunning;
        mThreads.emplace_back([this, work = std::move(work)] {
            work();
            --mRunning;
        });
    }
    bool Done() const { return mRunning.load() == 0; }
    void Join()
    {
        for (platform::Thread& t : mThreads)
            if (t.joinable())
                t.join();
    }

private:
    std::vector<platform::Thread> mThreads;
    std::atomic<int> mRunning{0};
};

// A worker's pause between two rounds of requests: one millisecond of
// virtual time.
void NextRound() { platform::SleepMs(1); }

// Runs the rig, keeping the streaming client fed and read, until `done`
// (at most `timeoutMs` of virtual time).
bool Serve(FullStackRig& rig, RingClient& client, std::vector<int32_t>& input, const std::function<bool()>& done,
           uint32_t timeoutMs)
{
    return rig.RunUntil(
        [&] {
            client.Read(input);
            client.Write(RingClient::kWriteLead, RingClient::PatternValue);
            return done();
        },
        timeoutMs);
}

// The client's input grows by `frames` within `timeoutMs`.
bool Streams(FullStackRig& rig, RingClient& client, uint64_t frames, uint32_t timeoutMs)
{
    std::vector<int32_t> input;
    const unsigned channels = client.Settings().iInChannels ? client.Settings().iInChannels : 2;
    return Serve(rig, client, input, [&] { return input.size() / channels >= frames; }, timeoutMs);
}

// The device's input ring moves on by `frames` within `timeoutMs` (read by
// its frame position: a configuration sets the ring up afresh, which the
// client's reading position does not follow).
bool Advances(FullStackRig& rig, RingClient& client, uint64_t frames, uint32_t timeoutMs)
{
    const uint64_t from = client.Input()->getFramePos();
    return rig.RunUntil(
        [&] {
            client.Write(RingClient::kWriteLead, RingClient::PatternValue);
            return client.Input()->getFramePos() >= from + frames;
        },
        timeoutMs);
}

RigOptions Threads()
{
    RigOptions options;
    options.mode = ServiceMode::Threads;
    return options;
}

TEST(ConcurrentClientsRigTest, SeveralClientsReconfigureStreamAndAskTheDeviceAtOnce)
{
    // A resume through the MIDI client lays the isochronous blocks out again
    // while a broken stream's stop may cancel them from completion context,
    // and a control request writes the settings an audio-server client's
    // attach reads: the kernel driver's stream gate keeps them apart.
    FullStackRig rig(Threads());
    RingClient stream;
    ASSERT_TRUE(stream.Open());
    ASSERT_TRUE(Streams(rig, stream, 2000, 5000));

    Outcomes outcomes;
    Workers workers;
    constexpr int kRounds = 12;
    workers.Start([&] { // the audio server: attach, reconfigure, detach
        DriverLink server(UCT_AUDIOSERVER);
        for (int i = 0; i < kRounds && server.IsOpen(); ++i) {
            outcomes.Add("server start", server.StartHardware());
            OSXDispatch r{};
            r.iReq = Req_PrepareNewConfigAnonymous;
            r.body.settings = Settings(i % 2 ? 48000 : 44100);
            outcomes.Add("server configure", server.Request(r));
            outcomes.Add("server stop", server.StopHardware());
            NextRound();
        }
    });
    workers.Start([&] { // a MIDI client's device commands: suspend, resume, read
        DriverLink midi(UCT_MIDI);
        for (int i = 0; i < kRounds && midi.IsOpen(); ++i) {
            outcomes.Add("midi suspend", midi.Command(EJV_SuspendStreaming));
            outcomes.Add("midi resume", midi.Command(EJV_ResumeStreaming));
            outcomes.Add("midi read", midi.Command(EJV_GetChannelSettings));
            NextRound();
        }
    });
    workers.Start([&] { // the control client: new channel settings, a descriptor read
        DriverLink control(UCT_CTRL);
        for (int i = 0; i < kRounds / 2 && control.IsOpen(); ++i) {
            JV_Dispatch c{};
            c.command() = EJV_SetChannelSettings;
            const JvChannelSettings s = Settings(i % 2 ? 44100 : 48000);
            c.words[1] = s.iFrequency;
            c.words[2] = s.iInChannels;
            c.words[3] = s.iInResolution;
            c.words[4] = s.iOutChannels;
            c.words[5] = s.iOutResolution;
            outcomes.Add("control settings", control.Command(c));
            JV_Dispatch d{};
            d.command() = EJV_DeviceRequest;
            OSXControlRequest block{};
            block.length = 18;
            block.wValue = 0x0100;
            block.direction = kDirectionIn;
            block.bRequest = 6;
            std::memcpy(d.bytes + 4, &block, sizeof block);
            outcomes.Add("control descriptor", control.Command(d));
            NextRound();
        }
    });
    workers.Start([&] { // a second audio client: state and control requests
        DriverLink audio(UCT_AUDIO);
        for (int i = 0; i < kRounds * 2 && audio.IsOpen(); ++i) {
            outcomes.Add("audio state", audio.Request(Reg_GetUSBversion));
            OSXDispatch r{};
            r.iReq = Req_stdOrVendorRequest;
            r.body.control.length = 18;
            r.body.control.wValue = 0x0100;
            r.body.control.direction = kDirectionIn;
            r.body.control.bRequest = 6;
            outcomes.Add("audio descriptor", audio.Request(r));
            NextRound();
        }
    });
    ASSERT_TRUE(rig.RunUntil([&] { return workers.Done(); }, 60000));
    workers.Join();

    const std::set<IOReturn> success = {kIOReturnSuccess};
    outcomes.Expect("server start", {kIOReturnSuccess});
    outcomes.Expect("server stop", {kIOReturnSuccess});
    // A new configuration is answered at once; the control client's settings
    // fail only when the device could not be configured for them.
    outcomes.Expect("server configure", {kIOReturnSuccess});
    outcomes.Expect("control settings", {kIOReturnSuccess, kIOReturnIOError});
    outcomes.Expect("midi suspend", success);
    outcomes.Expect("midi resume", success);
    outcomes.Expect("midi read", success);
    outcomes.Expect("control descriptor", success);
    outcomes.Expect("audio state", success);
    outcomes.Expect("audio descriptor", success);

    // Once the clients are done, a configuration of the streaming client's
    // settings gives a running stream again.
    DriverLink server(UCT_AUDIOSERVER);
    ASSERT_TRUE(server.IsOpen());
    OSXDispatch r{};
    r.iReq = Req_PrepareNewConfigAnonymous;
    r.body.settings = stream.Settings();
    EXPECT_EQ(server.Request(r), kIOReturnSuccess);
    EXPECT_TRUE(Advances(rig, stream, 4000, 5000));
    EXPECT_EQ(rig.DriverCount(), 1u);
}

// What a pulled device's clients may be answered: the request ran, or the
// connection or its service is gone.
const std::set<IOReturn> kGoneOrDone = {kIOReturnSuccess,      kIOReturnNotAttached, kIOReturnNoDevice,
                                        kIOReturnBadArgument, kIOReturnAborted,     kIOReturnNotResponding,
                                        kIOReturnError,       kIOReturnIOError,     kIOReturnNotOpen,
                                        kIOReturnInvalid};

TEST(ConcurrentClientsRigTest, DevicesPulledWhileTheyStreamOverBulkInterruptAndVendorPortPipes)
{
    constexpr uint16_t kBulkProduct = 0x6A40;
    constexpr uint16_t kPortVendor = 0x7E60; // a maker without device-specific paths
    constexpr uint16_t kPortProduct = 0x0B10;
    enum class Kind { Bulk, Interrupt, VendorPort };
    const std::vector<Kind> kinds = {Kind::Bulk, Kind::Interrupt, Kind::VendorPort};
    for (Kind kind : kinds) {
        SCOPED_TRACE(kind == Kind::Bulk ? "bulk" : kind == Kind::Interrupt ? "interrupt" : "vendor port");
        RigOptions options = Threads();
        options.plugSynthesizer = false;
        FullStackRig rig(options);
        platform::usb::DeviceId id = 0;
        const sim::VendorPortShape portShape{.packetSize = 9, .echo = true};
        if (kind == Kind::Bulk) {
            sim::BulkAudioShape shape;
            id = rig.PlugBulkDevice(std::make_shared<sim::BulkAudioEndpoints>(shape), shape, kVantrelVendorID,
                                    kBulkProduct, 1);
        } else if (kind == Kind::Interrupt) {
            id = rig.PlugThirtySeriesDevice(std::make_shared<sim::BulkAudioEndpoints>(sim::ThirtySeriesShape()), 1);
        } else {
            auto model = sim::ProfileDevice::Load(
                sim::StereoDeviceProfile(kPortVendor, kPortProduct, sim::VendorPortInterface(portShape)));
            ASSERT_TRUE(model);
            model->AddBehaviour(std::make_shared<sim::VendorPortEndpoints>(portShape));
            id = rig.Plug(model, kPortVendor, kPortProduct, 1);
        }
        ASSERT_TRUE(rig.DriverStarted(id));
        auto stream = std::make_unique<RingClient>();
        ASSERT_TRUE(stream->Open());
        ASSERT_TRUE(Streams(rig, *stream, 2000, 5000));
        auto midi = std::make_unique<MidiClient>();
        if (kind == Kind::VendorPort) {
            ASSERT_TRUE(midi->Open(kPortVendor, kPortProduct));
        }

        Outcomes outcomes;
        std::atomic<bool> pulled{false};
        std::atomic<int> calls{0};
        Workers workers;
        workers.Start([&] { // asks the device until it is gone (and a little after)
            DriverLink audio(UCT_AUDIO);
            for (int after = 0; audio.IsOpen() && after < 3;) {
                outcomes.Add("requests", audio.Request(Reg_GetNumHubs));
                outcomes.Add("requests", audio.Command(EJV_GetChannelSettings));
                ++calls;
                after += pulled.load() ? 1 : 0;
                NextRound();
            }
        });
        if (kind == Kind::VendorPort)
            workers.Start([&] { // MIDI out through the port until it is gone
                const std::vector<uint8_t> note = {0x90, 0x3C, 0x64};
                for (int after = 0; after < 3;) {
                    (void)midi->Send(0, note); // refused once the port is gone: the loop counts the port's end
                    (void)midi->WaitForInput(1); // the echo, or the next round
                    (void)midi->Receive(0);
                    after += pulled.load() ? 1 : 0;
                }
            });
        std::vector<int32_t> input;
        ASSERT_TRUE(Serve(rig, *stream, input, [&] { return input.size() >= 2 * 1000 && calls.load() >= 1; }, 5000));
        rig.UnplugAtFrame(id, rig.Frame() + 2);
        EXPECT_TRUE(Serve(rig, *stream, input, [&] { return rig.DriverCount() == 0; }, 2000));
        pulled = true;
        EXPECT_TRUE(rig.RunUntil([&] { return workers.Done(); }, 5000));
        workers.Join();
        outcomes.Expect("requests", kGoneOrDone);
        // The clients give everything back after their device left.
        midi.reset();
        stream.reset();
        rig.Run(10);
        EXPECT_EQ(rig.DriverCount(), 0u);
    }
}

TEST(ConcurrentClientsRigTest, SleepABrokenStreamAndTerminationMeetAConfigurationInProgress)
{
    // Termination forgets and closes the pipes while a configuration's stop
    // may still abort them: both run inside the kernel driver's stream gate.
    FullStackRig rig(Threads());
    auto stream = std::make_unique<RingClient>();
    ASSERT_TRUE(stream->Open());
    ASSERT_TRUE(Streams(rig, *stream, 2000, 5000));
    const JvChannelSettings settings = stream->Settings();
    const auto configure = [&](DriverLink& link, uint32_t rate) {
        OSXDispatch r{};
        r.iReq = Req_PrepareNewConfigAnonymous;
        r.body.settings = settings;
        r.body.settings.iFrequency = rate;
        return link.Request(r);
    };

    StateChangeWatch changes;
    Outcomes outcomes;
    {
        // System sleep and wake-up (the audio server's requests) while
        // another client reconfigures.
        Workers workers;
        workers.Start([&] {
            DriverLink server(UCT_AUDIOSERVER);
            for (int i = 0; i < 6 && server.IsOpen(); ++i) {
                outcomes.Add("sleep", server.Request(Req_SystemSleep));
                outcomes.Add("sleep", server.Request(Req_SystemWakeUp));
                NextRound();
            }
        });
        workers.Start([&] {
            DriverLink audio(UCT_AUDIO);
            for (int i = 0; i < 6 && audio.IsOpen(); ++i) {
                outcomes.Add("configure", configure(audio, i % 2 ? 44100 : 48000));
                NextRound();
            }
        });
        ASSERT_TRUE(rig.RunUntil([&] { return workers.Done(); }, 60000));
        EXPECT_TRUE(rig.RunUntil([&] { return changes.Count(STC_SystemSleep) >= 1; }, 100));
    }
    {
        // Output transfers that complete late stop the stream from
        // completion context (and report it broken) while another client
        // reconfigures; the clients' recovery then restarts it.
        Workers workers;
        workers.Start([&] {
            DriverLink audio(UCT_AUDIO);
            for (int i = 0; i < 6 && audio.IsOpen(); ++i) {
                outcomes.Add("configure", configure(audio, i % 2 ? 48000 : 44100));
                NextRound();
            }
        });
        int ms = 0;
        ASSERT_TRUE(rig.RunUntil(
            [&] {
                if (ms++ % 40 == 0)
                    rig.LateTransfer(rig.SynthId(), sim::Synthesizer::kFromHostEndpoint, 30);
                // Late completions that all met a stopped stream break
                // nothing: the faults go on until one broke a running one.
                return workers.Done() && changes.Count(STC_STREAM_BROKEN) >= 1;
            },
            60000));
        rig.ClearFaults(rig.SynthId());
    }
    outcomes.Expect("sleep", {kIOReturnSuccess});
    // A new configuration is answered at once; whether it took shows in the
    // stream that follows.
    outcomes.Expect("configure", {kIOReturnSuccess});

    // Recovery: both stages, then the stream runs with the client's settings.
    {
        DriverLink server(UCT_AUDIOSERVER);
        ASSERT_TRUE(server.IsOpen());
        const IOReturn stage1 = server.Request(Req_HandleStreamBroken1);
        if (stage1 == kIOReturnSuccess) {
            EXPECT_EQ(server.Request(Req_HandleStreamBroken2), kIOReturnSuccess);
        }
        EXPECT_EQ(configure(server, settings.iFrequency), kIOReturnSuccess);
    }
    EXPECT_TRUE(Advances(rig, *stream, 4000, 5000));

    // Termination while a client reconfigures: the configuration ends, the
    // service goes, the client's calls answer without it.
    Workers workers;
    std::atomic<bool> pulled{false};
    std::atomic<int> calls{0};
    workers.Start([&] {
        DriverLink audio(UCT_AUDIO); // refused once the port is gone: the loop counts the port's end;
        for (int i = 0, after = 0; audio.IsOpen() && after < 2; ++i) {
            outcomes.Add("configure while pulled", configure(audio, i % 2 ? 44100 : 48000));
            ++calls;
            after += pulled.load() ? 1 : 0;
            NextRound();
        }
    });
    ASSERT_TRUE(rig.RunUntil([&] { return calls.load() >= 1; }, 10000));
    ASSERT_TRUE(rig.Unplug(rig.SynthId()));
    pulled = true;
    EXPECT_TRUE(rig.RunUntil([&] { return workers.Done(); }, 10000));
    workers.Join();
    EXPECT_EQ(rig.DriverCount(), 0u);
    outcomes.Expect("configure while pulled", kGoneOrDone);
    stream.reset();
    rig.Run(10);
}

} // namespace
