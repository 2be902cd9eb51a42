// The demo's HAL step runs: a line per published device, then the frames an
// IOProc saw in one second.
#include "tools/demo/HALDemo.h"

#include "platform/system/testing/TempRoot.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace {

TEST(HALDemoTest, PublishesTheSynthesizerAndRunsAnIOProcForASecond)
{
    platform::test::TempRoot root;
    std::FILE* out = std::tmpfile();
    ASSERT_NE(out, nullptr);
    const demo::HALDemoResult result = demo::ShowHALDevices(TALVO_USB_LIBRARY, out);
    // The step leaves the position after its last write, so without the rewind the read would find
    // nothing; C also demands a repositioning between writing and reading one stream.
    std::rewind(out);
    char line[512] = {};
    ASSERT_NE(std::fgets(line, sizeof line, out), nullptr);
    std::fclose(out);

    EXPECT_EQ(std::string(line).rfind("HAL device: 0x", 0), 0u) << line;
    // Must hold before the element below is indexed, so a wrong count ends the test here.
    ASSERT_EQ(result.deviceLines.size(), 1u);
    EXPECT_NE(result.deviceLines[0].find(", 44100 Hz, streams 0x"), std::string::npos) << result.deviceLines[0];
    EXPECT_NE(result.deviceLines[0].find(" in "), std::string::npos) << result.deviceLines[0];
    EXPECT_NE(result.deviceLines[0].find(" out 2 ch"), std::string::npos) << result.deviceLines[0];
    EXPECT_TRUE(result.ok);
    // One second at 44100 Hz is 44100 frames, so the bound tolerates about 4000 fewer.
    EXPECT_GT(result.frames, 40'000u);
    EXPECT_EQ(result.inChannels, 6u);
    EXPECT_NEAR(result.inputHz, 440.0, 2.0);
}

} // namespace
