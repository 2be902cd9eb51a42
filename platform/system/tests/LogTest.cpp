#include "platform/system/Log.h"

#include <gtest/gtest.h>
#include <string>
#include <syslog.h>
#include <thread>

using namespace platform::log;

TEST(Log, CaptureCollectsRecordsFromAllThreadsByChannel)
{
    Capture capture;
    Writef(Channel::System, LOG_WARNING, "XRLIB: %s %d\n", "value", 42);
    std::thread([] { Write(Channel::Kernel, LOG_NOTICE, "USB: start\n"); }).join();

    auto records = capture.Records();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].priority, LOG_WARNING);
    EXPECT_EQ(capture.Text(Channel::System), "XRLIB: value 42\n");
    EXPECT_EQ(capture.Text(Channel::Kernel), "USB: start\n");
    EXPECT_TRUE(capture.Contains("value 42"));
    EXPECT_EQ(capture.Count("USB"), 1u);
    capture.Clear();
    EXPECT_TRUE(capture.Records().empty());
}

TEST(Log, LongLinesAreKeptWhole)
{
    Capture capture;
    std::string big(5000, 'x');
    Writef(Channel::Debug, LOG_DEBUG, "%s", big.c_str());
    EXPECT_EQ(capture.Text(Channel::Debug), big);
}
