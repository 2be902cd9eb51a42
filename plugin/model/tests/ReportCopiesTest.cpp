// The host's moment and a report's copy window, against a VST 3 host that
// gathers each call's parameter changes before it calls process (where the
// wrapper marks the call): every place a report may fall in a run of calls,
// also across the 32-bit boundary of the moment; and the moment a value
// that waited for the gate carries.
#include "plugin/model/DeferredHostValues.h"
#include "plugin/model/ReportCopies.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace {

// The host's moment before call `n` (counted from 0) of a run starting at
// `start`, outside any call; the call's begin adds 2, its end 2 more.
uint64_t BeforeCall(uint64_t start, int n)
{
    uint64_t moment = start;
    for (int call = 0; call < n; ++call)
        moment = CReportCopies::called(CReportCopies::called(moment, true), false);
    return moment;
}

// A report made before the host gathers call c comes back with call c; one
// made between the gathering and the call's mark, or during the call, with
// call c + 1. Its copy comes on the controller before the call that carries
// it or inside that call: inside the window, whatever the plug-in cannot
// tell apart (the gathering is not marked). After the end of the latest call
// that can carry it, the window is over, for good.
TEST(ReportCopies, AReportsWindowLastsUntilTheFirstCallTheHostGathersAfterIt)
{
    enum Where { kBeforeGathering, kBetweenGatheringAndMark, kInsideTheCall };
    constexpr int kCalls = 4;
    for (const uint64_t start : {uint64_t(0), (uint64_t(1) << 32) - 12, (uint64_t(1) << 32) | 1})
        for (int c = 0; c < kCalls; ++c)
            for (const Where where : {kBeforeGathering, kBetweenGatheringAndMark, kInsideTheCall}) {
                SCOPED_TRACE("run from " + std::to_string(start) + ", call " + std::to_string(c) + ", place " +
                             std::to_string(int(where)));
                const uint64_t before = BeforeCall(start, c);
                const uint64_t reportedAt = where == kInsideTheCall ? CReportCopies::called(before, true) : before;
                const int carrying = where == kBeforeGathering ? c : c + 1;
                const uint64_t beforeCarrying = BeforeCall(start, carrying);
                EXPECT_TRUE(CReportCopies::insideWindow(reportedAt, beforeCarrying)) << "on the controller";
                EXPECT_TRUE(CReportCopies::insideWindow(reportedAt, CReportCopies::called(beforeCarrying, true)))
                    << "in the call";
                // The latest call that can carry it, wherever it fell: the
                // plug-in cannot tell a report before the gathering from one
                // after it.
                const int latest = c + 1;
                for (int after = latest + 1; after <= kCalls + 2; ++after)
                    EXPECT_FALSE(CReportCopies::insideWindow(reportedAt, BeforeCall(start, after)))
                        << "before call " << after;
                for (const int shift : {31, 32})
                    EXPECT_FALSE(
                        CReportCopies::insideWindow(reportedAt, BeforeCall(start, latest + 1) + (uint64_t(1) << shift)))
                        << "2^" << shift - 2 << " calls later";
            }
}

// A value that waited for the gate carries the low bits of its moment (31
// of them: CDeferredHostValues); widened at the moment it is applied, it is
// the moment it was set at, across the boundary of those bits, with the
// plug-in switched on or off since.
TEST(ReportCopies, AValueThatWaitedForTheGateKeepsItsMoment)
{
    for (const int bits : {32, CDeferredHostValues::kMomentBits})
        for (const uint64_t setAt : {uint64_t(0), uint64_t(5), (uint64_t(1) << 31) - 6, (uint64_t(1) << 31) + 2,
                                     (uint64_t(1) << 32) - 6, (uint64_t(1) << 32) - 1, (uint64_t(1) << 32) + 2,
                                     (uint64_t(1) << 40) + 7})
            for (const uint64_t steps : {uint64_t(0), uint64_t(1), uint64_t(2), uint64_t(9), uint64_t(4096)})
                for (const bool off : {false, true}) {
                    const uint64_t now = CReportCopies::switched((setAt & ~uint64_t(1)) + 2 * steps, !off);
                    const uint32_t low = uint32_t(setAt & ((uint64_t(1) << bits) - 1));
                    EXPECT_EQ(setAt, CReportCopies::widen(low, now, bits))
                        << bits << " bits, set at " << setAt << ", " << steps << " steps later, "
                        << (off ? "off" : "on");
                }
}

} // namespace
