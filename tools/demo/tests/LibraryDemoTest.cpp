// The demo's device-library step runs and reports its stream in one line.
#include "tools/demo/LibraryDemo.h"

#include "platform/system/testing/TempRoot.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace {

TEST(LibraryDemoTest, PlaysAndCapturesASecondAndPrintsTheLibraryStreamLine)
{
    platform::test::TempRoot root;
    std::FILE* out = std::tmpfile();
    ASSERT_NE(out, nullptr);
    const demo::LibraryStreamResult result = demo::ShowLibraryStream(out);
    std::rewind(out);
    char line[512] = {};
    ASSERT_NE(std::fgets(line, sizeof line, out), nullptr);
    std::fclose(out);

    EXPECT_EQ(std::string(line).rfind("library stream: sent ", 0), 0u) << line;
    EXPECT_TRUE(result.ok);
    EXPECT_GT(result.sent, 40'000u);
    EXPECT_GT(result.captured, 40'000u);
    EXPECT_NEAR(result.capturedHz, 440.0, 1.0);
    // The program's sine reached the synthesizer's outputs.
    EXPECT_GT(result.received, 40'000u);
    EXPECT_NEAR(result.receivedHz, 440.0, 1.0);
    EXPECT_EQ(result.inLatency, 150u);
    EXPECT_EQ(result.outLatency, 321u);
}

} // namespace
