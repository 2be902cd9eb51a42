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
// the door, and a start the kernel refuses.
#include "drivers/client/api/tests/ProgramOnTheRig.h"
#include "drivers/client/testing/BoundedChild.h"
#include "platform/system/Sleep.h"
#include "platform/system/Thread.h"
#include "platform/system/testing/TempRoot.h"

#include <gtest/gtest.h>

#include <atomic>
#include <map>

namespace {

using namespace clienttest;

// Wall-clock limit of one child (a sanitizer build on a loaded machine
// takes a few seconds; a hang is what this catches).
constexpr unsigned kChildLimitMs = 120'000;
// Virtual time a test waits at most for what it made happen.
constexpr uint32_t kWaitMs = 3000;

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
    struct World {
        RigWorld rig;
        ContextProgram program;
        CallMaker calls;
        ChildLog& log;
        explicit World(ChildLog& l) : calls(l), log(l) {}

        void check(bool condition, const std::string& what)
        {
            if (!condition)
                log.fail(what);
        }
        bool waitFor(const std::function<bool()>& done, const std::string& what)
        {
            const bool came = rig.runUntil(done, kWaitMs);
            check(came, "never came: " + what);
            return came;
        }
        std::string make(Call call, void* id, Where where = Where::Program)
        {
            return calls.make(program, call, id, where);
        }
        void expect(Call call, void* id, Where where, const std::string& expected)
        {
            calls.expect(program, call, id, where, expected);
        }
        // Initialises, opens the synthesizer and starts it; its ID.
        void* stream()
        {
            expect(Call::Init, nullptr, Where::Program, "true");
            void* id = program.lastAttached();
            check(id != nullptr, "no talvoAttached within tc_init");
            expect(Call::Open, id, Where::Program, "true");
            expect(Call::Start, id, Where::Program, "0");
            waitFor([&] { return program.cycles() > 4; }, "usbIOProc after tc_start");
            return id;
        }
        Answers reading(void* id)
        {
            Answers answers;
            for (Call call : kReading)
                answers[call] = make(call, id);
            return answers;
        }
        void expectAnswers(const Answers& answers, void* id, Where where)
        {
            for (const auto& [call, answer] : answers)
                expect(call, id, where, answer);
        }
    };

    // Runs `body` in a child process on a fresh rig; the test fails with
    // what the child found, or with the call under way when it hung or
    // crashed.
    void RunOnTheRig(const std::function<void(World&)>& body)
    {
        const ChildOutcome outcome = RunInChild(
            [&](ChildLog& log) {
                World world(log);
                body(world);
                world.program.tc_term();
            },
            kChildLimitMs);
        EXPECT_TRUE(outcome.passed()) << outcome.describe();
    }

    platform::test::TempRoot mRoot;
};

TEST_F(TalvoClientContextsTest, FromTheProgramsThreads)
{
    RunOnTheRig([](World& w) {
        w.expect(Call::Init, nullptr, Where::Program, "true");
        void* id = w.program.lastAttached();
        w.expect(Call::NumDevices, id, Where::Program, "1");
        w.expect(Call::DeviceID, id, Where::Program, "id");
        w.expect(Call::CurrentID, id, Where::Program, "null");
        w.expect(Call::Open, id, Where::Program, "true");
        w.expect(Call::Open, id, Where::Program, "true"); // already open
        w.expect(Call::IsOpen, id, Where::Program, "true");
        w.expect(Call::RequestInDone, id, Where::Program, "true 16");
        w.expect(Call::Latencies, id, Where::Program, "true 150 321");
        w.expect(Call::ClientInfo, id, Where::Program, "clients 0");
        w.expect(Call::Start, id, Where::Program, "0");
        w.waitFor([&] { return w.program.cycles() > 4; }, "usbIOProc after tc_start");
        w.expect(Call::Start, id, Where::Program, "0"); // already running
        w.expect(Call::ClientInfo, id, Where::Program, "clients 1 self");
        w.expect(Call::IsMaster, id, Where::Program, "true");
        // A rate set while streaming is held for the next start.
        w.expect(Call::SetSamplerate, id, Where::Program, "true");
        w.expect(Call::Samplerate, id, Where::Program, "48000");
        w.expect(Call::Stop, id, Where::Program, "done");
        w.expect(Call::ClientInfo, id, Where::Program, "clients 0");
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
        w.expect(Call::Init, id, Where::Program, "false"); // once initialised
        w.expect(Call::Close, id, Where::Program, "done");
        w.expect(Call::IsOpen, id, Where::Program, "false");
        w.expect(Call::Term, id, Where::Program, "done");
        w.expect(Call::NumDevices, id, Where::Program, "0");
        const int before = made.load();
        w.waitFor([&] { return made.load() > before + 2; }, "calls after tc_term");
        ended = true;
        other.join();
        w.expect(Call::Term, id, Where::Program, "done"); // ended already: nothing
        w.expect(Call::Init, id, Where::Program, "true"); // and again
    });
}

