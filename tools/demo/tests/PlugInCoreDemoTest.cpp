// The demo's plug-in core step on the full-stack rig, run as the program
// runs it.
#include "tools/demo/PlugInCoreDemo.h"

#include "platform/system/testing/TempRoot.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace {

TEST(PlugInCoreDemoTest, LoadsTheBundlePlaysTheSynthesizerSendsItClockAndKeepsItsState)
{
    platform::test::TempRoot root;
    std::FILE* out = std::tmpfile();
    ASSERT_NE(out, nullptr);
    const demo::PlugInCoreResult result = demo::ShowPlugInCore(out);
    std::rewind(out);
    char line[512] = {};
    ASSERT_NE(std::fgets(line, sizeof line, out), nullptr);
    std::fclose(out);

    EXPECT_NE(std::string(line).find("magic VstP, 125 parameters, 2 in, 6 out, unique ID 'TQR '"), std::string::npos)
        << line;
    EXPECT_TRUE(result.ok);
    EXPECT_TRUE(result.connected);
    EXPECT_EQ(result.blocks, 200);
    // The synthesizer's half-scale sine, and 200 blocks of 256 frames at
    // 120 BPM: 2.3 beats, about 55 clocks.
    EXPECT_GT(result.outputLevel, 0.25);
    EXPECT_GT(result.clocksReceived, 30u);
    EXPECT_EQ(result.chunkRestored, result.chunkSaved);
}

} // namespace
