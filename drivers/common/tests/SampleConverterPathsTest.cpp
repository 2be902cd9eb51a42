// The vector path of the converters against the plain loops, bit for bit, on
// random and edge inputs, at every block boundary and at unaligned addresses;
// and nothing written or read outside the buffers (the guard bytes here, the
// exact-size source buffers under the address sanitizer).
#include "drivers/common/SampleConverterPaths.h"
#include "drivers/common/SampleConverters.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

using Convert = void (*)(int32_t*, const int32_t*, int);
using InPlace = void (*)(int32_t*, int);

struct PathCase {
    const char* name;
    Convert SampleConverterPaths::*convert; // null for the in-place one
    int sourceWidth; // source bytes per destination sample
    int destinationWidth; // bytes per destination sample
    bool packedSource = false; // byte-packed source: starts at any byte
};

const PathCase kCases[] = {
    {"int16to32", &SampleConverterPaths::int16to32, 2, 4, true},
    {"int24to32", &SampleConverterPaths::int24to32, 3, 4, true},
    {"int16to32Shift", &SampleConverterPaths::int16to32Shift, 2, 4, true},
    {"int24to32Shift", &SampleConverterPaths::int24to32Shift, 3, 4, true},
    {"int32to16", &SampleConverterPaths::int32to16, 4, 2},
    {"int32to24", &SampleConverterPaths::int32to24, 4, 3},
    {"int32Add", &SampleConverterPaths::int32Add, 4, 4},
    {"int32Shift", &SampleConverterPaths::int32Shift, 4, 4},
    {"int32Saturate", nullptr, 4, 4},
    // Packers: count destination samples from frames of 6 source samples
    // (sourceWidth here is the source bytes per destination sample).
    {"int32Shift6To4", &SampleConverterPaths::int32Shift6To4, 6, 4},
    {"int24Shift6To4", &SampleConverterPaths::int24Shift6To4, 5, 4, true},
};

// Every block size and its neighbours, and one IO cycle of 6 channels.
const int kCounts[] = {0, 1, 2, 7, 8, 9, 10, 11, 15, 16, 17, 18, 19, 25, 26, 31, 32, 33, 47, 48, 49, 100, 1536, 1537};

// Words and bytes at the edges of every width and of the saturation range.
const int32_t kEdgeWords[] = {0,          -1,
                              1,          INT32_MIN,
                              INT32_MAX,  8388607,
                              8388608,    -8388608,
                              -8388609,   255,
                              -255,       256,
                              -256,       257,
                              -257,       0x7FFFFF00,
                              32767,      -32768,
                              0x7FFF0000, int32_t(0x80000001u),
                              0x00FFFFFF, int32_t(0xFF000000u)};
const uint8_t kEdgeBytes[] = {0x00, 0xFF, 0x80, 0x7F, 0x01, 0xFE};

enum class Input { Random, EdgeWords, EdgeBytes };

std::vector<uint8_t> makeBytes(Input kind, size_t n, std::mt19937& random)
{
    std::vector<uint8_t> bytes(n);
    for (size_t i = 0; i < n; ++i) {
        switch (kind) {
        case Input::Random:
            bytes[i] = uint8_t(random());
            break;
        case Input::EdgeBytes:
            bytes[i] = kEdgeBytes[random() % std::size(kEdgeBytes)];
            break;
        case Input::EdgeWords: {
            const int32_t word = kEdgeWords[(i / 4) % std::size(kEdgeWords)];
            bytes[i] = uint8_t(uint32_t(word) >> (8 * (i % 4)));
            break;
        }
        }
    }
    return bytes;
}

constexpr size_t kGuard = 40; // bytes after the destination that no path may touch
constexpr uint8_t kGuardByte = 0xA5;

