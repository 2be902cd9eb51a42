/*
 * Checks how controls map their values onto the full signed 32-bit range: a linear control's
 * minimum lands on INT32_MIN and its maximum on INT32_MAX, while an on/off control splits the
 * range at zero.
 */
#include "platform/rtas/PluginControls.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

TEST(RtasControls, ContinuousValuesSpanTheWholeIntegerRange)
{
    CPluginControl_Linear control(RtasCode("test"), "T", 0.0, 1.0, 0.01, 0.5, true);
    struct Case {
        double x;
        int32_t v;
    };
    // Values outside the control's range are clamped to its ends, and NaN falls to the minimum.
    const Case cases[] = {
        {0.0, INT32_MIN}, {1.0, INT32_MAX}, {-0.5, INT32_MIN}, {2.0, INT32_MAX},
        {std::numeric_limits<double>::quiet_NaN(), INT32_MIN},
        {0.5, 0}, // 2147483647.5 - 2147483648 rounds to the even 0
    };
    for (const Case& c : cases)
        EXPECT_EQ(control.ConvertContinuousToControl(c.x), c.v) << c.x;
    EXPECT_DOUBLE_EQ(control.ConvertControlToContinuous(INT32_MIN), 0.0);
    EXPECT_DOUBLE_EQ(control.ConvertControlToContinuous(INT32_MAX), 1.0);
    // One integer step is about 2.3e-10 of this range, so rounding stays well below the tolerance.
    for (double x : {0.01, 0.25, 0.7, 0.999})
        EXPECT_NEAR(control.ConvertControlToContinuous(control.ConvertContinuousToControl(x)), x, 1e-9);

    CPluginControl_Linear wide(RtasCode("wide"), "W", -10.0, 30.0, 1.0, 10.0, true);
    // The default 10 lies halfway from -10 to 30, hence 0.
    EXPECT_EQ(wide.GetDefaultValue(), 0);
    EXPECT_DOUBLE_EQ(wide.ConvertControlToContinuous(INT32_MAX), 30.0);
}

TEST(RtasControls, OnOffIsOnFromZeroUp)
{
    EXPECT_EQ(CPluginControl_OnOff::ConvertBoolToControl(true), INT32_MAX);
    EXPECT_EQ(CPluginControl_OnOff::ConvertBoolToControl(false), INT32_MIN);
    EXPECT_TRUE(CPluginControl_OnOff::ConvertControlToBool(0));
    EXPECT_FALSE(CPluginControl_OnOff::ConvertControlToBool(-1));
    CPluginControl_OnOff control(RtasCode("bypa"), "B", false, true);
    EXPECT_EQ(control.GetDefaultValue(), INT32_MIN);
    char text[8];
    // A value just above zero, far from either extreme, still reads as on.
    control.GetValueString(text, 7, 5);
    EXPECT_STREQ(text, "on");
}

} // namespace
