// The driver's rule for its clients and its completions (UserClients.h),
// checked as programs call it and the device answers: generated sequences
// of requests from several connections of all four kinds, each made on one
// of several threads, with closes, program ends, system sleeps and
// wake-ups, the device's end and its return among them, on one of nine
// devices (the synthesizer; devices with a vendor port, a raw-MIDI
// transport, a vendor interface for asynchronous transfers; a bulk device
// whose audio pipes have packets too small for a stream; a high-speed
// device whose pipes have interval 4; a bulk device of two configurations
// whose packets differ, over bulk or interrupt pipes, switched between
// while it streams; the 30-series with its raw-MIDI transport). Such an event also comes inside a request
// at a chosen point (while it is about to take the dispatch lock, right
// after a MIDI link took it, between a configuration's opening of the
// device and its marking it configured, where it is about to enter the
// stream gate) and inside a completion (input about to be stored, a MIDI
// client about to be woken, an output chain that found its queues empty, a
// vendor transfer about to answer, a completion about to enter the stream
// gate). In firmware-update mode the programs send every device command
// and the driver requests that would reach the device: those are refused
// and nothing reaches the device. After every step the driver's state is
// that of a reference of who is attached, who owns what and what is
// configured, with the event counted before or after the request it met, a
// running stream's transfer blocks are laid out for its pipes, and no MIDI
// byte stays queued with no chain to send it; after every sequence nothing
// is left behind, and every kind of connection opens, attaches and streams
// (at its rate) again. Memory a completion would use after it was freed,
// or write after its program let it go or past its buffer, stops the test
// (the sanitizer builds).
//
// Steps run one at a time (a step's thread hands back before the next
// starts), so a seed gives the same sequence and the same interleavings on
// any machine. TALVO_RULE_SEQUENCES and TALVO_RULE_SEED run other and more
// sequences than the default.
#include "drivers/kernel/driver/QvDevice.h"
#include "drivers/kernel/driver/UsbMidiTransport.h"
#include "drivers/kernel/driver/tests/DriverTestSupport.h"
#include "drivers/kernel/driver/tests/FirmwareUpdateCommands.h"
#include "drivers/kernel/driver/tests/InterleavingTrap.h"
#include "drivers/kernel/driver/tests/MidiPathDevices.h"
#include "drivers/kernel/driver/tests/UserSpaceConnections.h"
#include "drivers/kernel/support/KernelMemory.h"

#include "platform/iokit/testing/IOKitTesting.h"
#include "sim/talvo/Synthesizer.h"

#include <gtest/gtest.h>

#include <array>
#include <condition_variable>
#include <cstring>
#include <cstdlib>
#include <functional>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

using namespace kerneldrivertest;
namespace test = platform::iokit::test;

namespace {

constexpr int kSlots = 4;
constexpr int kWorkers = 3;
constexpr int kSteps = 20;
constexpr int kDefaultSequences = 27;
constexpr uint32_t kFramesPerStep = 3;
constexpr uint32_t kVendorBytes = 64;

enum class Kind {
    Open, Close, Kill, MapOut, Attach, Detach, Configure, NewConfig, MidiAttach, MidiDetach, Command,
    SleepRequest, WakeRequest, EnterUpdate, SystemSleep, SystemWake, Unplug, Replug,
    ServiceOpen, ServiceClose, MidiSend, VendorOpen, VendorClose, VendorRead, VendorWrite, DeviceSends,
    UpdateCommand,
};
const char* const kKindNames[] = {"open",        "close",        "kill",          "map",          "attach",
                                  "detach",      "configure",    "new-rate",      "midi-attach",  "midi-detach",
                                  "command",     "sleep-req",    "wake-req",      "update-mode",  "system-sleep",
                                  "system-wake", "unplug",       "replug",        "service-open", "service-close",
                                  "midi-send",   "vendor-open",  "vendor-close",  "vendor-read",  "vendor-write",
                                  "device-sends", "update-command"};

struct Op {
    Kind kind;
    int slot = -1;     // the connection the op works on
    uint32_t type = 0; // Open: the client type
    uint32_t rate = 0; // NewConfig: the sample rate asked for
    uint32_t configuration = 0; // NewConfig: the configuration's index
    uint32_t code = 0;          // UpdateCommand: the device command or driver request
    bool request = false;       // UpdateCommand: a driver request (else a device command)
};

// Where an event meets a request or a completion.
enum class Seam {
    DispatchLock, MidiTaken, Configured, InputArriving, ClientWaking, ChainEmpty, TransferCompleting, GateEntry
};
const char* const kSeamNames[] = {"dispatch lock",     "MIDI link taken",      "device configured",
                                  "input arriving",    "client woken",         "chain found queues empty",
                                  "transfer answering", "stream gate entered"};

// The devices a sequence runs on: the synthesizer, or one of MidiPath's.
constexpr int kDeviceKinds = 9;
std::optional<MidiPath> DeviceOf(uint32_t seed)
{
    static const std::optional<MidiPath> kinds[kDeviceKinds] = {
        std::nullopt,           MidiPath::VendorPort,        MidiPath::RawMidi,
        MidiPath::Vendor,       MidiPath::SmallPackets,      MidiPath::SlowPipes,
        MidiPath::TwoConfigurations, MidiPath::TwoConfigurationsInterrupt, MidiPath::ThirtySeries};
    return kinds[seed % kDeviceKinds];
}

// What firmware-update mode answers a command or request of a client type
// that would reach the device; none (any answer) for the others.
std::optional<IOReturn> UpdateRefusal(const Op& op, uint32_t type)
{
    if (op.request)
        return firmwareupdate::RefusedRequests().count(op.code) ? std::optional<IOReturn>(kIOReturnNotPrivileged)
                                                                : std::nullopt;
    if (!firmwareupdate::RefusedCommands().count(op.code))
        return std::nullopt;
    // The audio client's Req_Dispatch answers success; the refusal shows in
    // the record only.
    return type == UCT_AUDIO ? kIOReturnSuccess : kIOReturnBadArgument;
}

// --- The reference ----------------------------------------------------------

struct SlotModel {
    bool open = false;
    bool dead = false; // opened on a service that has gone
    uint32_t type = 0;
    bool mapped = false;
    bool attached = false;
};

struct Model {
    bool plugged = true;
    bool configured = false;
    bool asleep = false;
    bool update = false;
    int midiOwner = -1;
    int vendorOwner = -1;
    int serviceOpener = -1; // the audio-server client that opened the service
    std::array<SlotModel, kSlots> slots{};

