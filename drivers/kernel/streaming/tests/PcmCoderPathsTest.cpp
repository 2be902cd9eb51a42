// The vector path of the ordered PCM coders against the plain loops, bit for
// bit, on random and edge inputs, at every block boundary and at unaligned
// addresses; and nothing written outside the buffers (guard bytes here, the
// exact-size sources under the address sanitizer).
#include "drivers/kernel/streaming/PcmCoderPaths.h"
#include "drivers/kernel/streaming/PcmCoders.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

struct PathCase {
    const char* name;
    PcmFrameDecoder PcmCoderPaths::*decode; // one of the two is set
    PcmFrameEncoder PcmCoderPaths::*encode;
    uint32_t frameSamples;
    uint32_t wireBytes; // per sample
};

#define TALVO_PCM_DECODER_CASE(name, ...) \
    {#name, &PcmCoderPaths::name, nullptr, __VA_ARGS__::kFrame, __VA_ARGS__::Format::kBytes},
#define TALVO_PCM_ENCODER_CASE(name, ...) \
    {#name, nullptr, &PcmCoderPaths::name, __VA_ARGS__::kFrame, __VA_ARGS__::Format::kBytes},
const PathCase kCases[] = {TALVO_PCM_ORDERED_DECODERS(TALVO_PCM_DECODER_CASE)
                               TALVO_PCM_ORDERED_ENCODERS(TALVO_PCM_ENCODER_CASE)};
#undef TALVO_PCM_DECODER_CASE
#undef TALVO_PCM_ENCODER_CASE

// Frame counts around every block size (AVX2: 4 frames of 6 channels, 8 of
// 1, 4 of 2, 2 of 4; AVX-512: 8 of 6, 16 of 1, 8 of 2, 4 of 4) and one 96 kHz
// USB frame.
const uint32_t kFrames[] = {0, 1, 2, 3, 4, 5, 7, 8, 9, 11, 12, 13, 15, 16, 17, 23, 24, 25, 32, 33, 96, 97};

enum class Input { Random, Edges };

Bytes makeBytes(Input input, size_t count, std::mt19937& random)
{
    static const uint8_t kEdgeBytes[] = {0x00, 0xFF, 0x80, 0x7F, 0x01, 0xFE};
    Bytes bytes(count);
    for (size_t i = 0; i < count; ++i)
        bytes[i] = input == Input::Random ? uint8_t(random()) : kEdgeBytes[random() % sizeof kEdgeBytes];
    return bytes;
}

constexpr size_t kGuard = 32;
constexpr uint8_t kGuardByte = 0xA5;

// Runs one path's entry on `source` into a guarded destination that starts
// as `before`. The wire side (packed bytes) starts `offset` bytes into its
// buffer; the word side is word-aligned, as the driver's sample buffers are.
// The source buffer is exact-size.
Bytes run(const PcmCoderPaths& paths, const PathCase& c, const Bytes& source, const Bytes& before, size_t offset,
          uint32_t frames)
{
    const size_t inOffset = c.decode ? offset : 0;
    const size_t outOffset = c.decode ? 0 : offset;
    Bytes in(inOffset + source.size());
    if (!source.empty())
        std::memcpy(in.data() + inOffset, source.data(), source.size());
    Bytes out(outOffset, 0);
    out.insert(out.end(), before.begin(), before.end());
    out.resize(out.size() + kGuard, kGuardByte);
    if (c.decode)
        (paths.*c.decode)(reinterpret_cast<int32_t*>(out.data()), in.data() + inOffset, frames);
    else
        (paths.*c.encode)(out.data() + outOffset, reinterpret_cast<const int32_t*>(in.data()), frames);
    return Bytes(out.begin() + std::ptrdiff_t(outOffset), out.end());
}

// Each vector path (AVX2, AVX-512) against the plain loops.
class PcmCoderVectorPaths : public testing::TestWithParam<const PcmCoderPaths* (*)()> {};

TEST_P(PcmCoderVectorPaths, EqualThePlainLoopsBitForBit)
{
    const PcmCoderPaths* vector = GetParam()();
    if (!vector)
        GTEST_SKIP() << "no such vector path on this processor";
    const PcmCoderPaths& plain = plainPcmCoderPaths();
    std::mt19937 random(4912);
    for (const PathCase& c : kCases)
        for (Input input : {Input::Random, Input::Edges})
            for (uint32_t frames : kFrames)
                for (size_t offset : {0, 1, 3}) {
                    const size_t wire = size_t(frames) * c.frameSamples * c.wireBytes;
                    const size_t words = size_t(frames) * c.frameSamples * 4;
                    const Bytes source = makeBytes(input, c.decode ? wire : words, random);
                    const Bytes before(c.decode ? words : wire, 0x3C);
                    const Bytes expected = run(plain, c, source, before, offset, frames);
                    const Bytes actual = run(*vector, c, source, before, offset, frames);
                    ASSERT_EQ(actual, expected) << c.name << " frames " << frames << " offset " << offset;
                    for (size_t g = expected.size() - kGuard; g < expected.size(); ++g)
                        ASSERT_EQ(expected[g], kGuardByte) << c.name << " frames " << frames;
                }
}

INSTANTIATE_TEST_SUITE_P(PcmCoderPaths, PcmCoderVectorPaths,
                         testing::Values(&vectorPcmCoderPaths, &wideVectorPcmCoderPaths),
                         [](const auto& info) { return info.index == 0 ? "Avx2" : "Avx512"; });

TEST(PcmCoderPaths, PublicCodersUseTheChosenPath)
{
    const PcmCoderPaths* wide = wideVectorPcmCoderPaths();
    const PcmCoderPaths* vector = wide ? wide : vectorPcmCoderPaths();
    EXPECT_STREQ(activePcmCoderPaths().name, vector ? vector->name : "plain");
    // A whole USB frame of 6-channel output through the public encoder gives
    // the chosen path's bytes.
    std::mt19937 random(6);
    std::vector<int32_t> samples(96 * 6);
    for (auto& s : samples)
        s = int32_t(random());
    Bytes viaPublic(96 * 18), viaTable(96 * 18);
    EXPECT_EQ(pcmTo24Karn6CH(reinterpret_cast<char*>(viaPublic.data()), samples.data(), 96 * 18), 96u * 6);
    activePcmCoderPaths().pcmTo24Karn6CH(viaTable.data(), samples.data(), 96);
    EXPECT_EQ(viaPublic, viaTable);
}

} // namespace
