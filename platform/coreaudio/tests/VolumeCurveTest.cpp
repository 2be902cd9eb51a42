// The volume curve of the server driver's volume controls: raw 0..96 over
// -96..0 dB with the squared transfer function.
#include "platform/coreaudio/CAVolumeCurve.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

CAVolumeCurve DriverCurve()
{
    CAVolumeCurve curve;
    curve.AddRange(0, 96, -96.0f, 0.0f);
    return curve;
}

TEST(VolumeCurveTest, ScalarAndDecibelsMeetOnWholeRawSteps)
{
    const CAVolumeCurve curve = DriverCurve();
    EXPECT_EQ(curve.GetMinimumDB(), -96.0f);
    EXPECT_EQ(curve.GetMaximumDB(), 0.0f);
    struct Case {
        Float32 scalar, db;
    };
    // Scalar to dB: raw = round(96 * sqrt(s)), limited to the curve.
    const Case toDB[] = {{2.0f, 0.0f}, {1.0f, 0.0f}, {-1.0f, -96.0f}, {0.25f, -48.0f}, {0.0f, -96.0f},
                         {NAN, -96.0f}, {0.5f, -28.0f}};
    for (const Case& c : toDB)
        EXPECT_FLOAT_EQ(curve.ConvertScalarToDB(c.scalar), c.db) << c.scalar;
    // dB to scalar: raw = round(d + 96), scalar = (raw / 96)^2.
    const Case toScalar[] = {{1.0f, 6.0f}, {0.0f, -200.0f}, {0.25f, -48.0f}, {0.25f, -47.6f}, {1.0f, 0.0f}};
    for (const Case& c : toScalar)
        EXPECT_FLOAT_EQ(curve.ConvertDBToScalar(c.db), c.scalar) << c.db;
}

TEST(VolumeCurveTest, NarrowCurveAndTwoRangesStayLinear)
{
    CAVolumeCurve narrow;
    narrow.AddRange(0, 20, -20.0f, 0.0f); // 20 dB: no transfer function
    EXPECT_FLOAT_EQ(narrow.ConvertRawToScalar(10), 0.5f);
    EXPECT_EQ(narrow.ConvertScalarToRaw(0.5f), 10);

    CAVolumeCurve two;
    two.AddRange(0, 10, -60.0f, -20.0f); // 4 dB a step
    two.AddRange(10, 30, -20.0f, 0.0f);  // 1 dB a step
    EXPECT_FLOAT_EQ(two.ConvertRawToDB(5), -40.0f);
    EXPECT_FLOAT_EQ(two.ConvertRawToDB(20), -10.0f);
    EXPECT_EQ(two.ConvertDBToRaw(-10.0f), 20);
    EXPECT_EQ(two.ConvertDBToRaw(-44.0f), 4);
    EXPECT_EQ(two.GetMinimumRaw(), 0);
    EXPECT_EQ(two.GetMaximumRaw(), 30);
}

} // namespace