    bool operator==(const Model&) const = default;
};
bool operator==(const SlotModel& a, const SlotModel& b)
{
    return a.open == b.open && a.dead == b.dead && a.type == b.type && a.mapped == b.mapped &&
           a.attached == b.attached;
}

// What the reference knows of the device: whether a configured device
// streams, and whether it has a vendor interface for transfers.
struct DeviceTraits {
    bool streams = true;
    bool vendor = false;
};

// An op's answer: one code, or any (a dead connection's, or an event's).
struct Answer {
    bool any = true;
    IOReturn code = kIOReturnSuccess;
    static Answer Is(IOReturn c) { return {false, c}; }
    bool Allows(IOReturn r) const { return any || r == code; }
};

void Forget(Model& m, int slot)
{
    SlotModel& s = m.slots[slot];
    if (!s.dead) {
        // What a connection owned goes with it.
        if (m.midiOwner == slot)
            m.midiOwner = -1;
        if (m.vendorOwner == slot)
            m.vendorOwner = -1;
        if (m.serviceOpener == slot)
            m.serviceOpener = -1;
    }
    s = SlotModel{};
}

// Applies one op to the reference; the answer it expects.
Answer Apply(Model& m, const Op& op, const DeviceTraits& device)
{
    SlotModel* s = op.slot >= 0 ? &m.slots[op.slot] : nullptr;
    const bool live = s && s->open && !s->dead && m.plugged;
    const bool streaming = m.configured && !m.update && device.streams;
    switch (op.kind) {
    case Kind::Open:
        if (m.update && (op.type == UCT_AUDIO || op.type == UCT_MIDI))
            return Answer::Is(kIOReturnBadArgument);
        *s = SlotModel{true, false, op.type, false, false};
        return Answer::Is(kIOReturnSuccess);
    case Kind::Close:
    case Kind::Kill:
        Forget(m, op.slot);
        return Answer::Is(kIOReturnSuccess);
    case Kind::MapOut:
        if (!live)
            return {};
        s->mapped = true;
        return Answer::Is(kIOReturnSuccess);
    case Kind::Attach:
        if (!live)
            return {};
        if (!s->mapped)
            return Answer::Is(kIOReturnNoMemory);
        if (s->attached)
            return Answer::Is(kIOReturnBusy);
        s->attached = true;
        return Answer::Is(kIOReturnSuccess);
    case Kind::Detach:
        if (!live)
            return {};
        if (!s->attached)
            return Answer::Is(kIOReturnNotAttached);
        s->attached = false;
        return Answer::Is(kIOReturnSuccess);
    case Kind::Configure:
        if (!live)
            return {};
        if (m.update)
            return Answer::Is(kIOReturnError);
        m.configured = true;
        return Answer::Is(kIOReturnSuccess);
    case Kind::NewConfig:
        if (!live)
            return {};
        if (m.update)
            return Answer::Is(kIOReturnNotPrivileged);
        m.configured = true; // the other rate, or the same one kept
        return Answer::Is(kIOReturnSuccess);
    case Kind::MidiAttach:
        if (!live)
            return {};
        if (m.midiOwner != -1)
            return Answer::Is(kIOReturnBadArgument);
        m.midiOwner = op.slot;
        return Answer::Is(kIOReturnSuccess);
    case Kind::MidiDetach:
        if (!live)
            return {};
        if (m.midiOwner == op.slot)
            m.midiOwner = -1;
        return Answer::Is(kIOReturnSuccess);
    case Kind::Command: return live ? Answer::Is(kIOReturnSuccess) : Answer{};
    case Kind::MidiSend:
        // One writer on a MIDI block's queues: the attached client (any
        // client sent before; that expectation changed with the mend).
        if (!live)
            return {};
        if (m.midiOwner == op.slot)
            return Answer::Is(kIOReturnSuccess);
        return Answer::Is(m.midiOwner == -1 ? kIOReturnNotAttached : kIOReturnExclusiveAccess);
    case Kind::EnterUpdate:
        if (!live)
            return {};
        m.update = true;
        return Answer::Is(kIOReturnSuccess);
    case Kind::SleepRequest:
        // No sleep request touches the device under a firmware update.
        if (!live)
            return {};
        if (m.update)
            return Answer::Is(kIOReturnNotPrivileged);
        [[fallthrough]];
    case Kind::SystemSleep:
        if (m.plugged && !m.asleep) {
            m.asleep = true;
            m.configured = false;
        }
        return op.kind == Kind::SleepRequest ? Answer::Is(kIOReturnSuccess) : Answer{};
    case Kind::WakeRequest:
    case Kind::SystemWake:
        if (op.kind == Kind::WakeRequest && !live)
            return {};
        if (m.plugged)
            m.asleep = false;
        return op.kind == Kind::WakeRequest ? Answer::Is(kIOReturnSuccess) : Answer{};
    case Kind::Unplug:
        m.plugged = false;
        m.configured = m.asleep = m.update = false;
        m.midiOwner = m.vendorOwner = m.serviceOpener = -1;
        for (SlotModel& slot : m.slots)
            if (slot.open)
                slot = SlotModel{true, true, slot.type, false, false};
        return {};
    case Kind::Replug:
        m.plugged = true;
        return {};
    case Kind::ServiceOpen:
        if (!live)
            return {};
        if (m.serviceOpener != -1 && m.serviceOpener != op.slot)
            return Answer::Is(kIOReturnExclusiveAccess);
        m.serviceOpener = op.slot;
        return Answer::Is(kIOReturnSuccess);
    case Kind::ServiceClose:
        if (!live)
            return {};
        if (m.serviceOpener != op.slot)
            return Answer::Is(kIOReturnNotOpen);
        m.serviceOpener = -1;
        return Answer::Is(kIOReturnSuccess);
    case Kind::VendorOpen:
        if (!live)
            return {};
        if (m.vendorOwner == -1)
            m.vendorOwner = op.slot; // else refused in the reply word
        return Answer::Is(kIOReturnSuccess);
    case Kind::VendorClose:
        if (!live)
            return {};
        if (m.vendorOwner == op.slot)
            m.vendorOwner = -1;
        return Answer::Is(kIOReturnSuccess);
    case Kind::VendorRead:
    case Kind::VendorWrite:
        if (!live)
            return {};
        if (!streaming)
            return Answer::Is(kIOReturnNotReady);
        if (!device.vendor)
            return Answer::Is(kIOReturnBadArgument);
        return Answer::Is(m.vendorOwner == op.slot ? kIOReturnSuccess : kIOReturnExclusiveAccess);
    case Kind::DeviceSends: return {};
    case Kind::UpdateCommand: {
        if (!live || !m.update)
            return {};
        const std::optional<IOReturn> refusal = UpdateRefusal(op, s->type);
        return refusal ? Answer::Is(*refusal) : Answer{};
    }
    }
    return {};
}

std::string Describe(const Op& op)
{
    std::ostringstream text;
    text << kKindNames[int(op.kind)];
    if (op.slot >= 0)
        text << " #" << op.slot;
    if (op.kind == Kind::Open)
        text << " type " << op.type;
    if (op.kind == Kind::NewConfig)
        text << " configuration " << op.configuration;
    if (op.kind == Kind::UpdateCommand)
        text << (op.request ? " request " : " command ") << op.code;
    return text.str();
}

std::string Describe(const Model& m)
{
    std::ostringstream text;
    text << (m.plugged ? "" : "unplugged ") << (m.configured ? "configured " : "") << (m.asleep ? "asleep " : "")
         << (m.update ? "update " : "") << "midi " << m.midiOwner << " vendor " << m.vendorOwner << " opener "
         << m.serviceOpener << " |";
    for (const SlotModel& s : m.slots)
        text << ' ' << (s.open ? (s.dead ? "dead" : "open") : "-") << (s.mapped ? "M" : "")
             << (s.attached ? "A" : "");
    return text.str();
}

// --- Threads ------------------------------------------------------------------

// A thread of the program that runs the jobs handed to it, one at a time.
class Worker {
public:
    Worker() : mThread([this] { Loop(); }) {}
    ~Worker()
    {
        {
            std::lock_guard lock(mMutex);
            mStop = true;
        }
        mChanged.notify_all();
        mThread.join();
    }
    // Runs `job` on this thread and waits for it.
    void Run(std::function<void()> job)
    {
        std::unique_lock lock(mMutex);
        mJob = std::move(job);
        mChanged.notify_all();
        mChanged.wait(lock, [this] { return !mJob; });
    }

private:
    void Loop()
    {
        std::unique_lock lock(mMutex);
        for (;;) {
            mChanged.wait(lock, [this] { return mStop || mJob; });
            if (mStop)
                return;
            lock.unlock();
            mJob();
            lock.lock();
            mJob = nullptr;
            mChanged.notify_all();
        }
    }

