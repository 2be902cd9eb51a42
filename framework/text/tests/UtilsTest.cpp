/*
 * Checks which argument Min returns and how both IsSignature forms match a buffer's start.
 */
#include "framework/text/Utils.h"

#include <gtest/gtest.h>

using namespace Morvex::Utils;

TEST(Utils, MinPrefersTheSecondOnATie)
{
    const int a = 3, b = 5, c = 3;
    // Addresses are compared because a and c are both 3, so values could not show which was
    // returned.
    EXPECT_EQ(&Min(a, b), &a);
    EXPECT_EQ(&Min(b, a), &a);
    EXPECT_EQ(&Min(a, c), &c);
}

TEST(Utils, IsSignature)
{
    const unsigned char bytes[] = {'F', 'O', 'R', 'M', 0, 0, 0, 8};
    EXPECT_TRUE(IsSignature("FORM", bytes));
    EXPECT_TRUE(IsSignature("", bytes));
    EXPECT_FALSE(IsSignature("FORX", bytes));
    EXPECT_TRUE(IsSignature("FORM", bytes, sizeof(bytes)));
    EXPECT_FALSE(IsSignature("FORM", bytes, 3)); // buffer shorter than the signature
}