TEST_F(TalvoClientContextsTest, FromInsideUsbIOProc)
{
    RunOnTheRig([](World& w) {
        void* id = w.stream();
        const Answers reference = w.reading(id);
        w.program.inside(Where::IOProc, [&](void* device) {
            w.expectAnswers(reference, device, Where::IOProc);
            // Refused: nothing changes.
            w.expect(Call::Term, device, Where::IOProc, "done");
            w.expect(Call::Close, device, Where::IOProc, "done");
            w.expect(Call::Open, device, Where::IOProc, "false");
            w.expect(Call::SetSamplerate, device, Where::IOProc, "false");
            w.expect(Call::Start, device, Where::IOProc, kRefusedHereText);
            w.expect(Call::Init, device, Where::IOProc, "false");
            w.expect(Call::CurrentID, device, Where::IOProc, "id");
            // Deferred: made once this cycle is over.
            w.expect(Call::Stop, device, Where::IOProc, "done");
            w.expect(Call::ClientInfo, device, Where::IOProc, "clients 1 self");
        });
        w.waitFor([&] { return w.program.bodiesDone(); }, "the calls inside usbIOProc");
        w.waitFor([&] { return w.make(Call::ClientInfo, id) == "clients 0"; }, "the stop made after the cycle");
        const long cycles = w.program.cycles();
        w.rig.rig().Run(50);
        w.check(w.program.cycles() == cycles, "usbIOProc went on after its own tc_stop");
        // The refused close and end changed nothing.
        w.expect(Call::CurrentID, id, Where::Program, "id");
        w.expect(Call::Samplerate, id, Where::Program, "44100");
        w.expect(Call::NumDevices, id, Where::Program, "1");
        w.expect(Call::Start, id, Where::Program, "0");
        w.waitFor([&] { return w.program.cycles() > cycles + 4; }, "usbIOProc after starting again");
    });
}

TEST_F(TalvoClientContextsTest, FromInsideTalvoAttached)
{
    RunOnTheRig([](World& w) {
        // Within tc_init, on the program's thread, then at a later arrival
        // on the run loop's.
        auto body = [&](void* device) {
            w.expect(Call::Term, device, Where::Attached, "done"); // refused
            w.expect(Call::NumDevices, device, Where::Attached, "1");
            w.expect(Call::DeviceID, device, Where::Attached, "id");
            w.expect(Call::Open, device, Where::Attached, "true");
            w.expect(Call::CurrentID, device, Where::Attached, "id");
            w.expect(Call::RequestInDone, device, Where::Attached, "true 16");
            w.expect(Call::Start, device, Where::Attached, "0");
            w.expect(Call::ClientInfo, device, Where::Attached, "clients 1 self");
            w.expect(Call::Stop, device, Where::Attached, "done");
            w.expect(Call::ClientInfo, device, Where::Attached, "clients 0");
            w.expect(Call::SetSamplerate, device, Where::Attached, "true");
            w.expect(Call::Close, device, Where::Attached, "done");
            w.expect(Call::CurrentID, device, Where::Attached, "null");
            w.expect(Call::Init, device, Where::Attached, "false");
        };
        w.program.inside(Where::Attached, body);
        w.expect(Call::Init, nullptr, Where::Program, "true");
        w.check(w.program.bodiesDone(), "talvoAttached within tc_init");
        w.expect(Call::NumDevices, nullptr, Where::Program, "1"); // the end was refused

        w.check(w.rig.unplug(), "unplugged");
        w.waitFor([&] { return w.program.detachedCount() == 1; }, "the removal");
        w.program.inside(Where::Attached, body);
        w.check(w.rig.replug(), "plugged in again");
        w.waitFor([&] { return w.program.bodiesDone(); }, "talvoAttached at the arrival");
        w.expect(Call::NumDevices, nullptr, Where::Program, "1");
    });
}