    std::mutex mMutex;
    std::condition_variable mChanged;
    std::function<void()> mJob;
    bool mStop = false;
    std::thread mThread;
};

// --- One sequence -----------------------------------------------------------------

struct Connection {
    io_connect_t connect = 0;
    task_t task = nullptr;
    uint64_t id = 0;
    // The program's buffers of its vendor transfers; it frees them once its
    // connection is closed (or it ended).
    std::vector<std::unique_ptr<uint8_t[]>> buffers;
};

class Sequence {
public:
    explicit Sequence(uint32_t seed) : mRandom(seed), mDevice(DeviceOf(seed))
    {
        if (mDevice) {
            mKind.emplace(*mDevice);
            mKind->AddPersonality();
            mTraits.streams = mKind->Streams();
            mTraits.vendor = *mDevice == MidiPath::Vendor;
        }
        for (Connection& c : mConnections)
            c.task = test::CreateTask("program");
        Plug();
    }
    ~Sequence()
    {
        for (Connection& c : mConnections) {
            if (c.connect) {
                EXPECT_EQ(IOServiceClose(c.connect), KERN_SUCCESS);
            }
            test::ReleaseTask(c.task);
        }
        mBus->bus.DeliverCompletions();
        test::DeliverPending(mAnswers);
        IONotificationPortDestroy(mAnswers);
    }
    const char* DeviceName() const { return mDevice ? NameOf(*mDevice) : "synthesizer"; }

    // The whole sequence, up to the first step that breaks the rule.
    void Run()
    {
        Prepare();
        for (int step = 0; step < kSteps && !testing::Test::HasFailure(); ++step)
            Step(step);
        if (!testing::Test::HasFailure())
            EveryKindWorksAgain();
    }

private:
    // --- Generation ---
    int Pick(int n) { return int(mRandom() % uint32_t(n)); }
    int OpenSlotOf(std::initializer_list<uint32_t> types)
    {
        std::vector<int> slots;
        for (int i = 0; i < kSlots; ++i)
            for (uint32_t t : types)
                if (mModel.slots[i].open && mModel.slots[i].type == t)
                    slots.push_back(i);
        return slots.empty() ? -1 : slots[size_t(Pick(int(slots.size())))];
    }
    int AnyOpenSlot() { return OpenSlotOf({UCT_AUDIO, UCT_AUDIOSERVER, UCT_CTRL, UCT_MIDI}); }
    bool DeviceHasMidi() const { return mKind && mKind->HasMidi(); }

    // The sequences on devices with MIDI paths or two configurations, and
    // half the others, begin where the completions have work: a program
    // configures the device (its stream and MIDI paths run), attaches a MIDI
    // client and, on the vendor device, opens the vendor interface and
    // queues a read; a device of two configurations is then switched to its
    // second. Those steps are checked like any other.
    void Prepare()
    {
        const bool switches = mKind && mKind->Configurations() > 1;
        if (!DeviceHasMidi() && !switches && Pick(2) != 0)
            return;
        mPrefix = {Op{Kind::Open, 0, UCT_AUDIO}, Op{Kind::Configure, 0}, Op{Kind::Open, 1, UCT_MIDI},
                   Op{Kind::MidiAttach, 1}};
        // A device of two configurations switches to its second while it
        // streams.
        if (switches)
            mPrefix.push_back(Op{Kind::NewConfig, 0});
        if (mTraits.vendor)
            mPrefix.insert(mPrefix.end(),
                           {Op{Kind::VendorOpen, 0}, Op{Kind::VendorRead, 0}, Op{Kind::VendorWrite, 0}});
    }

