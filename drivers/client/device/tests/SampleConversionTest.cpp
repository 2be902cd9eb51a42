// The IO path's sample conversions: scaling and truncation, the channel
// mapping shared by copy, addition and float conversion, null buffers.
#include "drivers/client/device/SampleConversion.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <vector>

namespace {

// The float conversions write their integers over the same buffer, so the result is read back as a
// bit pattern; memcpy does this without breaking the aliasing rules.
int32_t Bits(float f)
{
    int32_t i;
    std::memcpy(&i, &f, sizeof i);
    return i;
}

TEST(SampleConversion, FloatBecomesTruncatedIntegersOfEitherScale)
{
    struct Case {
        float in;
        int32_t full;
        int32_t low;
    };
    // Full scale multiplies by 2^31, low-aligned by 2^23: 0.5 gives 2^30 and 2^22. At full scale
    // -1.0 just fits as INT32_MIN, while 1.0 would be 2^31, one past INT32_MAX. The low scale
    // still has headroom there, so 2.0 gives 2^24 unsaturated.
    const Case cases[] = {
        {0.5f, 1 << 30, 1 << 22},
        {-0.25f, -(1 << 29), -(1 << 21)},
        {-1.0f, INT32_MIN, -(1 << 23)},
        {1e-9f, 2, 0},         // truncated toward zero
        {-1e-9f, -2, 0},
        {1.0f, INT32_MAX, 1 << 23}, // beyond the range: saturated, not wrapped
        {2.0f, INT32_MAX, 1 << 24},
    };
    for (const Case& c : cases) {
        float full[1] = {c.in};
        float low[1] = {c.in};
        audioConvertFloatToSInt32(full, 1, 1);
        audioConvertFloatToSInt32LowAligned(low, 1, 1);
        EXPECT_EQ(Bits(full[0]), c.full) << c.in;
        EXPECT_EQ(Bits(low[0]), c.low) << c.in;
    }
}

TEST(SampleConversion, IntegersBecomeLowAlignedByDivisionTowardZero)
{
    // -255 and -257 tell division from an arithmetic shift by 8, which would round down to -1 and
    // -2 instead of 0 and -1.
    std::vector<int> samples = {256, -256, -255, 255, -257, INT_MIN, INT_MAX};
    audioConvertSint32ToSInt32LowAligned(samples.data(), 7, 1);
    EXPECT_EQ(samples, (std::vector<int>{1, -1, 0, 0, -1, INT_MIN / 256, INT_MAX / 256}));
}

TEST(SampleConversion, ChannelMappingCopiesAddsAndConvertsTheCommonChannels)
{
    const std::vector<int> src = {1, 2, 3, 4, 5, 6}; // 2 frames of 3 channels
    struct Case {
        uint32_t srcChannels;
        uint32_t dstChannels;
        std::vector<int> set;
        std::vector<int> add;
    };
    // The second case reads the same six values as stereo frames, {1, 2} and {3, 4}, and leaves 5
    // and 6 unread. The prefilled 10 shows which destination channels were not written.
    const Case cases[] = {
        {3, 2, {1, 2, 4, 5}, {11, 12, 14, 15}},             // source channels skipped
        {2, 4, {1, 2, 10, 10, 3, 4, 10, 10}, {11, 12, 10, 10, 13, 14, 10, 10}}, // others left
    };
    for (const Case& c : cases) {
        std::vector<int> set(c.set.size(), 10);
        std::vector<int> add(c.add.size(), 10);
        audioMapChannelsSet(src.data(), c.srcChannels, set.data(), c.dstChannels, 2);
        audioMapChannelsAdd(src.data(), c.srcChannels, add.data(), c.dstChannels, 2);
        EXPECT_EQ(set, c.set);
        EXPECT_EQ(add, c.add);
    }
    // Addition wraps on overflow, unlike the float conversion, which saturates.
    int wrap[1] = {INT_MAX};
    const int one[1] = {1};
    audioMapChannelsAdd(one, 1, wrap, 1, 1);
    EXPECT_EQ(wrap[0], INT_MIN);

    const int full[2] = {INT_MAX, INT_MIN};
    // The third output channel has no source channel and must keep its 9.
    float out[3] = {9, 9, 9};
    convertIntToFloat(full, 2, out, 3, 1);
    EXPECT_FLOAT_EQ(out[0], float(INT_MAX) / 2147483520.0f);
    EXPECT_FLOAT_EQ(out[1], float(INT_MIN) / 2147483520.0f);
    EXPECT_EQ(out[2], 9.0f);
}

TEST(SampleConversion, NullBuffersAndEmptyCountsDoNothing)
{
    audioConvertFloatToSInt32(nullptr, 2, 2);
    audioConvertFloatToSInt32LowAligned(nullptr, 2, 2);
    audioConvertSint32ToSInt32LowAligned(nullptr, 2, 2);
    int dst[1] = {7};
    audioMapChannelsSet(nullptr, 1, dst, 1, 1);
    audioMapChannelsAdd(dst, 1, nullptr, 1, 1);
    convertIntToFloat(nullptr, 1, nullptr, 1, 1);
    float f[1] = {0.5f};
    // A valid buffer with a zero count must keep its float; a conversion would have replaced its
    // bits.
    audioConvertFloatToSInt32(f, 0, 1);
    EXPECT_EQ(f[0], 0.5f);
    EXPECT_EQ(dst[0], 7);
}

} // namespace
