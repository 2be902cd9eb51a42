/*
 * Checks the vector loops on small arrays, with strides that skip elements and a length of zero.
 */
#include "platform/coreaudio/vDSP.h"

#include <gtest/gtest.h>

namespace {

TEST(vDSPTest, ReductionsHonourStrideAndLength)
{
    // Interleaved data: stride 2 from a reads 1, 2, 3 and from a + 1 reads 10, 20, 30.
    const double a[] = {1, 10, 2, 20, 3, 30};
    const double b[] = {4, 5, 6};
    double c = -1;
    vDSP_meanvD(a, 2, &c, 3);
    EXPECT_DOUBLE_EQ(c, 2.0);
    vDSP_meanvD(a, 1, &c, 0);
    EXPECT_DOUBLE_EQ(c, 0.0);
    vDSP_dotprD(a, 2, b, 1, &c, 3);
    EXPECT_DOUBLE_EQ(c, 1 * 4 + 2 * 5 + 3 * 6);
    vDSP_svesqD(a + 1, 2, &c, 3);
    EXPECT_DOUBLE_EQ(c, 100 + 400 + 900);
}

TEST(vDSPTest, VectorWrites)
{
    const double a[] = {1, 2, 3};
    const double add = -0.5;
    double out[6] = {9, 9, 9, 9, 9, 9};
    vDSP_vsaddD(a, 1, &add, out, 2, 3);
    // With output stride 2 only slots 0, 2 and 4 are written; the 9s between them must survive.
    EXPECT_EQ((std::vector<double>(out, out + 6)), (std::vector<double>{0.5, 9, 1.5, 9, 2.5, 9}));
    const double fill = 7;
    vDSP_vfillD(&fill, out, 1, 4);
    // Four elements are filled, so slots 4 and 5 keep the values from the step before.
    EXPECT_EQ((std::vector<double>(out, out + 6)), (std::vector<double>{7, 7, 7, 7, 2.5, 9}));
}

} // namespace