    std::optional<Op> Generate()
    {
        if (!mModel.plugged)
            mPrefix.clear(); // an event inside it pulled the device
        while (!mPrefix.empty()) {
            const Op op = mPrefix.front();
            mPrefix.erase(mPrefix.begin());
            // Only on connections still open (an event may have closed one).
            if (op.kind == Kind::Open ? !mModel.slots[op.slot].open : mModel.slots[op.slot].open)
                return op;
        }
        if (!mModel.plugged)
            return Pick(3) == 0 ? std::optional<Op>(Op{Kind::Replug}) : ConnectionOp();
        switch (Pick(26)) {
        case 0: return Op{Kind::SystemSleep};
        case 1: return Op{Kind::SystemWake};
        case 2: return Pick(3) == 0 ? std::optional<Op>(Op{Kind::Unplug}) : std::nullopt;
        case 3: {
            const int s = OpenSlotOf({UCT_CTRL});
            return s >= 0 && Pick(4) == 0 ? std::optional<Op>(Op{Kind::EnterUpdate, s}) : std::nullopt;
        }
        case 4:
        case 5:
        case 6:
            return (DeviceHasMidi() || mTraits.vendor) && mModel.configured ? std::optional<Op>(Op{Kind::DeviceSends})
                                                                             : ConnectionOp();
        default: return ConnectionOp();
        }
    }

    std::optional<Op> ConnectionOp()
    {
        const int slot = Pick(kSlots);
        const SlotModel& s = mModel.slots[slot];
        if (!s.open) {
            static const uint32_t types[] = {UCT_AUDIO, UCT_AUDIOSERVER, UCT_CTRL, UCT_MIDI};
            if (!mModel.plugged)
                return std::nullopt;
            return Op{Kind::Open, slot, types[Pick(4)]};
        }
        const int roll = Pick(12);
        if (roll == 0)
            return Op{Kind::Close, slot};
        if (roll == 1)
            return Op{Kind::Kill, slot};
        if (mModel.update && roll < 7)
            return UpdateCommandOp(slot, s.type);
        switch (s.type) {
        case UCT_AUDIO: {
            std::vector<Kind> kinds = {Kind::MapOut, Kind::Attach, Kind::Detach, Kind::Configure, Kind::NewConfig,
                                       Kind::Command};
            if (mTraits.vendor)
                kinds.insert(kinds.end(), {Kind::VendorOpen, Kind::VendorClose, Kind::VendorRead, Kind::VendorRead,
                                           Kind::VendorWrite, Kind::VendorWrite});
            return Op{kinds[size_t(Pick(int(kinds.size())))], slot};
        }
        case UCT_AUDIOSERVER: {
            const Kind kinds[] = {Kind::MapOut,  Kind::Attach,       Kind::Detach,      Kind::Configure,
                                  Kind::NewConfig, Kind::Command,     Kind::SleepRequest, Kind::WakeRequest,
                                  Kind::ServiceOpen, Kind::ServiceClose};
            return Op{kinds[Pick(10)], slot};
        }
        case UCT_MIDI: {
            const Kind midi[] = {Kind::MidiAttach, Kind::MidiDetach, Kind::Command, Kind::MidiSend, Kind::MidiSend};
            return Op{midi[Pick(DeviceHasMidi() ? 5 : 3)], slot};
        }
        default: return Op{Kind::Command, slot};
        }
    }

    // A device command (of every code) or, from a streaming client, one of
    // the driver requests that would reach the device.
    Op UpdateCommandOp(int slot, uint32_t type)
    {
        Op op{Kind::UpdateCommand, slot};
        const bool streaming = type == UCT_AUDIO || type == UCT_AUDIOSERVER;
        if (streaming && Pick(3) == 0) {
            const auto& requests = firmwareupdate::RefusedRequests();
            auto it = requests.begin();
            std::advance(it, Pick(int(requests.size())));
            op.code = it->first;
            op.request = true;
        } else {
            op.code = uint32_t(Pick(int(firmwareupdate::kCommandsSwept) + 1));
        }
        return op;
    }

    // The seams the op can reach, and an event to meet it there.
    std::vector<Seam> SeamsOf(const Op& op) const
    {
        switch (op.kind) {
        case Kind::Configure:
        case Kind::NewConfig: return {Seam::DispatchLock, Seam::Configured, Seam::GateEntry};
        case Kind::Attach:
        case Kind::Detach:
        case Kind::Command:
        case Kind::UpdateCommand:
        case Kind::SleepRequest:
        case Kind::WakeRequest:
        case Kind::EnterUpdate:
        case Kind::VendorOpen:
        case Kind::VendorClose: return {Seam::DispatchLock};
        case Kind::VendorRead:
        case Kind::VendorWrite: return {Seam::DispatchLock, Seam::TransferCompleting, Seam::GateEntry};
        case Kind::MidiAttach:
        case Kind::MidiDetach: return {Seam::MidiTaken};
        case Kind::MidiSend: return {Seam::ChainEmpty, Seam::GateEntry};
        case Kind::DeviceSends: {
            // The completions the device's packets meet: input stored and
            // its client woken where one is attached, a read answered where
            // the vendor interface has an owner.
            std::vector<Seam> seams = {Seam::GateEntry};
            if (mModel.midiOwner >= 0)
                seams.insert(seams.end(), {Seam::InputArriving, Seam::ClientWaking});
            if (mModel.vendorOwner >= 0)
                seams.push_back(Seam::TransferCompleting);
            return seams;
        }
        default: return {};
        }
    }

    std::optional<Op> EventFor(const Op& op)
    {
        const int own = op.slot >= 0 ? op.slot : AnyOpenSlot();
        switch (Pick(7)) {
        case 0: return Op{Kind::SystemSleep};
        case 1: return Op{Kind::SystemWake};
        case 2: return Pick(2) ? std::optional<Op>(Op{Kind::Unplug}) : std::nullopt;
        case 3: return own >= 0 ? std::optional<Op>(Op{Kind::Close, own}) : std::nullopt;
        case 4: return own >= 0 ? std::optional<Op>(Op{Kind::Kill, own}) : std::nullopt;
        case 5: {
            const int other = AnyOpenSlot();
            return other >= 0 && other != op.slot ? std::optional<Op>(Op{Pick(2) ? Kind::Close : Kind::Kill, other})
                                                  : std::nullopt;
        }
        default: {
            const int midi = OpenSlotOf({UCT_MIDI});
            return midi >= 0 && midi != op.slot
                       ? std::optional<Op>(Op{Pick(2) ? Kind::MidiAttach : Kind::MidiDetach, midi})
                       : std::nullopt;
        }
        }
    }

