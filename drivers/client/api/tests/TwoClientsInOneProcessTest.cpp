// Two clients of the library in one process (two plug-in instances in one
// host) on the same synthesizer, through the public API on the full-stack
// rig with the real kernel driver: each has its own discovery, its own
// device object and its own streaming client of the kernel, so each streams,
// is told of the other and hears its own cycles, and one's close or end
// leaves the other streaming. A call on one client made inside the other's
// usbIOProc is refused with its empty value (the IO cycle is real-time, and
// the other client's record is not the cycle's to use). Each test's rig runs
// in a child process under a wall-clock limit.
#include "drivers/client/api/tests/ProgramOnTheRig.h"
#include "drivers/client/testing/BoundedChild.h"
#include "platform/system/testing/TempRoot.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace {

using namespace clienttest;

bool Told(const ContextProgram& program, const std::string& what)
{
    const auto told = program.told();
    return std::any_of(told.begin(), told.end(), [&](const ContextProgram::Told& t) { return t.what == what; });
}

class TwoClientsInOneProcessTest : public ::testing::Test {
protected:
    // Runs `body` with the world's program streaming (`first`, its device)
    // and a second program of the same process streaming from the same
    // synthesizer (`second`, its device); the second ends after the body.
    using Body = std::function<void(ProgramWorld&, void* first, ContextProgram& other, void* second)>;
    void RunWithTwoClients(const Body& body)
    {
        const ChildOutcome outcome = RunProgramOnTheRig([&](ProgramWorld& w) {
            void* first = w.stream();
            ContextProgram other;
            w.calls.expect(other, Call::Init, nullptr, Where::Program, "true");
            void* second = other.lastAttached();
            w.check(second != nullptr && second != first, "the second client's own device object");
            w.calls.expect(other, second, Where::Program, {{Call::Open, "true"}, {Call::Start, "0"}});
            w.waitFor([&] { return other.cycles() > 4; }, "the second client's usbIOProc");
            body(w, first, other, second);
            w.calls.expect(other, Call::Term, second, Where::Program, "done");
        });
        EXPECT_TRUE(outcome.passed()) << outcome.describe();
    }
    // Inside each program's next usbIOProc the calls name its own device.
    struct Streaming {
        ContextProgram* program;
        void* id;
    };
    static void ExpectOwnCycles(ProgramWorld& w, std::initializer_list<Streaming> streaming)
    {
        for (const Streaming& s : streaming)
            s.program->inside(Where::IOProc, [&w, s](void*) {
                w.calls.expect(*s.program, s.id, Where::IOProc,
                               {{Call::CurrentID, "id"}, {Call::IsOpen, "true"}, {Call::Samplerate, "44100"}});
            });
        for (const Streaming& s : streaming)
            w.waitFor([s] { return s.program->bodiesDone(); }, "a cycle of each streaming client");
    }

    platform::test::TempRoot mRoot;
};

TEST_F(TwoClientsInOneProcessTest, EachStreamsWithItsOwnCyclesAndOutlivesTheOthersClose)
{
    RunWithTwoClients([](ProgramWorld& w, void* first, ContextProgram& other, void* second) {
        // Two streaming clients of the kernel: neither is the master, each
        // is told of the other's attach.
        w.expect(first, Where::Program, {{Call::IsMaster, "false"}, {Call::ClientInfo, "clients 2 self"}});
        w.calls.expect(other, second, Where::Program, {{Call::IsMaster, "false"}, {Call::ClientInfo, "clients 2 self"}});
        w.waitFor([&] { return Told(w.program, "message 1"); }, "the first client told of the second's attach");
        ExpectOwnCycles(w, {{&w.program, first}, {&other, second}});

        // The first closes: the second streams on, hearing its own cycles,
        // and is told of the detach.
        w.expect(first, Where::Program, {{Call::Close, "done"}, {Call::IsOpen, "false"}});
        long cycles = other.cycles();
        w.waitFor([&] { return other.cycles() > cycles + 4; }, "the second's usbIOProc after the first's close");
        w.waitFor([&] { return Told(other, "message 2"); }, "the second client told of the first's detach");
        ExpectOwnCycles(w, {{&other, second}});
        w.calls.expect(other, second, Where::Program, {{Call::IsMaster, "true"}, {Call::ClientInfo, "clients 1 self"}});

        // Opened and started again, then ended: the second streams on.
        w.expect(first, Where::Program, {{Call::Open, "true"}, {Call::Start, "0"}});
        cycles = w.program.cycles();
        w.waitFor([&] { return w.program.cycles() > cycles + 4; }, "the first's usbIOProc after its new start");
        ExpectOwnCycles(w, {{&w.program, first}, {&other, second}});
        w.expect(first, Where::Program, {{Call::Term, "done"}});
        cycles = other.cycles();
        w.waitFor([&] { return other.cycles() > cycles + 4; }, "the second's usbIOProc after the first's end");
        ExpectOwnCycles(w, {{&other, second}});
    });
}

// Every call on the first client, ordinary and odd arguments alike, made
// inside the second's usbIOProc: refused, answering as without a record,
// changing nothing: the first streams on. (That these calls allocate, block,
// print and log nothing, and that the second client's next stop writes
// their refusals: TalvoClientRealTime.)
TEST_F(TwoClientsInOneProcessTest, CallsOnOneClientInsideTheOthersUsbIOProcAreRefused)
{
    RunWithTwoClients([](ProgramWorld& w, void* first, ContextProgram& other, void*) {
        const auto& refused = RefusedInsideAnotherClientsUsbIOProc();
        w.check(refused.size() == size_t(kCallCount), "a call without its answer inside another's usbIOProc");
        other.inside(Where::IOProc, [&](void*) {
            for (const auto& [call, answer] : refused)
                w.calls.expect(w.program, call, first, Where::IOProc, answer.answer);
        });
        w.waitFor([&] { return other.bodiesDone(); }, "the calls inside the second's usbIOProc");

        // Nothing changed: the first is open and streaming.
        w.expect(first, Where::Program,
                 {{Call::CurrentID, "id"}, {Call::IsOpen, "true"}, {Call::NumDevices, "1"}, {Call::Start, "0"}});
        const long cycles = w.program.cycles();
        w.waitFor([&] { return w.program.cycles() > cycles + 4; }, "the first's usbIOProc after the refused calls");
    });
}

} // namespace
