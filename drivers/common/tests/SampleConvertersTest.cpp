/*
 * Checks the audio sample converters against tables worked out by hand: saturating and shifting
 * 32-bit words, unpacking and packing 16- and 24-bit samples, and picking the first channels out
 * of 6- or 12-channel frames. The converters take a destination, a source and a count of
 * destination samples, so packed byte buffers are passed through casts to int32_t pointers.
 * Destinations are mostly filled with a marker pattern first, which shows both a sample that was
 * not written and a write past the end.
 */
#include "drivers/common/SampleConverters.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

namespace {

struct WordCase {
    int32_t in;
    int32_t out;
};

// Runs the converter on one word at a time. The output starts as 0x5A5A5A5A, a value absent from
// the expected results, so a converter that writes nothing fails instead of passing on leftover
// data.
void expectWordTable(void (*convert)(int32_t*, const int32_t*, int), const std::vector<WordCase>& cases)
{
    for (const WordCase& c : cases) {
        int32_t out = 0x5A5A5A5A;
        convert(&out, &c.in, 1);
        EXPECT_EQ(out, c.out) << "in " << c.in;
    }
}

TEST(SampleConverters, SaturateAtTheEdges)
{
    // The converter multiplies by 256 and clamps. 8388607 * 256 = 2147483392 still fits, while
    // 8388608 clamps to 0x7FFFFF00 and not to INT32_MAX, so the low byte stays zero at the
    // positive edge too. -8388608 * 256 is exactly INT32_MIN.
    std::vector<WordCase> cases = {
        {0, 0},
        {-1, -256},
        {8388607, 2147483392},
        {8388608, 0x7FFFFF00},
        {INT32_MAX, 0x7FFFFF00},
        {-8388608, INT32_MIN},
        {-8388609, INT32_MIN},
        {INT32_MIN, INT32_MIN},
    };
    for (const WordCase& c : cases) {
        // The conversion works in place, so it runs on a copy and the table keeps its input for
        // the failure message.
        int32_t v = c.in;
        audioInt32Saturate(&v, 1);
        EXPECT_EQ(v, c.out) << "in " << c.in;
    }
}

TEST(SampleConverters, CopyShiftRoundsTowardZeroPackersTowardMinusInfinity)
{
    // The results are those of a division by 256 that drops the fraction: -255 gives 0 and -257
    // gives -1. An arithmetic right shift would give -1 and -2.
    expectWordTable(audioInt32CopyShift, {{-1, 0},
                                          {-255, 0},
                                          {-256, -1},
                                          {-257, -1},
                                          {255, 0},
                                          {256, 1},
                                          {INT32_MAX, 8388607},
                                          {INT32_MIN, -8388608}});
    // 6-to-1 packer: one destination sample per 6-channel frame.
    const struct {
        // Here the results are those of an arithmetic shift by 8, so -1 stays -1 and -257 becomes
        // -2. The two families differ for negative inputs that are not multiples of 256.
        int32_t in, out;
    } packed[] = {{-1, -1}, {-257, -2}, {256, 1}, {INT32_MIN, -8388608}, {INT32_MAX, 8388607}};
    for (const auto& c : packed) {
        // The other five channels hold small values that shift down to 0, which no case expects,
        // so reading the wrong channel fails.
        const int32_t frame[6] = {c.in, 11, 12, 13, 14, 15};
        int32_t out = 0x5A5A5A5A;
        audioInt32CopyShift6To1(&out, frame, 1);
        EXPECT_EQ(out, c.out) << "in " << c.in;
    }
}

TEST(SampleConverters, CopySetAddClear)
{
    const int32_t source[3] = {1, INT32_MAX, -5};
    int32_t destination[3] = {7, 1, 5};
    audioInt32CopyAdd(destination, source, 3);
    EXPECT_EQ(destination[0], 8);
    EXPECT_EQ(destination[1], INT32_MIN); // wraps, no saturation
    EXPECT_EQ(destination[2], 0);
    audioInt32CopySet(destination, source, 3);
    EXPECT_EQ(std::memcmp(destination, source, sizeof source), 0);
    // Despite its name this call has to leave the buffer as it was, hence the same comparison
    // again.
    audioInt32ClearNot(destination, 3);
    EXPECT_EQ(std::memcmp(destination, source, sizeof source), 0);
    // The count of 2 is below the array's length, so the third element must survive as -5.
    audioInt32Clear(destination, 2);
    EXPECT_EQ(destination[0], 0);
    EXPECT_EQ(destination[1], 0);
    EXPECT_EQ(destination[2], -5);
}

struct PackedCase {
    std::vector<uint8_t> bytes; // one packed sample
    // The sample sits in the top bits of the word: bytes 34 12 give 0x12340000.
    int32_t leftJustified;      // ...to32Copy
    // The same sample on a 24-bit scale, sign-extended, which is the left-justified word shifted
    // right by 8: 0x12340000 becomes 0x123400.
    int32_t rightJustified;     // ...to32CopyShift
};

TEST(SampleConverters, PackedToWords)
{
    const PackedCase cases16[] = {
        {{0xFF, 0xFF}, -65536, -256},
        {{0x00, 0x80}, INT32_MIN, -8388608},
        {{0xFF, 0x7F}, 0x7FFF0000, 8388352},
        {{0x34, 0x12}, 0x12340000, 0x123400},
    };
    const PackedCase cases24[] = {
        {{0xFF, 0xFF, 0xFF}, -256, -1},
        {{0x00, 0x00, 0x80}, INT32_MIN, -8388608},
        {{0xFF, 0xFF, 0x7F}, 0x7FFFFF00, 8388607},
        {{0x56, 0x34, 0x12}, 0x12345600, 0x123456},
    };
    auto check = [](const PackedCase& c, AudioSampleConverter left, AudioSampleConverter right) {
        // Two samples, the packed one second, so the byte offsets count.
        std::vector<uint8_t> in(c.bytes.size(), 0);
        in.insert(in.end(), c.bytes.begin(), c.bytes.end());
        in.resize(in.size() + 4); // room for a word-sized read-ahead, never used
        int32_t out[2];
        left(out, reinterpret_cast<const int32_t*>(in.data()), 2);
        EXPECT_EQ(out[0], 0);
        EXPECT_EQ(out[1], c.leftJustified);
        right(out, reinterpret_cast<const int32_t*>(in.data()), 2);
        EXPECT_EQ(out[1], c.rightJustified);
    };
    for (const PackedCase& c : cases16)
        check(c, audioInt16to32Copy, audioInt16to32CopyShift);
    for (const PackedCase& c : cases24)
        check(c, audioInt24to32Copy, audioInt24to32CopyShift);
}

TEST(SampleConverters, WordsToPacked)
{
    // Packing keeps the top 16 or 24 bits, low byte first, and drops the rest without rounding:
    // 0x12345678 gives 34 12 and 56 34 12.
    const struct {
        int32_t in;
        uint8_t to16[2];
        uint8_t to24[3];
    } cases[] = {
        {-1, {0xFF, 0xFF}, {0xFF, 0xFF, 0xFF}},
        {INT32_MIN, {0x00, 0x80}, {0x00, 0x00, 0x80}},
        {0x7FFFFF00, {0xFF, 0x7F}, {0xFF, 0xFF, 0x7F}},
        {0x12345678, {0x34, 0x12}, {0x56, 0x34, 0x12}},
    };
    for (const auto& c : cases) {
        // The sample under test comes second, so it must land at byte 2 in the 16-bit form and at
        // byte 3 in the 24-bit form.
        const int32_t in[2] = {0, c.in};
        uint8_t out[8];
        std::memset(out, 0xAA, sizeof out);
        audioInt32to16Copy(reinterpret_cast<int32_t*>(out), in, 2);
        EXPECT_EQ(out[2], c.to16[0]);
        EXPECT_EQ(out[3], c.to16[1]);
        EXPECT_EQ(out[4], 0xAA); // nothing written past the samples
        std::memset(out, 0xAA, sizeof out);
        audioInt32to24Copy(reinterpret_cast<int32_t*>(out), in, 2);
        EXPECT_EQ(std::memcmp(out + 3, c.to24, 3), 0);
        EXPECT_EQ(out[6], 0xAA);
    }
}

TEST(SampleConverters, ChannelPackersTakeFirstChannelsOfWholeFrames)
{
    const struct {
        AudioSampleConverter convert;
        int sourceChannels;
        // Samples taken from the start of each source frame; 0 stands for a packer that only
        // clears its destination.
        int n;
    } packers[] = {
        {audioInt32CopyShift6To0, 6, 0},   {audioInt32CopyShift6To1, 6, 1},   {audioInt32CopyShift6To2, 6, 2},
        {audioInt32CopyShift6To3, 6, 3},   {audioInt32CopyShift6To4, 6, 4},   {audioInt32CopyShift6To5, 6, 5},
        {audioInt32CopyShift12To0, 12, 0}, {audioInt32CopyShift12To2, 12, 2}, {audioInt32CopyShift12To4, 12, 4},
        {audioInt32CopyShift12To6, 12, 6}, {audioInt32CopyShift12To8, 12, 8}, {audioInt32CopyShift12To10, 12, 10},
    };
    constexpr int kFrames = 3;
    for (const auto& p : packers) {
        // Sample i holds 256 * (i + 1) with alternating sign, so after the shift by 8 each one is
        // a distinct value and a wrong channel or frame stride shows up.
        std::vector<int32_t> source(size_t(kFrames * p.sourceChannels));
        for (size_t i = 0; i < source.size(); ++i)
            source[i] = int32_t((i + 1) * 256) * (i % 2 ? -1 : 1);
        // Two whole frames and, where a frame has more than one sample, one
        // sample of a third: the partial frame is only cleared.
        const int count = p.n == 0 ? 4 : (p.n == 1 ? 2 : 2 * p.n + 1);
        std::vector<int32_t> destination(size_t(count) + 1, 0x5A5A5A5A);
        p.convert(destination.data(), source.data(), count);
        for (int i = 0; i < count; ++i) {
            // With n = 0 there is no frame to compute, and the test for it also keeps the division
            // and remainder away from zero.
            const int frame = p.n == 0 ? 0 : i / p.n, channel = p.n == 0 ? 0 : i % p.n;
            const int32_t expected = (p.n == 0 || frame >= 2) ? 0 : source[size_t(frame * p.sourceChannels + channel)] >> 8;
            EXPECT_EQ(destination[size_t(i)], expected) << p.sourceChannels << "to" << p.n << " sample " << i;
        }
        EXPECT_EQ(destination[size_t(count)], 0x5A5A5A5A) << p.sourceChannels << "to" << p.n;
    }
}

TEST(SampleConverters, Packed24SixToFour)
{
    // Two frames of six packed 24-bit channels; channel c of frame f holds -(f*6+c+1).
    uint8_t source[36];
    for (int s = 0; s < 12; ++s) {
        // The conversion to unsigned gives the two's complement pattern, whose low three bytes are
        // the packed sample: -1 becomes FF FF FF.
        const uint32_t v = uint32_t(-(s + 1));
        source[3 * s] = uint8_t(v);
        source[3 * s + 1] = uint8_t(v >> 8);
        source[3 * s + 2] = uint8_t(v >> 16);
    }
    int32_t destination[9];
    std::memset(destination, 0x5A, sizeof destination);
    // The count of 8 is in destination samples, two frames of four. Channels 5 and 6 of each frame
    // are skipped, so -5, -6, -11 and -12 do not appear in the result.
    audioInt24to32CopyShift6To4(destination, reinterpret_cast<const int32_t*>(source), 8);
    const int32_t expected[8] = {-1, -2, -3, -4, -7, -8, -9, -10};
    EXPECT_EQ(std::memcmp(destination, expected, sizeof expected), 0);
    EXPECT_EQ(destination[8], 0x5A5A5A5A);
}

} // namespace
