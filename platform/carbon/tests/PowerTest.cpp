/*
 * Checks that UsrActivity and HDActivity reports are both accepted, but only the first raises the
 * running count.
 */
#include "platform/carbon/Power.h"

#include <gtest/gtest.h>

TEST(PowerTest, OnlyUserActivityReportsAreCounted)
{
    const size_t before = platform::carbon::test::UserActivityReports();
    EXPECT_EQ(UpdateSystemActivity(UsrActivity), noErr);
    EXPECT_EQ(UpdateSystemActivity(HDActivity), noErr);
    EXPECT_EQ(platform::carbon::test::UserActivityReports(), before + 1);
}
