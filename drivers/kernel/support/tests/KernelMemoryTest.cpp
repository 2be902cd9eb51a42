/*
 * Checks the allocation totals and the exact log lines built from them. The totals belong to the
 * whole process, so the first test compares two snapshots, while the second writes known values
 * into them before each full report.
 */
#include "drivers/kernel/support/KernelMemory.h"
#include "platform/iokit/testing/IOKitTesting.h"
#include "platform/system/Log.h"

#include <gtest/gtest.h>

namespace {

using platform::log::Capture;
using platform::log::Channel;

TEST(KernelMemory, CountsCallsAndBytesIncludingFailuresAndNullFrees)
{
    MemoryState before;
    memSnapshot(&before);
    void* a = memAllocZero(100);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(static_cast<unsigned char*>(a)[99], 0);
    // Makes the next allocation fail, so the 40 bytes are counted without a block: 100 + 40 = 140
    // requested against 100 freed.
    platform::iokit::test::FailKernelAllocations(1);
    EXPECT_EQ(memAlloc(40), nullptr); // counted all the same
    memFree(a, 100);
    memFree(nullptr, 40); // a call, no bytes
    MemoryState after;
    memSnapshot(&after);
    EXPECT_EQ(after.countAlloc - before.countAlloc, 2u);
    EXPECT_EQ(after.allocatedBytes - before.allocatedBytes, 140u);
    EXPECT_EQ(after.countFree - before.countFree, 2u);
    EXPECT_EQ(after.freedBytes - before.freedBytes, 100u);
    memSnapshot(nullptr); // harmless
}

TEST(KernelMemory, CheckLinesReportDifferences)
{
    MemoryState snap;
    memSnapshot(&snap);
    void* p = memAlloc(24);
    Capture capture;
    memCheck(&snap, "after open");
    memCheck(nullptr, "ignored");
    EXPECT_EQ(capture.Text(Channel::Kernel), "USB:  DIFF Allocated memory  after open 24\n");

    // Drops the memCheck line, since the next comparison covers the whole captured text.
    capture.Clear();
    globalMemoryState = {3, 2, 50, 30};
    checkMemory();
    EXPECT_EQ(capture.Text(Channel::Kernel),
              "USB:  Count memAlloc()  3\n"
              "USB:  Count memFree()    2\n"
              "USB:  Difference  1\n"
              "USB:  ERROR difference is  1\n"
              "USB:  Allocated memory  50\n"
              "USB:  Freed memory      30\n"
              "USB:  Difference  20\n"
              "USB:  ERROR difference is  20\n");
    capture.Clear();
    // 1 - 2 and 0 - 8 wrap as unsigned values, and the cast to int32_t prints them as -1 and -8.
    globalMemoryState = {1, 2, 0, 8};
    checkMemory(); // u32 differences printed signed, no error lines when equal counts
    EXPECT_TRUE(capture.Contains("USB:  Difference  -1\n"));
    EXPECT_TRUE(capture.Contains("USB:  Difference  -8\n"));
    memFree(p, 24);
}

} // namespace