    static DriverTestPoint PointOf(Seam seam, const Op& op)
    {
        switch (seam) {
        case Seam::MidiTaken:
            return op.kind == Kind::MidiAttach ? DriverTestPoint::MidiAttachTaken : DriverTestPoint::MidiDetachTaken;
        case Seam::InputArriving: return DriverTestPoint::MidiInputArriving;
        case Seam::ClientWaking: return DriverTestPoint::MidiClientWaking;
        case Seam::ChainEmpty: return DriverTestPoint::MidiChainFoundQueuesEmpty;
        case Seam::TransferCompleting: return DriverTestPoint::VendorTransferCompleting;
        default: return DriverTestPoint::DispatchLockWanted;
        }
    }

    // --- Doing ---
    QvDevice* Device() const { return mService ? mService->getDevice() : nullptr; }

    void Plug()
    {
        if (mKind) {
            mPlugged = mKind->Plug(mBus->bus);
            mId = mPlugged.id;
        } else {
            mId = mBus->bus.Plug(std::make_shared<sim::Synthesizer>(), mBus->bus.RootHub(), 1);
        }
        mService = ServiceOn(mBus->Nub(mId));
        ASSERT_NE(mService, nullptr);
        mSettings = Device()->getCurrentSettings();
    }

    // The op itself, on the calling thread; its result.
    IOReturn Do(const Op& op)
    {
        Connection& c = mConnections[size_t(op.slot >= 0 ? op.slot : 0)];
        const uint32_t type = op.slot >= 0 ? mModel.slots[op.slot].type : 0;
        switch (op.kind) {
        case Kind::Open: {
            IOReturn r = kIOReturnSuccess;
            c.connect = OpenConnection(op.type, c.task, &r);
            if (c.connect && op.type != UCT_CTRL)
                c.id = ClientID(c.connect, op.type);
            return r;
        }
        case Kind::Close: return IOServiceClose(c.connect);
        case Kind::Kill: test::KillTask(c.task); return kIOReturnSuccess;
        case Kind::MapOut: {
            mach_vm_address_t address = 0;
            mach_vm_size_t size = 0;
            const uint32_t memory = type == UCT_AUDIO ? SMT_AUDIO_OUT : SMT_AS_AUDIO_OUT;
            return IOConnectMapMemory(c.connect, memory, test::TaskPort(c.task), &address, &size, kIOMapAnywhere);
        }
        case Kind::Attach:
        case Kind::Detach: {
            if (type == UCT_AUDIOSERVER) {
                uint64_t frames = 256, slot = 0;
                uint32_t outputs = 1;
                return op.kind == Kind::Attach
                           ? IOConnectCallScalarMethod(c.connect, kAudioServerMethodStartHardware, &frames, 1, &slot,
                                                       &outputs)
                           : IOConnectCallScalarMethod(c.connect, kAudioServerMethodStopHardware, nullptr, 0, nullptr,
                                                       nullptr);
            }
            OSXDispatch r = Request(op.kind == Kind::Attach ? Req_AttachClient : Req_DetachClient, 4242);
            r.iValue = 256;
            return Call(c.connect, type, r);
        }
        case Kind::Configure: {
            OSXDispatch r = Request(Req_ConfigureDevice);
            return Call(c.connect, type, r);
        }
        case Kind::NewConfig: {
            // Another rate than the last one asked for.
            OSXDispatch r = Request(Req_PrepareNewConfigAnonymous);
            r.body.settings = mSettings;
            r.body.settings.iFrequency = op.rate;
            r.body.settings.uConfiguration = op.configuration;
            return Call(c.connect, type, r);
        }
        case Kind::MidiAttach:
        case Kind::MidiDetach: {
            OSXDispatch r = Request(Req_MidiAttach, op.kind == Kind::MidiAttach ? 1 : 0);
            return Call(c.connect, type, r);
        }
        case Kind::Command:
        case Kind::EnterUpdate: {
            const uint32_t code = op.kind == Kind::Command ? EJV_GetChannelSettings : EJV_EnterFirmwareUpdateMode;
            if (type == UCT_CTRL) {
                JV_Dispatch command{};
                command.command() = code;
                return Command(c.connect, command);
            }
            OSXDispatch r = DispatchRequest(code);
            return Call(c.connect, type, r);
        }
        case Kind::SleepRequest:
        case Kind::WakeRequest: {
            OSXDispatch r = Request(op.kind == Kind::SleepRequest ? Req_SystemSleep : Req_SystemWakeUp);
            return Call(c.connect, type, r);
        }
        case Kind::SystemSleep: test::SystemSleep(); return kIOReturnSuccess;
        case Kind::SystemWake: test::SystemWake(); return kIOReturnSuccess;
        case Kind::Unplug: EXPECT_TRUE(mBus->bus.Unplug(mId)); return kIOReturnSuccess;
        case Kind::Replug: Plug(); return kIOReturnSuccess;
        case Kind::ServiceOpen:
        case Kind::ServiceClose:
            return IOConnectCallScalarMethod(c.connect, op.kind == Kind::ServiceOpen ? 0 : 1, nullptr, 0, nullptr,
                                             nullptr);
        case Kind::MidiSend: {
            const IOReturn r = SendMidi(c);
            RunFrames(kFramesPerStep); // the chain's completions, on this thread
            return r;
        }
        case Kind::VendorOpen:
        case Kind::VendorClose: {
            OSXDispatch r =
                Request(op.kind == Kind::VendorOpen ? Req_OpenAsyncVendorInterface : Req_CloseAsyncVendorInterface);
            return Call(c.connect, type, r);
        }
        case Kind::VendorRead:
        case Kind::VendorWrite: {
            const IOReturn r = StartTransfer(c, op.kind == Kind::VendorRead);
            RunFrames(kFramesPerStep);
            return r;
        }
        case Kind::UpdateCommand: {
            if (op.request) {
                OSXDispatch r = firmwareupdate::RequestRecord(op.code, mSettings);
                return Call(c.connect, type, r);
            }
            const JV_Dispatch sent = firmwareupdate::CommandRecord(op.code);
            JV_Dispatch reply = sent;
            IOReturn result;
            if (type == UCT_CTRL) {
                result = Command(c.connect, reply);
            } else {
                OSXDispatch r = Request(Req_Dispatch);
                r.body.dispatch = sent;
                result = Call(c.connect, type, r);
                reply = r.body.dispatch;
            }
            // A refused command leaves its record as it came.
            if (mModel.update && UpdateRefusal(op, type)) {
                EXPECT_EQ(std::memcmp(&reply, &sent, sizeof sent), 0) << "the refused command's record";
            }
            return result;
        }
        case Kind::DeviceSends:
            if (mKind && mKind->HasMidi())
                mKind->Send(mPlugged, {0x90, 0x3C, 0x64});
            if (mTraits.vendor)
                mPlugged.model->Queue(MidiPathKind::kVendorIn, std::vector<uint8_t>(kVendorBytes, 0x5A));
            RunFrames(kFramesPerStep);
            return kIOReturnSuccess;
        }
        return kIOReturnSuccess;
    }

