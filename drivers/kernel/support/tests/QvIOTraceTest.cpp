/*
 * Compares the tracer's output with expected text, line numbers included. The fixture makes those
 * numbers predictable by resetting the counter, and nested blocks show how entry lines, exit lines
 * and indentation follow the construction and destruction of scopes.
 */
#include "drivers/kernel/support/QvIOTrace.h"
#include "platform/system/Log.h"

#include <gtest/gtest.h>

namespace {

using platform::log::Capture;

// The line counter is the driver's, one for the process: each test starts it
// where it stands after load and leaves it as it found it.
struct QvIOTraceTest : ::testing::Test {
    QvIOTraceTest() { traceCounterTotal = 0; }
    ~QvIOTraceTest() override { traceCounterTotal = found; }
    // Members are initialized before the constructor body runs, so this keeps the old value before
    // the counter is set to 0.
    const uint32_t found = traceCounterTotal;
};

TEST_F(QvIOTraceTest, LinesAreNumberedFromOneAndIndentedByScope)
{
    Capture capture;
    {
        QvIOTrace outer("outer", 7);
        outer.trace("value", 1, 2);
        {
            // The null name leaves the depth at 1, so `inner` stands just one level below `outer`.
            QvIOTrace silent(nullptr, 0);
            silent.trace("never");
            EXPECT_EQ(QvIOTrace::iCountNestedTraces, 1);
            QvIOTrace inner("inner", 3);
            inner.tracex2("regs", 0x1F, -1);
            inner.traces("name", "Talvo");
            inner.tracelog("raw %d", 5);
        }
        outer.trace("done");
    }
    EXPECT_EQ(QvIOTrace::iCountNestedTraces, 0);
    EXPECT_EQ(capture.Text(),
              "000001: +outer 7\n"
              "000002:   value 1 2\n"
              "000003:   +inner 3\n"
              "000004:     regs 0x0000001F 0xFFFFFFFF\n"
              "000005:     name Talvo\n"
              "000006:     raw 5"
              "000007:   -inner\n"
              "000008:   done\n"
              "000009: -outer\n");
}

TEST_F(QvIOTraceTest, FormatsOfTheRemainingOperations)
{
    // The entry line of `t` takes number 42 and is cleared, so the first line checked is 43.
    traceCounterTotal = 41;
    Capture capture;
    QvIOTrace t("t", 0);
    capture.Clear();
    t.trace("a");
    t.trace("b", 1, 2, 3);
    t.trace("c", 1, 2, 3, 4);
    t.tracex("x", 255);
    t.tracex3("y", 1, 2, 3);
    t.traceptr_i("p", nullptr, 9);
    traceCounterInc();
    const std::string text = capture.Text();
    EXPECT_NE(text.find("000043:   a\n"), std::string::npos);
    EXPECT_NE(text.find("000044:   b 1 2 3\n"), std::string::npos);
    EXPECT_NE(text.find("000045:   c 1 2 3 4\n"), std::string::npos);
    EXPECT_NE(text.find("000046:   x 0x000000FF\n"), std::string::npos);
    EXPECT_NE(text.find("000047:   y 0x00000001 0x00000002 0x00000003\n"), std::string::npos);
    // Only the prefix is compared, since the way %p prints a null pointer depends on the C
    // library.
    EXPECT_NE(text.find("000048:   p 0x"), std::string::npos);
    EXPECT_NE(text.find(" 9\n000049: "), std::string::npos);
}

} // namespace
