// Every tc_ call a program makes inside usbIOProc, ordinary and odd
// arguments alike, is real-time safe on the IO cycle's thread: no heap
// allocation, no call that can block on a lock or a wait, no line on
// standard output or error, no log record (the real-time probe around the
// library's own calls, through the library's public API on the full-stack
// rig with the real kernel driver, in a child process under a time limit).
// Each call answers as the table in TalvoClient.h says; the refused ones
// are kept and written to the log by the program's next stop, off the cycle.
#include "drivers/client/api/tests/ProgramOnTheRig.h"
#include "drivers/client/testing/StandardStreamLines.h"
#include "platform/system/Log.h"
#include "platform/system/testing/RealTimeProbe.h"
#include "platform/system/testing/TempRoot.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

using namespace clienttest;

// The probe and the counts of printed lines and log records around the
// library's calls of each MakeCall, on the calling thread.
class Metered : public CallAround {
public:
    void run(void (*calls)(void*), void* context) override
    {
        const size_t lines = StandardStreamLines::ThreadLines();
        const size_t records = mProbe.LogRecords();
        mProbe.Run([&] { calls(context); });
        mLines += StandardStreamLines::ThreadLines() - lines;
        mRecords += mProbe.LogRecords() - records;
    }
    const test::RealTimeProbe& probe() const { return mProbe; }
    size_t lines() const { return mLines; }
    size_t records() const { return mRecords; }

private:
    test::RealTimeProbe mProbe;
    size_t mLines = 0;
    size_t mRecords = 0;
};

// Makes every call on `target` (its device `id`) inside the next usbIOProc
// of `cycling`, under the probe, and fails the child unless each answers
// `expected` (by call) and the library allocated, blocked, printed and
// logged nothing.
void MeterEveryCallInsideUsbIOProc(ProgramWorld& w, ContextProgram& cycling, TalvoClient& target, void* id,
                                   const std::vector<std::string>& expected)
{
    Metered metered;
    std::vector<std::string> answers(kCallCount);
    cycling.inside(Where::IOProc, [&](void*) {
        for (int c = 0; c < kCallCount; ++c)
            answers[size_t(c)] = MakeCall(target, Call(c), id, &metered);
    });
    w.waitFor([&] { return cycling.bodiesDone(); }, "the calls inside usbIOProc");
    for (int c = 0; c < kCallCount; ++c)
        if (answers[size_t(c)] != expected[size_t(c)])
            w.log.fail(std::string(NameOf(Call(c))) + " inside usbIOProc answered \"" + answers[size_t(c)] +
                       "\", not \"" + expected[size_t(c)] + "\"");
    const test::RealTimeProbe& probe = metered.probe();
    w.check(probe.Allocations() == 0, std::to_string(probe.Allocations()) + " allocations");
    w.check(probe.HeapAllocations() == 0, std::to_string(probe.HeapAllocations()) + " heap allocations");
    w.check(probe.BlockingCalls() == 0, std::to_string(probe.BlockingCalls()) + " calls that can block");
    w.check(metered.lines() == 0, std::to_string(metered.lines()) + " lines printed");
    w.check(metered.records() == 0, std::to_string(metered.records()) + " log records: " + probe.LogText());
}

// The refusals kept by the cycle's device are written by `stopped`'s next
// stop, off the cycle.
void ExpectRefusalsWritten(ProgramWorld& w, TalvoClient& stopped, void* id, int refusals)
{
    platform::log::Capture log;
    w.calls.make(stopped, Call::Stop, id, Where::Program);
    const size_t written = log.Count(" from inside an IOProc refused (client ");
    w.check(written == size_t(refusals),
            std::to_string(written) + " refusals written of " + std::to_string(refusals) + ": " + log.Text());
    w.check(log.Contains("XRLIB: tc_request from inside an IOProc refused"), "no tc_request refusal written");
}

TEST(TalvoClientRealTime, EveryCallInsideUsbIOProcAllocatesBlocksPrintsAndLogsNothing)
{
    platform::test::TempRoot root;
    const ChildOutcome outcome = RunProgramOnTheRig([](ProgramWorld& w) {
        StandardStreamLines printed;
        std::fprintf(stderr, "this thread's lines are counted\n");
        w.check(printed.counting() && StandardStreamLines::ThreadLines() == 1, "printed lines are not counted");
        void* id = w.stream();

        // Refused calls answer their refusal; the others as from the
        // program's thread in the same state; tc_stop is made after the cycle.
        const auto& refused = RefusedInsideUsbIOProc();
        std::vector<std::string> expected(kCallCount);
        int refusals = 0;
        for (int c = 0; c < kCallCount; ++c) {
            const Call call = Call(c);
            if (const auto found = refused.find(call); found != refused.end()) {
                expected[size_t(c)] = found->second.answer;
                refusals += found->second.refusals;
            } else {
                expected[size_t(c)] = call == Call::Stop ? "done" : w.make(call, id);
            }
        }
        MeterEveryCallInsideUsbIOProc(w, w.program, w.program, id, expected);

        // The stop asked inside was made after the cycle; the program's
        // next stop writes what the cycle kept.
        w.waitFor([&] { return w.make(Call::ClientInfo, id) == "clients 0"; }, "the stop made after the cycle");
        ExpectRefusalsWritten(w, w.program, id, refusals);
    });
    EXPECT_TRUE(outcome.passed()) << outcome.describe();
}

// Two clients of the same process streaming from the synthesizer: every
// call on the first made inside the second's usbIOProc (the same IO cycle
// thread, real-time) is refused with its empty value, safely.
TEST(TalvoClientRealTime, EveryCallOnAnotherClientInsideUsbIOProcIsRefusedSafely)
{
    platform::test::TempRoot root;
    const ChildOutcome outcome = RunProgramOnTheRig([](ProgramWorld& w) {
        StandardStreamLines printed;
        void* first = w.stream();
        ContextProgram other;
        w.calls.expect(other, Call::Init, nullptr, Where::Program, "true");
        void* second = other.lastAttached();
        w.calls.expect(other, second, Where::Program, {{Call::Open, "true"}, {Call::Start, "0"}});
        w.waitFor([&] { return other.cycles() > 4; }, "the second client's usbIOProc");

        const auto& refused = RefusedInsideAnotherClientsUsbIOProc();
        std::vector<std::string> expected(kCallCount, "(no answer in the table)");
        int refusals = 0;
        for (const auto& [call, answer] : refused) {
            expected[size_t(call)] = answer.answer;
            refusals += answer.refusals;
        }
        MeterEveryCallInsideUsbIOProc(w, other, w.program, first, expected);
        ExpectRefusalsWritten(w, other, second, refusals);
        w.calls.expect(other, Call::Term, second, Where::Program, "done");
    });
    EXPECT_TRUE(outcome.passed()) << outcome.describe();
}

} // namespace
