/*
 * Runs the in-place processors for interleaved input samples and compares every frame with a
 * hand-written result. The table rows drive one parameterised test, which copies a row's frames,
 * processes the copy and then repeats the call with a null buffer. A separate test generates all
 * the six-channel pair routes from a macro and computes the expected samples instead of listing
 * them.
 */
#include "drivers/kernel/streaming/InputPostProcessors.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Frames = std::vector<int32_t>;

struct PostRow {
    const char* name;
    InputPostProcessor process;
    // The unit depends on the row. The Clear rows count frames, except the bulk one, which counts
    // samples like the routing rows. Clear56Of6CH with 2 clears two of its three frames, while
    // Clear34Of4CHBulk with 7 clears one 4-channel frame and leaves the 3 samples over alone.
    uint32_t count;
    Frames in;
    Frames out;
};

// Samples are named by channel and frame: 10 * frame + channel (both from 1).
const PostRow kRows[] = {
    {"Clear34Of4CH", postprocessClear34Of4CH_BugFix, 1, {11, 12, 13, 14, 21, 22, 23, 24},
     {11, 12, 0, 0, 21, 22, 23, 24}},
    {"Clear34Of4CHBulk", postprocessClear34Of4CHBulk_BugFix, 7, {11, 12, 13, 14, 21, 22, 23, 24},
     {11, 12, 0, 0, 21, 22, 23, 24}},
    {"Clear34Of6CH", postprocessClear34Of6CH_BugFix, 1, {11, 12, 13, 14, 15, 16}, {11, 12, 0, 0, 15, 16}},
    {"Clear56Of6CH", postprocessClear56Of6CH_BugFix, 2, {11, 12, 13, 14, 15, 16, 21, 22, 23, 24, 25, 26, 31, 32, 33, 34, 35, 36},
     {11, 12, 13, 14, 0, 0, 21, 22, 23, 24, 0, 0, 31, 32, 33, 34, 35, 36}},
    {"PairRoute4CH_00", postprocessPairRoute4CH_00, 4, {11, 12, 13, 14}, {11, 12, 11, 12}},
    {"PairRoute4CH_10", postprocessPairRoute4CH_10, 8, {11, 12, 13, 14, 21, 22, 23, 24}, {13, 14, 11, 12, 23, 24, 21, 22}},
    {"PairRoute4CH_11", postprocessPairRoute4CH_11, 4, {11, 12, 13, 14}, {13, 14, 13, 14}},
    {"PairRoute4CH_10Short", postprocessPairRoute4CH_10, 3, {11, 12, 13, 14}, {11, 12, 13, 14}},
    {"PairRoute6CH_201", postprocessPairRoute6CH_201, 6, {11, 12, 13, 14, 15, 16}, {15, 16, 11, 12, 13, 14}},
    {"PairRoute6CH_201Short", postprocessPairRoute6CH_201, 5, {11, 12, 13, 14, 15, 16}, {11, 12, 13, 14, 15, 16}},
    {"PairRoute6CH_021", postprocessPairRoute6CH_021, 6, {11, 12, 13, 14, 15, 16}, {11, 12, 15, 16, 13, 14}},
};

class PostProcessor : public ::testing::TestWithParam<PostRow> {};

// GoogleTest finds this overload by argument lookup and shows the row's name in a failure instead
// of its raw bytes.
void PrintTo(const PostRow& row, std::ostream* os)
{
    *os << row.name;
}

TEST_P(PostProcessor, ReworksItsFrames)
{
    const PostRow& row = GetParam();
    Frames frames = row.in;
    row.process(frames.data(), row.count);
    EXPECT_EQ(frames, row.out);
    row.process(nullptr, row.count); // does nothing
}

INSTANTIATE_TEST_SUITE_P(Members, PostProcessor, ::testing::ValuesIn(kRows),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(PostProcessors, EverySixChannelRouteTakesThePairsItNames)
{
    struct Route {
        uint32_t source[3];
        InputPostProcessor process;
    };
// One set of digits gives both the expected sources and the function name, so the two cannot drift
// apart.
#define TALVO_ROUTE_ROW(x, y, z) {{x, y, z}, postprocessPairRoute6CH_##x##y##z},
    const Route routes[] = {TALVO_PAIR_ROUTES6(TALVO_ROUTE_ROW)};
#undef TALVO_ROUTE_ROW
    // Three output pairs with three possible sources each give 3 * 3 * 3 routes.
    ASSERT_EQ(std::size(routes), 27u);
    for (const Route& r : routes) {
        Frames frames = {11, 12, 13, 14, 15, 16, 21, 22, 23, 24, 25, 26};
        r.process(frames.data(), 12);
        // Route 2xx, second frame (f = 1), first pair (p = 0), second channel (c = 1) expects 10 *
        // 2 + 2 * 2 + 1 + 1 = 26, which is channel 6 of frame 2.
        for (uint32_t f = 0; f < 2; ++f)
            for (uint32_t p = 0; p < 3; ++p)
                for (uint32_t c = 0; c < 2; ++c)
                    EXPECT_EQ(frames[6 * f + 2 * p + c], int32_t(10 * (f + 1) + 2 * r.source[p] + c + 1))
                        << r.source[0] << r.source[1] << r.source[2] << " frame " << f << " pair " << p;
    }
}

} // namespace
