// Every tc_ call against every place a program may make it, as the table at
// the top of TalvoClient.h says, through the library's public API on the
// full-stack rig with the real kernel driver: from the program's threads,
// from inside usbIOProc, talvoAttached (within tc_init and at a later
// arrival), talvoDetached (the device open, or only listed) and usbMessage,
// and without a record or a device. A call that runs answers there as from
// the program's thread in the same state; a refused one answers its refusal
// and changes nothing; a deferred one is made once its callback is over.
// Every call must return within CallMaker's bound; each test runs in a
// child process under a wall-clock limit, so a call that never returns or
// crashes fails the test with the call named. Also: arguments checked at
// the door, a start the kernel refuses, and a stream that resumes after the
// kernel's data-source change.
#include "drivers/client/api/tests/ProgramOnTheRig.h"
#include "drivers/client/testing/BoundedChild.h"
#include "platform/system/Sleep.h"
#include "platform/iokit/testing/IOKitTesting.h"
#include "platform/system/Thread.h"
#include "platform/system/testing/TempRoot.h"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <thread>

namespace {

using namespace clienttest;

using Answers = std::map<Call, std::string>;

// The calls that only read, with the device open: from inside a callback
// they answer as from the program's thread in the same state.
constexpr Call kReading[] = {Call::NumDevices,    Call::DeviceID,     Call::DeviceInfo,     Call::IsOpen,
                             Call::CurrentID,     Call::DriverVersion, Call::LibraryVersion, Call::HostVersion,
                             Call::RequestIn,     Call::RequestInDone, Call::Samplerate,     Call::IsMaster,
                             Call::Buffersize,    Call::ConfigStatus,  Call::Latencies,      Call::GetIntParam,
                             Call::SetIntParam,   Call::Hubs,          Call::ClientInfo,     Call::FreeNull};

// What every call answers without a record or an open device.
const Answers& EmptyAnswers()
{
    static const Answers answers = {
        {Call::IsOpen, "false"},        {Call::CurrentID, "null"},        {Call::RequestIn, "false"},
        {Call::RequestInDone, "false 0"}, {Call::Samplerate, "0"},        {Call::SetSamplerate, "false"},
        {Call::IsMaster, "false"},      {Call::Buffersize, "0"},          {Call::Start, "0"},
        {Call::ConfigStatus, "0x0"},    {Call::Latencies, "false 0 0"},   {Call::GetIntParam, "-1"},
        {Call::SetIntParam, "-1"},      {Call::Bandwidth, "0"},           {Call::Hubs, "0"},
        {Call::ClientInfo, "null"},     {Call::FreeNull, "done"},         {Call::Stop, "done"},
        {Call::Close, "done"},          {Call::LibraryVersion, "0x3030b00"}};
    return answers;
}

class TalvoClientContextsTest : public ::testing::Test {
protected:
    using Rows = std::vector<CallMaker::Row>;
    using World = ProgramWorld;

    // The answers of the calls that only read, from the program's thread.
    static Answers Reading(World& w, void* id)
    {
        Answers answers;
        for (Call call : kReading)
            answers[call] = w.make(call, id);
        return answers;
    }

    void RunOnTheRig(const std::function<void(World&)>& body)
    {
        const ChildOutcome outcome = RunProgramOnTheRig(body);
        EXPECT_TRUE(outcome.passed()) << outcome.describe();
    }

