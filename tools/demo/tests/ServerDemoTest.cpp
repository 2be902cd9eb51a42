// The demo's Core Audio leg as the program runs it: the device read through
// its properties, then a new rate set through them.
#include "tools/demo/ServerDemo.h"

#include <gtest/gtest.h>

namespace {

TEST(ServerDemoTest, PropertiesShowTheDeviceAndSetItsRate)
{
    const demo::ServerDemoResult result = demo::ShowAudioServer();
    EXPECT_TRUE(result.ok);
    EXPECT_EQ(result.name, "Morvex Talvo ZN (Core Audio)");
    EXPECT_EQ(result.rateBefore, 44100.0);
    EXPECT_EQ(result.rateAfter, 48000.0);
    EXPECT_EQ(result.synthesizerRate, 48000u);
}

} // namespace
