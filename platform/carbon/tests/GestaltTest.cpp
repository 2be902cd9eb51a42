/*
 * Checks that selectors answer with their settings and that removed or unknown ones fail. Settings
 * outlive a test, so they are reset at both ends.
 */
#include "platform/carbon/Gestalt.h"

#include <gtest/gtest.h>

namespace {

constexpr OSType kSys1 = 0x73797331, kQtim = 0x7174696D;

TEST(Gestalt, SettingsAnswerAndUnknownSelectorsFail)
{
    platform::carbon::ResetGestalt();
    SInt32 value = 0;
    EXPECT_EQ(Gestalt(kSys1, &value), noErr);
    EXPECT_EQ(value, 10);
    platform::carbon::SetGestalt(kQtim, 0x06508000);
    EXPECT_EQ(Gestalt(kQtim, &value), noErr);
    EXPECT_EQ(value, 0x06508000);
    platform::carbon::SetGestalt(kQtim, 0, false);
    // A known value shows that a failed call leaves the result untouched.
    value = 42;
    EXPECT_EQ(Gestalt(kQtim, &value), gestaltUndefSelectorErr);
    EXPECT_EQ(value, 42);
    EXPECT_EQ(Gestalt(0x78787878, &value), gestaltUndefSelectorErr);
    platform::carbon::ResetGestalt();
}

} // namespace