TEST_F(TalvoClientContextsTest, FromInsideTalvoDetached)
{
    RunOnTheRig([](World& w) {
        // The device was closed before: every call answers as without a
        // device; the end is refused and the discovery goes on.
        auto body = [&](void* device) {
            w.expect(Call::Term, device, Where::Detached, "done"); // refused
            w.expect(Call::NumDevices, device, Where::Detached, "0");
            w.expect(Call::DeviceID, device, Where::Detached, "null");
            w.expect(Call::Open, device, Where::Detached, "false"); // gone
            for (const auto& [call, answer] : EmptyAnswers())
                w.expect(call, device, Where::Detached, answer);
            w.expect(Call::Init, device, Where::Detached, "false");
        };
        // The device open and streaming.
        void* id = w.stream();
        w.program.inside(Where::Detached, body);
        w.check(w.rig.unplug(), "unplugged");
        w.waitFor([&] { return w.program.bodiesDone(); }, "talvoDetached of the open device");
        w.expect(Call::CurrentID, id, Where::Program, "null");

        // Only listed: plugged in again, not opened, pulled.
        w.check(w.rig.replug(), "plugged in again");
        w.waitFor([&] { return w.make(Call::NumDevices, nullptr) == "1"; }, "the arrival");
        w.program.inside(Where::Detached, body);
        w.check(w.rig.unplug(), "unplugged again");
        w.waitFor([&] { return w.program.bodiesDone(); }, "talvoDetached of the listed device");
        w.check(w.rig.replug(), "plugged in a third time");
        w.waitFor([&] { return w.make(Call::NumDevices, nullptr) == "1"; }, "the discovery after the refused end");
    });
}

TEST_F(TalvoClientContextsTest, FromInsideUsbMessage)
{
    RunOnTheRig([](World& w) {
        void* id = w.stream();
        const Answers reference = w.reading(id);
        w.program.inside(Where::Message, [&](void* device) {
            w.expect(Call::Term, device, Where::Message, "done"); // refused
            // Another client attached: the table's clients and the master
            // test change; the rest answers as from the program's thread.
            Answers same = reference;
            same.erase(Call::ClientInfo);
            same.erase(Call::IsMaster);
            w.expectAnswers(same, device, Where::Message);
            w.expect(Call::IsMaster, device, Where::Message, "false");
            w.expect(Call::Open, device, Where::Message, "true"); // already open
            w.expect(Call::Start, device, Where::Message, "0");   // already running
            w.expect(Call::Stop, device, Where::Message, "done");
            w.expect(Call::ClientInfo, device, Where::Message, "clients 1");
            w.expect(Call::Close, device, Where::Message, "done");
            w.expect(Call::CurrentID, device, Where::Message, "null");
            w.expect(Call::Init, device, Where::Message, "false");
        });
        w.check(w.rig.attachOther(), "another client attached");
        w.waitFor([&] { return w.program.bodiesDone(); }, "usbMessage of the other client");
        w.expect(Call::NumDevices, id, Where::Program, "1"); // the end was refused
        w.expect(Call::Open, id, Where::Program, "true");
    });
}

