// The demo's VST 3 step on the full-stack rig, run as the program runs it:
// the wrapper on the real core, notes to the synthesizer, every output bus,
// the core's whole state restored into a second instance, the editor as a
// PNG.
#include "tools/demo/Vst3WrapperDemo.h"

#include "platform/system/testing/TempRoot.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

TEST(Vst3WrapperDemoTest, PlaysTheRealCoreOnTheRigAndKeepsItsState)
{
    platform::test::TempRoot root;
    const demo::Vst3WrapperResult result = demo::ShowVst3Wrapper(stdout);

    EXPECT_TRUE(result.ok);
    EXPECT_EQ(result.classes, (std::vector<std::string>{"Talvo ZN", "Talvo ZN Mirel"}));
    EXPECT_EQ(result.parameters, 10372 + 32);
    EXPECT_EQ(result.blocks, 200);
    EXPECT_TRUE(result.connected);
    EXPECT_EQ(result.notesReceived, 5u);
    ASSERT_EQ(result.busLevels.size(), 3u);
    for (double level : result.busLevels)
        EXPECT_GT(level, 0.25);
    EXPECT_GT(result.stateBytes, 0u);
    EXPECT_TRUE(result.stateRestored);
    EXPECT_FALSE(root.ReadFile(result.pngPath).empty());
}

} // namespace