    platform::test::TempRoot mRoot;
};

TEST_F(TalvoClientContextsTest, FromTheProgramsThreads)
{
    RunOnTheRig([](World& w) {
        void* id = w.init();
        w.expect(id, Where::Program,
                 {{Call::NumDevices, "1"},
                  {Call::DeviceID, "id"},
                  {Call::CurrentID, "null"},
                  {Call::Open, "true"},
                  {Call::Open, "true"}, // already open
                  {Call::IsOpen, "true"},
                  {Call::RequestInDone, "true 16"},
                  {Call::Latencies, "true 150 321"},
                  {Call::ClientInfo, "clients 0"},
                  {Call::Start, "0"}});
        w.waitFor([&] { return w.program.cycles() > 4; }, "usbIOProc after tc_start");
        // A rate set while streaming is held for the next start.
        w.expect(id, Where::Program,
                 {{Call::Start, "0"}, // already running
                  {Call::ClientInfo, "clients 1 self"},
                  {Call::IsMaster, "true"},
                  {Call::SetSamplerate, "true"},
                  {Call::Samplerate, "48000"},
                  {Call::Stop, "done"},
                  {Call::ClientInfo, "clients 0"}});
        const long cycles = w.program.cycles();
        w.rig.rig().Run(50);
        w.check(w.program.cycles() <= cycles + 1, "usbIOProc went on after tc_stop");

        // Another thread of the program calls while this one closes and
        // ends: its calls answer, then find no record.
        std::atomic<bool> ended{false};
        std::atomic<int> made{0};
        platform::Thread other([&] {
            while (!ended.load()) {
                for (Call call : kReading)
                    w.make(call, id);
                ++made;
                platform::SleepMs(1);
            }
        });
        w.waitFor([&] { return made.load() > 2; }, "calls from another thread");
        w.expect(id, Where::Program,
                 {{Call::Init, "false"}, // once initialised
                  {Call::Close, "done"},
                  {Call::IsOpen, "false"},
                  {Call::Term, "done"},
                  {Call::NumDevices, "0"}});
        const int before = made.load();
        w.waitFor([&] { return made.load() > before + 2; }, "calls after tc_term");
        ended = true;
        other.join();
        w.expect(id, Where::Program,
                 {{Call::Term, "done"}, // ended already: nothing
                  {Call::Init, "true"}}); // and again
    });
}

TEST_F(TalvoClientContextsTest, FromInsideUsbIOProc)
{
    RunOnTheRig([](World& w) {
        void* id = w.stream();
        // Reading calls answer as from the program's thread, unless they
        // would ask the kernel, wait for a lock or allocate: refused.
        Answers expected = Reading(w, id);
        for (const auto& [call, refused] : RefusedInsideUsbIOProc())
            if (expected.count(call))
                expected[call] = refused.answer;
        w.program.inside(Where::IOProc, [&](void* device) {
            w.expectAll(device, Where::IOProc, expected);
            w.expect(device, Where::IOProc,
                     {// Refused: nothing changes.
                      {Call::Term, "done"},
                      {Call::Close, "done"},
                      {Call::Open, "false"},
                      {Call::SetSamplerate, "false"},
                      {Call::Start, kRefusedHereText},
                      {Call::Init, "false"},
                      {Call::CurrentID, "id"},
                      // Deferred: made once this cycle is over.
                      {Call::Stop, "done"},
                      {Call::IsOpen, "true"}});
        });
        w.waitFor([&] { return w.program.bodiesDone(); }, "the calls inside usbIOProc");
        w.waitFor([&] { return w.make(Call::ClientInfo, id) == "clients 0"; }, "the stop made after the cycle");
        const long cycles = w.program.cycles();
        w.rig.rig().Run(50);
        w.check(w.program.cycles() == cycles, "usbIOProc went on after its own tc_stop");
        // The refused close and end changed nothing.
        w.expect(id, Where::Program,
                 {{Call::CurrentID, "id"}, {Call::Samplerate, "44100"}, {Call::NumDevices, "1"}, {Call::Start, "0"}});
        w.waitFor([&] { return w.program.cycles() > cycles + 4; }, "usbIOProc after starting again");
    });
}

TEST_F(TalvoClientContextsTest, FromInsideTalvoAttached)
{
    RunOnTheRig([](World& w) {
        // Within tc_init, on the program's thread, then at a later arrival
        // on the run loop's.
        auto body = [&](void* device) {
            w.expect(device, Where::Attached,
                     {{Call::Term, "done"}, // refused
                      {Call::NumDevices, "1"},
                      {Call::DeviceID, "id"},
                      {Call::Open, "true"},
                      {Call::CurrentID, "id"},
                      {Call::RequestInDone, "true 16"},
                      {Call::Start, "0"},
                      {Call::ClientInfo, "clients 1 self"},
                      {Call::Stop, "done"},
                      {Call::ClientInfo, "clients 0"},
                      {Call::SetSamplerate, "true"},
                      {Call::Close, "done"},
                      {Call::CurrentID, "null"},
                      {Call::Init, "false"}});
        };
        w.program.inside(Where::Attached, body);
        w.init();
        w.check(w.program.bodiesDone(), "talvoAttached within tc_init");
        w.expect(nullptr, Where::Program, {{Call::NumDevices, "1"}}); // the end was refused

        w.unplug(1);
        w.program.inside(Where::Attached, body);
        w.check(w.rig.replug(), "plugged in again");
        w.waitFor([&] { return w.program.bodiesDone(); }, "talvoAttached at the arrival");
        w.expect(nullptr, Where::Program, {{Call::NumDevices, "1"}});
    });
}

TEST_F(TalvoClientContextsTest, FromInsideTalvoDetached)
{
    RunOnTheRig([](World& w) {
        // The device was closed before: every call answers as without a
        // device; the end is refused and the discovery goes on.
        auto body = [&](void* device) {
            w.expect(device, Where::Detached,
                     {{Call::Term, "done"}, // refused
                      {Call::NumDevices, "0"},
                      {Call::DeviceID, "null"},
                      {Call::Open, "false"}}); // gone
            w.expectAll(device, Where::Detached, EmptyAnswers());
            w.expect(device, Where::Detached, {{Call::Init, "false"}});
        };
        // The device open and streaming.
        void* id = w.stream();
        w.program.inside(Where::Detached, body);
        w.unplug(1);
        w.check(w.program.bodiesDone(), "talvoDetached of the open device");
        w.expect(id, Where::Program, {{Call::CurrentID, "null"}});

        // Only listed: plugged in again, not opened, pulled.
        w.check(w.rig.replug(), "plugged in again");
        w.waitFor([&] { return w.make(Call::NumDevices, nullptr) == "1"; }, "the arrival");
        w.program.inside(Where::Detached, body);
        w.unplug(2);
        w.check(w.program.bodiesDone(), "talvoDetached of the listed device");
        w.check(w.rig.replug(), "plugged in a third time");
        w.waitFor([&] { return w.make(Call::NumDevices, nullptr) == "1"; }, "the discovery after the refused end");
    });
}

TEST_F(TalvoClientContextsTest, FromInsideUsbMessage)
{
    RunOnTheRig([](World& w) {
        void* id = w.stream();
        Answers same = Reading(w, id);
        // Another client attached: the table's clients and the master test
        // change; the rest answers as from the program's thread.
        same.erase(Call::ClientInfo);
        same.erase(Call::IsMaster);
        w.program.inside(Where::Message, [&](void* device) {
            w.expect(device, Where::Message, {{Call::Term, "done"}}); // refused
            w.expectAll(device, Where::Message, same);
            w.expect(device, Where::Message,
                     {{Call::IsMaster, "false"},
                      {Call::Open, "true"},  // already open
                      {Call::Start, "0"},    // already running
                      {Call::Stop, "done"},
                      {Call::ClientInfo, "clients 1"},
                      {Call::Close, "done"},
                      {Call::CurrentID, "null"},
                      {Call::Init, "false"}});
        });
        w.check(w.rig.attachOther(), "another client attached");
        w.waitFor([&] { return w.program.bodiesDone(); }, "usbMessage of the other client");
        w.expect(id, Where::Program, {{Call::NumDevices, "1"}, {Call::Open, "true"}}); // the end was refused
    });
}

TEST_F(TalvoClientContextsTest, WithoutRecordOrDevice)
{
    RunOnTheRig([](World& w) {
        const Rows noRecord = {{Call::NumDevices, "0"},
                               {Call::DeviceID, "null"},
                               {Call::DeviceInfo, "false"},
                               {Call::Open, "false"},
                               {Call::Term, "done"}};
        w.expectAll(nullptr, Where::Program, EmptyAnswers()); // before tc_init
        w.expect(nullptr, Where::Program, noRecord);

        void* id = w.init();
        w.expectAll(id, Where::Program, EmptyAnswers()); // never opened
        w.expect(id, Where::Program, {{Call::Open, "true"}, {Call::Close, "done"}});
        w.expectAll(id, Where::Program, EmptyAnswers()); // closed
        w.expect(id, Where::Program, {{Call::Open, "true"}, {Call::Start, "0"}});
        w.unplug(1);
        w.expectAll(id, Where::Program, EmptyAnswers()); // the device went
        w.expect(id, Where::Program, {{Call::Open, "false"}, {Call::Term, "done"}});
        w.expectAll(id, Where::Program, EmptyAnswers()); // after tc_term
        w.expect(id, Where::Program, noRecord);
    });
}

TEST_F(TalvoClientContextsTest, ArgumentsAreCheckedAtTheDoor)
{
    RunOnTheRig([](World& w) {
        void* id = w.init();
        // Null buffers are refused without a device too.
        w.expect(id, Where::Program, {{Call::RequestNullIn, "false false 0"}, {Call::Open, "true"}});
        w.expectAll(id, Where::Program, DoorAnswers());
        w.expect(id, Where::Program,
                 {{Call::RequestInDone, "true 16"}, // the device still answers
                  {Call::Samplerate, "44100"},
                  {Call::StartWide, "0 1024"}});
        w.waitFor([&] { return w.program.cycles() > 2; }, "usbIOProc");
    });
}

// The kernel has eight client slots: with all of them taken by other
// clients it refuses the program's attach. The start answers the failure
// and leaves nothing started, and the next start asks the kernel again.
TEST_F(TalvoClientContextsTest, AStartTheKernelRefusesAnswersFailureAndIsAskedAgain)
{
    RunOnTheRig([](World& w) {
        void* id = w.init();
        w.expect(id, Where::Program, {{Call::Open, "true"}});
        while (w.rig.attachOther())
            ;
        w.check(w.rig.others() == 8, "eight other clients, " + std::to_string(w.rig.others()) + " attached");
        w.expect(id, Where::Program,
                 {{Call::Start, kStartFailedText}, {Call::Start, kStartFailedText}, {Call::ClientInfo, "clients 8"}});
        w.rig.rig().Run(100);
        w.check(w.program.cycles() == 0, "usbIOProc without an attach");
        w.expect(id, Where::Program, {{Call::IsOpen, "true"}});

        w.rig.detachOther();
        w.expect(id, Where::Program, {{Call::Start, "0"}, {Call::ClientInfo, "clients 8 self"}});
        w.waitFor([&] { return w.program.cycles() > 4; }, "usbIOProc once attached");
    });
}

// Another client of the kernel changes the data source while the program
// streams: the library detaches, maps the rings again and asks its IO thread
// for a new attach. The interleaving that lost that request is forced: a
// control request of another program thread, which the synthesizer answers
// 50 frames late, holds the device's request record when the change comes,
// so the change waits between its detach and its attach request while time
// moves on, and the IO thread, finding the device idle, waits for an attach
// request meanwhile. The stream resumes once the change is over.
TEST_F(TalvoClientContextsTest, AStreamResumesAfterADataSourceChange)
{
    RunOnTheRig([](World& w) {
        void* id = w.stream();
        w.check(w.rig.changeDataSource(), "the data-source change refused"); // told at the next run-loop pass
        w.rig.rig().LateTransfer(w.rig.rig().SynthId(), 0, 50);
        std::string answer;
        platform::Thread other([&] { answer = w.make(Call::RequestInDone, id); });
        // Time moves (the run loop is not served): the request waits for
        // its late answer, holding the device's request record.
        platform::SleepMs(5);
        w.rig.rig().Run(100); // the change is told and made
        other.join();
        w.check(answer == "true 16", "the late request answered " + answer);
        const long cycles = w.program.cycles();
        w.waitFor([&] { return w.program.cycles() > cycles + 4; }, "usbIOProc after the data-source change");
    });
}

// The kernel refuses every allocation made on the creating thread while
// the object lives (the IOKit stand-in's failure path), as when the kernel
// has no memory left for what that thread asks of it.
class KernelAllocationsFailOnThisThread {
public:
    KernelAllocationsFailOnThisThread() { platform::iokit::test::OnKernelAllocation(&Fail, this); }
    ~KernelAllocationsFailOnThisThread()
    {
        platform::iokit::test::OnKernelAllocation(nullptr, nullptr);
        platform::iokit::test::FailKernelAllocations(0);
    }
    KernelAllocationsFailOnThisThread(const KernelAllocationsFailOnThisThread&) = delete;
    KernelAllocationsFailOnThisThread& operator=(const KernelAllocationsFailOnThisThread&) = delete;
    int failed() const { return mFailed.load(); }

private:
    static void Fail(void* context)
    {
        auto* self = static_cast<KernelAllocationsFailOnThisThread*>(context);
        if (std::this_thread::get_id() != self->mThread)
            return;
        ++self->mFailed;
        platform::iokit::test::FailKernelAllocations(1); // this very allocation
    }
    const std::thread::id mThread = std::this_thread::get_id();
    std::atomic<int> mFailed{0};
};

// How often the program was told that the stream of device `id` stopped
// (a message for another device counts 100).
int TimesToldStopped(ProgramWorld& w, void* id)
{
    const std::string stopped = "message " + std::to_string(TalvoClient::kStreamStopped);
    int told = 0;
    for (const ContextProgram::Told& t : w.program.told())
        if (t.what == stopped)
            told += t.id == id ? 1 : 100;
    return told;
}

// Another client's data-source change while the program streams: the
// library detaches and maps the rings again, and the kernel cannot map them
// (no kernel memory left on the run loop's thread, where the change is
// handled). The stream stays off, and the program is told so (usbMessage
// kStreamStopped) once, from the run loop's thread; its device stays open,
// and its next tc_start asks again and streams. Before, nothing told the
// program that its usbIOProc would not be called again.
TEST_F(TalvoClientContextsTest, AStreamTheLibraryCannotResumeIsToldToTheProgram)
{
    RunOnTheRig([](World& w) {
        void* id = w.stream();
        w.check(w.rig.changeDataSource(), "the data-source change refused"); // told at the next run-loop pass
        {
            KernelAllocationsFailOnThisThread noKernelMemory;
            w.rig.rig().Run(100); // the change is told and handled here
            w.check(noKernelMemory.failed() > 0, "no kernel allocation refused");
        }
        const int told = TimesToldStopped(w, id);
        w.check(told == 1, "the program told of the stopped stream " + std::to_string(told) + " times");
        const long cycles = w.program.cycles();
        w.rig.rig().Run(100);
        w.check(w.program.cycles() <= cycles + 1, "usbIOProc went on without rings");
        w.expect(id, Where::Program, {{Call::IsOpen, "true"}, {Call::ClientInfo, "clients 0"}, {Call::Start, "0"}});
        w.waitFor([&] { return w.program.cycles() > cycles + 4; }, "usbIOProc after the program's next start");
    });
}

// Another program takes the slot a kernel change frees: at the first kernel
// allocation on this thread that finds a slot free (the handler maps the
// rings again after its detach, before it asks for the attach anew),
// another client attaches and holds it.
class OtherTakesTheFreedSlot {
public:
    explicit OtherTakesTheFreedSlot(RigWorld& rig) : mRig(rig)
    {
        platform::iokit::test::OnKernelAllocation(&Take, this);
    }
    ~OtherTakesTheFreedSlot() { platform::iokit::test::OnKernelAllocation(nullptr, nullptr); }
    OtherTakesTheFreedSlot(const OtherTakesTheFreedSlot&) = delete;
    OtherTakesTheFreedSlot& operator=(const OtherTakesTheFreedSlot&) = delete;
    bool took() const { return mTook; }

private:
    static void Take(void* context)
    {
        auto* self = static_cast<OtherTakesTheFreedSlot*>(context);
        if (std::this_thread::get_id() != self->mThread || self->mInside || self->mTook)
            return;
        self->mInside = true; // the other client's own allocations
        self->mTook = self->mRig.attachOther();
        self->mInside = false;
    }
    RigWorld& mRig;
    const std::thread::id mThread = std::this_thread::get_id();
    bool mInside = false;
    bool mTook = false;
};

// Another client's data-source change while the program streams and every
// other kernel slot is taken: between the library's detach and its attach
// anew, another program takes the freed slot, and the kernel refuses the
// attach. The program is told that its stream stopped (usbMessage
// kStreamStopped) once; its next tc_start, once a slot is free, streams.
// Before, the stream stayed off and nothing told the program.
TEST_F(TalvoClientContextsTest, AStreamWhoseAttachAnewIsRefusedIsToldToTheProgram)
{
    RunOnTheRig([](World& w) {
        void* id = w.stream();
        while (w.rig.attachOther())
            ;
        w.check(w.rig.changeDataSource(), "the data-source change refused"); // told at the next run-loop pass
        {
            OtherTakesTheFreedSlot other(w.rig);
            w.rig.rig().Run(100); // the change is told and handled here
            w.check(other.took(), "no other client took the freed slot");
        }
        w.rig.rig().Run(100);
        const int told = TimesToldStopped(w, id);
        w.check(told == 1, "the program told of the stopped stream " + std::to_string(told) + " times");
        w.rig.detachOther();
        const long cycles = w.program.cycles();
        w.expect(id, Where::Program, {{Call::Start, "0"}});
        w.waitFor([&] { return w.program.cycles() > cycles + 4; }, "usbIOProc after the program's next start");
    });
}

} // namespace
