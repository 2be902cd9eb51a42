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

        Metered metered;
        std::vector<std::string> answers(kCallCount);
        w.program.inside(Where::IOProc, [&](void* device) {
            for (int c = 0; c < kCallCount; ++c)
                answers[size_t(c)] = MakeCall(w.program, Call(c), device, &metered);
        });
        w.waitFor([&] { return w.program.bodiesDone(); }, "the calls inside usbIOProc");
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

        // The stop asked inside was made after the cycle; the program's
        // next stop writes what the cycle kept.
        w.waitFor([&] { return w.make(Call::ClientInfo, id) == "clients 0"; }, "the stop made after the cycle");
        platform::log::Capture log;
        w.make(Call::Stop, id);
        const size_t written = log.Count(" from inside an IOProc refused (client ");
        w.check(written == size_t(refusals), std::to_string(written) + " refusals written of " +
                                                 std::to_string(refusals) + ": " + log.Text());
        w.check(log.Contains("XRLIB: tc_request from inside an IOProc refused"), "no tc_request refusal written");
    });
    EXPECT_TRUE(outcome.passed()) << outcome.describe();
}

} // namespace