// One run of a path: the destination (with its guard) after the call.
std::vector<uint8_t> run(const SampleConverterPaths& paths, const PathCase& c, const std::vector<uint8_t>& source,
                         const std::vector<uint8_t>& destinationBefore, size_t packedOffset, int count)
{
    // Word buffers stay aligned; packed ones start at any byte.
    const size_t inOffset = c.packedSource ? packedOffset : 0;
    const size_t offset = c.destinationWidth < 4 ? packedOffset : 0;
    // Exact-size, unaligned copies: a read past the source's end is a
    // sanitizer error, a write past the destination's end changes the guard.
    std::vector<uint8_t> in(inOffset + source.size());
    std::copy(source.begin(), source.end(), in.begin() + std::ptrdiff_t(inOffset));
    std::vector<uint8_t> out(offset, 0);
    out.insert(out.end(), destinationBefore.begin(), destinationBefore.end());
    out.resize(out.size() + kGuard, kGuardByte);
    auto* destination = reinterpret_cast<int32_t*>(out.data() + offset);
    if (c.convert)
        (paths.*c.convert)(destination, reinterpret_cast<const int32_t*>(in.data() + inOffset), count);
    else
        paths.int32Saturate(destination, count);
    return std::vector<uint8_t>(out.begin() + std::ptrdiff_t(offset), out.end());
}

// Each vector path (AVX2, AVX-512) against the plain loops.
class SampleConverterVectorPaths : public testing::TestWithParam<const SampleConverterPaths* (*)()> {};

TEST_P(SampleConverterVectorPaths, EqualThePlainLoopsBitForBit)
{
    const SampleConverterPaths* vector = GetParam()();
    if (!vector)
        GTEST_SKIP() << "no such vector path on this processor";
    const SampleConverterPaths& plain = plainSampleConverterPaths();
    std::mt19937 random(49);
    for (const PathCase& c : kCases)
        for (Input input : {Input::Random, Input::EdgeWords, Input::EdgeBytes})
            for (int count : kCounts)
                for (size_t offset : {0, 1, 3}) {
                    const auto source = makeBytes(input, size_t(count) * size_t(c.sourceWidth), random);
                    // The adding and the in-place converters read their destination too.
                    const auto before = c.convert && c.convert != &SampleConverterPaths::int32Add
                        ? std::vector<uint8_t>(size_t(count) * size_t(c.destinationWidth), 0x3C)
                        : makeBytes(input, size_t(count) * size_t(c.destinationWidth), random);
                    const auto expected = run(plain, c, source, before, offset, count);
                    const auto actual = run(*vector, c, source, before, offset, count);
                    ASSERT_EQ(actual, expected)
                        << c.name << " count " << count << " offset " << offset << " input " << int(input);
                    for (size_t g = expected.size() - kGuard; g < expected.size(); ++g)
                        ASSERT_EQ(expected[g], kGuardByte) << c.name << " count " << count;
                }
}

INSTANTIATE_TEST_SUITE_P(SampleConverterPaths, SampleConverterVectorPaths,
                         testing::Values(&vectorSampleConverterPaths, &wideVectorSampleConverterPaths),
                         [](const auto& info) { return info.index == 0 ? "Avx2" : "Avx512"; });

TEST(SampleConverterPaths, PublicConvertersUseTheChosenPath)
{
    const SampleConverterPaths* wide = wideVectorSampleConverterPaths();
    const SampleConverterPaths* vector = wide ? wide : vectorSampleConverterPaths();
    EXPECT_STREQ(activeSampleConverterPaths().name, vector ? vector->name : "plain");
    // The public entries give the active path's results on a whole cycle.
    std::mt19937 random(7);
    const auto source = makeBytes(Input::Random, 1536 * 4, random);
    std::vector<int32_t> viaEntry(1536), viaPath(1536);
    audioInt24to32Copy(viaEntry.data(), reinterpret_cast<const int32_t*>(source.data()), 1536);
    plainSampleConverterPaths().int24to32(viaPath.data(), reinterpret_cast<const int32_t*>(source.data()), 1536);
    EXPECT_EQ(viaEntry, viaPath);
}

} // namespace