    // A MIDI client's output: a note into its block's port 0, and the
    // request that sends it.
    IOReturn SendMidi(Connection& c)
    {
        mach_vm_address_t address = 0;
        mach_vm_size_t size = 0;
        const IOReturn mapped =
            IOConnectMapMemory(c.connect, SMT_MIDI, test::TaskPort(c.task), &address, &size, kIOMapAnywhere);
        if (mapped != kIOReturnSuccess)
            return mapped;
        const char note[3] = {char(0x90), 0x3C, 0x64};
        EXPECT_EQ(reinterpret_cast<MidiSM*>(uintptr_t(address))->output[0].put(note, sizeof note), sizeof note);
        EXPECT_EQ(IOConnectUnmapMemory(c.connect, SMT_MIDI, test::TaskPort(c.task), address), KERN_SUCCESS);
        OSXDispatch r = Request(Req_ProcessMidi);
        return Call(c.connect, UCT_MIDI, r);
    }

    IOReturn StartTransfer(Connection& c, bool read)
    {
        c.buffers.push_back(std::make_unique<uint8_t[]>(kVendorBytes));
        uint64_t reference[kOSAsyncRef64Count] = {};
        reference[kIOAsyncCalloutFuncIndex] = uint64_t(uintptr_t(&Answered));
        reference[kIOAsyncCalloutRefconIndex] = uint64_t(uintptr_t(this));
        uint64_t scalars[3] = {read ? 1u : 0u, uint64_t(uintptr_t(c.buffers.back().get())), kVendorBytes};
        return IOConnectCallAsyncScalarMethod(c.connect, read ? kAudioMethodVendorReadAsync
                                                              : kAudioMethodVendorWriteAsync,
                                              IONotificationPortGetMachPort(mAnswers), reference,
                                              kIOAsyncCalloutCount, scalars, 3, nullptr, nullptr);
    }
    static void Answered(void* refcon, IOReturn, void**, uint32_t)
    {
        ++static_cast<Sequence*>(refcon)->mAnswered;
    }

    // What an op leaves the harness to do once it ran.
    void Settle(const Op& op)
    {
        if (op.kind == Kind::Close || op.kind == Kind::Kill) {
            Connection& c = mConnections[size_t(op.slot)];
            if (op.kind == Kind::Kill) {
                test::ReleaseTask(c.task); // the killed program's names are gone
                c.task = test::CreateTask("program");
            }
            // The program's buffers go once its connection is closed.
            c = Connection{0, c.task, 0, {}};
        }
        if (op.kind == Kind::Unplug) {
            mService = nullptr;
            mId = 0;
        }
    }

    void Step(int step)
    {
        std::optional<Op> maybe = Generate();
        if (!maybe)
            return;
        if (maybe->kind == Kind::NewConfig) {
            maybe->rate = mNextRate = mNextRate == 48000 ? 44100 : 48000;
            // On a device of two configurations every other one switches.
            if (mKind)
                maybe->configuration = mNextConfiguration = (mNextConfiguration + 1) % mKind->Configurations();
        }
        const Op op = *maybe;
        std::optional<Op> event;
        Seam seam = Seam::DispatchLock;
        const bool reaches = (op.slot >= 0 || op.kind == Kind::DeviceSends) && mModel.plugged;
        const std::vector<Seam> seams = reaches ? SeamsOf(op) : std::vector<Seam>{};
        if (!seams.empty() && Pick(2) == 0) {
            seam = seams[size_t(Pick(int(seams.size())))];
            event = EventFor(op);
        }
        std::ostringstream where;
        where << "step " << step << ": " << Describe(op);
        if (event)
            where << ", " << Describe(*event) << " at " << kSeamNames[int(seam)];
        SCOPED_TRACE(where.str());

        IOReturn opResult = kIOReturnInvalid;
        IOReturn eventResult = kIOReturnInvalid;
        bool met = false;
        // In firmware-update mode a command's step reaches nothing of the device.
        const bool watchBus = op.kind == Kind::UpdateCommand && !event && mModel.update && mModel.plugged;
        if (watchBus) {
            mBus->bus.ClearCapture();
            mBus->bus.SetCapture(true);
        }
        mWorkers[size_t(Pick(kWorkers))].Run([&] {
            if (!event) {
                opResult = Do(op);
                return;
            }
            const auto action = [&] { eventResult = Do(*event); };
            std::optional<InterleavingTrap> trap;
            if (seam == Seam::GateEntry)
                trap.emplace(InterleavingTrap::GateEntry{0}, action);
            else
                trap.emplace(PointOf(seam, op), seam == Seam::Configured ? -1 : 0, action);
            NoticeSeam notice(seam == Seam::Configured ? mService : nullptr, STC_DeviceConfigured, *trap);
            opResult = Do(op);
            met = trap->Fired();
        });
        if (watchBus) {
            mBus->bus.SetCapture(false);
            size_t traffic = 0;
            for (const platform::usb::CapturedTransfer& t : mBus->bus.Captured())
                traffic += t.device == mId ? 1 : 0;
            EXPECT_EQ(traffic, 0u) << "a command in firmware-update mode reached the device";
        }
        if (event && !met)
            eventResult = Do(*event); // the op never reached the seam: the event follows it

        // The reference: the event before the op, or after it (only after
        // when it never met the op).
        Model eventFirst = mModel;
        Answer eventAnswer1, opAnswer1;
        if (event)
            eventAnswer1 = Apply(eventFirst, *event, mTraits);
        opAnswer1 = Apply(eventFirst, op, mTraits);
        Model opFirst = mModel;
        const Answer opAnswer2 = Apply(opFirst, op, mTraits);
        const Answer eventAnswer2 = event ? Apply(opFirst, *event, mTraits) : Answer{};

        Settle(op);
        if (event)
            Settle(*event);
        RunFrames(kFramesPerStep);
        const bool firstFits =
            met && opAnswer1.Allows(opResult) && eventAnswer1.Allows(eventResult) && Fits(eventFirst);
        const bool secondFits = opAnswer2.Allows(opResult) && eventAnswer2.Allows(eventResult) && Fits(opFirst);
        if (!firstFits && !secondFits) {
            ADD_FAILURE() << "op answered 0x" << std::hex << opResult << ", event 0x" << eventResult << std::dec
                          << "\n  before:      " << Describe(mModel) << "\n  op first:    " << Describe(opFirst)
                          << "\n  event first: " << Describe(eventFirst)
                          << "\n  seen:        " << Describe(Observed(opFirst));
            return;
        }
        mModel = secondFits ? opFirst : eventFirst;
        NoMidiLeftQueued();
    }