TEST_F(TalvoClientContextsTest, WithoutRecordOrDevice)
{
    RunOnTheRig([](World& w) {
        auto empty = [&](void* id, const char* state) {
            for (const auto& [call, answer] : EmptyAnswers())
                w.expect(call, id, Where::Program, answer);
            w.check(true, state);
        };
        empty(nullptr, "before tc_init");
        w.expect(Call::NumDevices, nullptr, Where::Program, "0");
        w.expect(Call::DeviceID, nullptr, Where::Program, "null");
        w.expect(Call::DeviceInfo, nullptr, Where::Program, "false");
        w.expect(Call::Open, nullptr, Where::Program, "false");
        w.expect(Call::Term, nullptr, Where::Program, "done");

        w.expect(Call::Init, nullptr, Where::Program, "true");
        void* id = w.program.lastAttached();
        empty(id, "never opened");
        w.expect(Call::Open, id, Where::Program, "true");
        w.expect(Call::Close, id, Where::Program, "done");
        empty(id, "closed");
        w.expect(Call::Open, id, Where::Program, "true");
        w.expect(Call::Start, id, Where::Program, "0");
        w.check(w.rig.unplug(), "unplugged");
        w.waitFor([&] { return w.program.detachedCount() == 1; }, "the removal");
        empty(id, "the device went");
        w.expect(Call::Open, id, Where::Program, "false");
        w.expect(Call::Term, id, Where::Program, "done");
        empty(id, "after tc_term");
        w.expect(Call::NumDevices, id, Where::Program, "0");
    });
}

TEST_F(TalvoClientContextsTest, ArgumentsAreCheckedAtTheDoor)
{
    RunOnTheRig([](World& w) {
        w.expect(Call::Init, nullptr, Where::Program, "true");
        void* id = w.program.lastAttached();
        w.expect(Call::OpenNull, id, Where::Program, "false");
        w.expect(Call::OpenUnknown, id, Where::Program, "false");
        w.expect(Call::DeviceIDFar, id, Where::Program, "null null");
        w.expect(Call::DeviceInfoFar, id, Where::Program, "false false");
        // Null buffers are refused without a device too.
        w.expect(Call::RequestNullIn, id, Where::Program, "false false 0");
        w.expect(Call::Open, id, Where::Program, "true");
        w.expect(Call::RequestNullIn, id, Where::Program, "false false 0");
        w.expect(Call::RequestNullOut, id, Where::Program, "false false 0");
        w.expect(Call::RequestOddEnums, id, Where::Program, "false false false false");
        w.expect(Call::RequestTooLong, id, Where::Program, "false");
        w.expect(Call::RequestInDone, id, Where::Program, "true 16"); // the device still answers
        w.expect(Call::SetSamplerateWide, id, Where::Program, "false");
        w.expect(Call::Samplerate, id, Where::Program, "44100");
        w.expect(Call::SetIntParamWide, id, Where::Program, "1 0");
        w.expect(Call::IntParamOdd, id, Where::Program, "-1 -1");
        w.expect(Call::StartWide, id, Where::Program, "0 1024");
        w.waitFor([&] { return w.program.cycles() > 2; }, "usbIOProc");
    });
}

// The kernel has eight client slots: with all of them taken by other
// clients it refuses the program's attach. The start answers the failure
// and leaves nothing started, and the next start asks the kernel again.
TEST_F(TalvoClientContextsTest, AStartTheKernelRefusesAnswersFailureAndIsAskedAgain)
{
    RunOnTheRig([](World& w) {
        w.expect(Call::Init, nullptr, Where::Program, "true");
        void* id = w.program.lastAttached();
        w.expect(Call::Open, id, Where::Program, "true");
        while (w.rig.attachOther())
            ;
        w.check(w.rig.others() == 8, "eight other clients, " + std::to_string(w.rig.others()) + " attached");
        w.expect(Call::Start, id, Where::Program, kStartFailedText);
        w.expect(Call::Start, id, Where::Program, kStartFailedText);
        w.expect(Call::ClientInfo, id, Where::Program, "clients 8");
        w.rig.rig().Run(100);
        w.check(w.program.cycles() == 0, "usbIOProc without an attach");
        w.expect(Call::IsOpen, id, Where::Program, "true");

        w.rig.detachOther();
        w.expect(Call::Start, id, Where::Program, "0");
        w.expect(Call::ClientInfo, id, Where::Program, "clients 8 self");
        w.waitFor([&] { return w.program.cycles() > 4; }, "usbIOProc once attached");
    });
}

} // namespace
