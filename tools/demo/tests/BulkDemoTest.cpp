// The demo's bulk step as the program runs it.
#include "tools/demo/BulkDemo.h"

#include <gtest/gtest.h>

namespace {

TEST(BulkDemoTest, OneSecondStreamsBothWaysThroughTheBulkDevice)
{
    const demo::BulkDemoResult r = demo::ShowBulkStream();
    // The remaining figures mean little after a failed run, so the test stops and shows the step's
    // own line.
    ASSERT_TRUE(r.ok) << r.line;
    EXPECT_GT(r.framesIn, 43000u);
    EXPECT_GT(r.framesOut, 43000u);
    // Different tones in the two directions reveal a mix-up between them.
    EXPECT_NEAR(r.inputHz, 1000.0, 1.0);
    EXPECT_NEAR(r.deviceHz, 440.0, 1.0);
    EXPECT_EQ(r.midiSent, 54u);
    EXPECT_EQ(r.midiEchoed, r.midiSent);
    EXPECT_EQ(r.line.rfind("bulk stream:", 0), 0u);
}

} // namespace