    // The driver's state where the reference can see it, laid over `m`.
    Model Observed(const Model& m) const
    {
        Model seen = m;
        QvDevice* d = Device();
        if (!m.plugged || !d)
            return seen;
        seen.configured = d->getDriverSM()->bIsConfigured.load() != 0;
        seen.asleep = __atomic_load_n(&mService->mpSystemSuspended, __ATOMIC_ACQUIRE);
        seen.update = d->mFirmwareUpdateMode;
        seen.midiOwner = -1;
        seen.vendorOwner = -1;
        uint64_t midi = uint64_t(uintptr_t(d->mZK.mpMidiUserClient.client()));
        if (!midi && d->mpMidiDevice)
            midi = uint64_t(uintptr_t(d->mpMidiDevice->attachedClient()));
        const uint64_t vendor = d->mVendorInterfaceOwner.load();
        for (int i = 0; i < kSlots; ++i) {
            SlotModel& s = seen.slots[i];
            if (!s.open || s.dead)
                continue;
            const uint64_t id = mConnections[size_t(i)].id;
            if (s.type == UCT_AUDIO || s.type == UCT_AUDIOSERVER)
                s.attached = d->isStreamingClientAttached(id);
            if (midi && midi == id)
                seen.midiOwner = i;
            if (vendor && vendor == id)
                seen.vendorOwner = i;
        }
        return seen;
    }

    // The driver matches the reference `m` (the stream runs exactly while
    // the device is configured outside firmware-update mode, on a device
    // whose pipes carry one).
    bool Fits(const Model& m) const
    {
        if (Observed(m) != m)
            return false;
        QvDevice* d = Device();
        if (!m.plugged || !d)
            return true;
        // A running stream's transfer blocks are laid out for its pipes, and
        // its bulk output packets take its encoder's calls around their side
        // band (BulkOutputLayout).
        if (d->m_bStreamingStarted && (!d->bulkPacketsFit() || !d->interruptPacketsFit()))
            return false;
        if (d->m_bStreamingStarted && d->mDmaEncoder && d->m_pcBulkOutPipe &&
            BulkOutputLayout::callsPerPacket(d->mDmaEncoderOutput, d->m_pcBulkOutPipe->m_uMaxPacketSize) !=
                d->mBulkOutEncoderCalls)
            return false;
        return d->m_bStreamingStarted == (m.configured && !m.update && mTraits.streams);
    }

    // No byte a client queued and asked to send stays queued with no chain
    // running to send it, on a MIDI path that runs and has its OUT pipe and
    // an attached client (only that client's asking is taken; what another
    // wrote and asked for in vain goes with the next attach's reset).
    void NoMidiLeftQueued()
    {
        QvDevice* d = Device();
        if (!mModel.plugged || !d)
            return;
        const auto check = [](const char* path, bool running, MidiSM* block, bool chain) {
            if (running && block) {
                EXPECT_FALSE(block->output[0].held() != 0 && !chain)
                    << block->output[0].held() << " bytes left queued on the " << path << " with no chain";
            }
        };
        check("vendor port", d->mZK.isRunning() && d->mZK.m_pcMidiOutPipe && d->mZK.attachedClient(),
              d->mZK.midiSM(), d->mZK.outputChainRunning());
        if (USBMidiDevice* midi = d->mpMidiDevice)
            check("raw-MIDI transport", midi->isStarted() && midi->m_pcMidiOutPipe && midi->attachedClient(),
                  midi->midiSM(), midi->outputChainRunning());
    }

    void RunFrames(uint32_t frames)
    {
        for (uint32_t i = 0; i < frames; ++i) {
            mBus->bus.Step(1);
            if (QvDevice* d = Device())
                d->mRTThread.step();
        }
        test::DeliverPending(mAnswers);
    }

    // Every kind of connection opens on the device as it is now (plugged
    // again, a new device after firmware-update mode), attaches and streams
    // at its rate; MIDI and vendor transfers reach the device again.
    void EveryKindWorksAgain()
    {
        SCOPED_TRACE("after the sequence: " + Describe(mModel));
        for (int i = 0; i < kSlots; ++i)
            if (mConnections[size_t(i)].connect) {
                EXPECT_EQ(IOServiceClose(mConnections[size_t(i)].connect), kIOReturnSuccess);
                mConnections[size_t(i)] = Connection{0, mConnections[size_t(i)].task, 0, {}};
            }
        if (mModel.plugged && mModel.update) {
            EXPECT_TRUE(mBus->bus.Unplug(mId));
        }
        if (!mModel.plugged || mModel.update)
            Plug();
        mModel = Model{};
        test::SystemWake();
        Connection& program = mConnections[0];
        task_t task = program.task;
        const io_connect_t audio = OpenConnection(UCT_AUDIO, task);
        const io_connect_t server = OpenConnection(UCT_AUDIOSERVER, task);
        const io_connect_t midi = OpenConnection(UCT_MIDI, task);
        const io_connect_t control = OpenConnection(UCT_CTRL, task);
        ASSERT_TRUE(audio && server && midi && control);
        mach_vm_address_t address = 0;
        mach_vm_size_t size = 0;
        ASSERT_EQ(IOConnectMapMemory(audio, SMT_AUDIO_IN, test::TaskPort(task), &address, &size, kIOMapAnywhere),
                  kIOReturnSuccess);
        auto* input = reinterpret_cast<AudioSM*>(address);
        for (io_connect_t c : {audio, server})
            ASSERT_EQ(IOConnectMapMemory(c, c == audio ? SMT_AUDIO_OUT : SMT_AS_AUDIO_OUT, test::TaskPort(task),
                                         &address, &size, kIOMapAnywhere),
                      kIOReturnSuccess);
        const JvChannelSettings s = Device()->getCurrentSettings();
        input->init(s.iInChannels, s.iFrequency);
        OSXDispatch r = Request(Req_ConfigureDevice);
        EXPECT_EQ(Call(audio, UCT_AUDIO, r), kIOReturnSuccess);
        r = Request(Req_AttachClient, 4242);
        r.iValue = 256;
        EXPECT_EQ(Call(audio, UCT_AUDIO, r), kIOReturnSuccess);
        uint64_t frames = 256, slot = 0;
        uint32_t outputs = 1;
        EXPECT_EQ(IOConnectCallScalarMethod(server, kAudioServerMethodStartHardware, &frames, 1, &slot, &outputs),
                  kIOReturnSuccess);
        r = Request(Req_MidiAttach, 1);
        EXPECT_EQ(Call(midi, UCT_MIDI, r), kIOReturnSuccess);
        JV_Dispatch command{};
        command.command() = EJV_GetChannelSettings;
        EXPECT_EQ(Command(control, command), kIOReturnSuccess);
        const uint64_t before = input->getFramePos();
        const size_t received = mKind ? mKind->Received(mPlugged).size() : 0;
        program.connect = midi;
        if (DeviceHasMidi()) {
            EXPECT_EQ(SendMidi(program), kIOReturnSuccess);
        }
        if (mTraits.vendor) {
            r = Request(Req_OpenAsyncVendorInterface);
            EXPECT_EQ(Call(audio, UCT_AUDIO, r), kIOReturnSuccess);
            program.connect = audio;
            EXPECT_EQ(StartTransfer(program, false), kIOReturnSuccess);
        }
        program.connect = 0;
        RunFrames(120);
        if (mTraits.streams) {
            const uint64_t streamed = input->getFramePos() - before;
            EXPECT_GE(streamed, uint64_t(Device()->getCurrentSettings().iFrequency) * 40 / 1000)
                << "the stream runs at its rate";
        } else {
            EXPECT_FALSE(Device()->m_bStreamingStarted) << "no stream on pipes that cannot carry one";
        }
        if (DeviceHasMidi()) {
            // Last: bytes an earlier client queued may leave first.
            const std::vector<uint8_t> got = mKind->Received(mPlugged);
            ASSERT_GE(got.size(), received + 3) << "the note reaches the device";
            EXPECT_EQ(std::vector<uint8_t>(got.end() - 3, got.end()), (std::vector<uint8_t>{0x90, 0x3C, 0x64}));
        }
        if (mTraits.vendor) {
            EXPECT_FALSE(mPlugged.model->Received(MidiPathKind::kVendorOut).empty()) << "the transfer is sent";
        }
        for (io_connect_t c : {audio, server, midi, control})
            EXPECT_EQ(IOServiceClose(c), kIOReturnSuccess);
        EXPECT_EQ(Device()->countStreamingClients(), 0u);
        EXPECT_EQ(Device()->mZK.mpMidiUserClient.client(), nullptr);
        EXPECT_EQ(Device()->mVendorInterfaceOwner.load(), 0u);
        mBus->bus.DeliverCompletions();
        program.buffers.clear();
    }

    std::unique_ptr<DriverBus> mBus = std::make_unique<DriverBus>();
    std::mt19937 mRandom;
    std::optional<MidiPath> mDevice;
    std::optional<MidiPathKind> mKind;
    DeviceTraits mTraits;
    std::vector<Op> mPrefix;
    MidiPathKind::Plugged mPlugged;
    IONotificationPortRef mAnswers = IONotificationPortCreate(kIOMasterPortDefault);
    uint32_t mAnswered = 0;
    std::array<Worker, kWorkers> mWorkers;
    std::array<Connection, kSlots> mConnections{};
    Model mModel;
    platform::usb::DeviceId mId = 0;
    QvKernelDeviceTalvo* mService = nullptr;
    JvChannelSettings mSettings{}; // the device's settings when it was plugged
    uint32_t mNextRate = 44100;
    uint32_t mNextConfiguration = 0;
};

uint32_t FromEnvironment(const char* name, uint32_t fallback)
{
    const char* text = std::getenv(name);
    return text ? uint32_t(std::strtoul(text, nullptr, 10)) : fallback;
}

TEST(ClientRule, GeneratedSequencesOfCallsAndEventsKeepTheRule)
{
    const uint32_t sequences = FromEnvironment("TALVO_RULE_SEQUENCES", kDefaultSequences);
    const uint32_t firstSeed = FromEnvironment("TALVO_RULE_SEED", 1);
    for (uint32_t seed = firstSeed; seed < firstSeed + sequences && !HasFailure(); ++seed) {
        const long objects = platform::iokit::LiveObjects();
        MemoryState memory{};
        memSnapshot(&memory);
        {
            Sequence sequence(seed);
            SCOPED_TRACE(testing::Message() << "seed " << seed << " on the " << sequence.DeviceName());
            sequence.Run();
        }
        MemoryState after{};
        memSnapshot(&after);
        EXPECT_EQ(platform::iokit::LiveObjects(), objects) << "objects left behind, seed " << seed;
        EXPECT_EQ(after.countAlloc - memory.countAlloc, after.countFree - memory.countFree)
            << "kernel allocations left behind, seed " << seed;
    }
}

} // namespace
