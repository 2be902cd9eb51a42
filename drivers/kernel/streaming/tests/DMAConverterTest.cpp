/*
 * Runs the DMA converters on packets and compares the output with independent reference code, byte
 * for byte. A table describes each converter by kind, channel count and available tiers; the
 * parameterized tests derive buffer sizes, expected return value and expected output from that
 * row, then run the tiers in turn on the same input. The remaining tests pin down hand-worked
 * packets, and several pick their converter by its position in the table. Buffers are filled with
 * a marker first, so both missing and surplus writes show up.
 */
#include "drivers/kernel/streaming/dma/DMAConverter.h"
#include "drivers/kernel/streaming/tests/BitSliceReference.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace {

using namespace talvo::streaming::test;

// The kind selects the packet layout, and with it the sizes, the reference routine and the
// behaviour expected when the source is null.
enum class Kind { ByteDecoder, WordDecoder, Encoder, Interrupt964, DigitalPair, GroupedDecoder, GroupedEncoder };

struct Member {
    Kind kind;
    uint32_t channels;  // input channels of encoders, output channels of decoders
    uint32_t pairFirst; // digital pair: its first channel, 0-based
    const char* name;
    DMAConverter tierC;
    // Tests go through TiersOf, which drops null entries, so a missing tier is skipped rather than
    // called.
    DMAConverter tierAsm; // null where the tier does not exist
    DMAConverter tierSse;

    bool IsDecoder() const
    {
        return kind == Kind::ByteDecoder || kind == Kind::WordDecoder || kind == Kind::GroupedDecoder;
    }
    // Decoders return samples written, encoders return input bytes consumed. A 512-byte packet
    // holds 8 frames of 64 bytes for a byte decoder and 4 frames of 128 bytes for a word decoder.
    // An encoder takes 10 frames of 4-byte samples, so 4 channels give 40 * 4 = 160; the 964-byte
    // form takes 20 frames of 8 channels, which is 640.
    uint32_t Result() const
    {
        switch (kind) {
        case Kind::ByteDecoder: return 8 * channels;
        case Kind::WordDecoder: return 4 * channels;
        case Kind::GroupedDecoder: return 128;
        case Kind::Encoder:
        case Kind::DigitalPair: return 40 * channels;
        case Kind::Interrupt964:
        case Kind::GroupedEncoder: return 640;
        }
        return 0;
    }
    // For encoders the return value is itself the input size in bytes, so it doubles as the buffer
    // length.
    uint32_t InputBytes() const { return IsDecoder() ? 512 : Result(); }
    uint32_t OutputBytes() const
    {
        if (IsDecoder())
            return 4 * Result();
        // Ten frames of 48 bytes make 480, and so do the 160 samples of 3 bytes in a grouped
        // packet. The interrupt form has twenty frames plus two gaps of 2 bytes: 960 + 4 = 964.
        return kind == Kind::Interrupt964 ? 964 : 480;
    }
};

void PrintTo(const Member& m, std::ostream* os)
{
    *os << m.name;
}

#if TALVO_DMA_X86_TIERS
#define ASM_TIER(name) &name##_ASM
#define SSE_TIER(name) &name##_SSE
#else
// Without the x86 tiers the _ASM and _SSE symbols must not be named at all, so the table gets null
// pointers instead.
#define ASM_TIER(name) nullptr
#define SSE_TIER(name) nullptr
#endif
// Fills the last four fields of a Member from one identifier: its text, then the three tier
// pointers in declaration order.
#define ALL_TIERS(name) #name, &name##_C, ASM_TIER(name), SSE_TIER(name)
#define NO_ASM(name) #name, &name##_C, nullptr, SSE_TIER(name)
#define C_ONLY(name) #name, &name##_C, nullptr, nullptr

// Row order matters: tests below fetch rows 7, 23, 26 and 32 by index, counting from 0. Adding or
// moving a row above those means updating the indices.
const Member kMembers[] = {
    {Kind::GroupedDecoder, 8, 0, C_ONLY(dmaDecode16To08At32Bit_VESKO)},
    {Kind::GroupedDecoder, 16, 0, C_ONLY(dmaDecode16To16At32Bit_VESKO)},
    {Kind::GroupedDecoder, 32, 0, C_ONLY(dmaDecode16To32At32Bit_VESKO)},
    {Kind::GroupedEncoder, 8, 0, C_ONLY(dmaEncode08_VESKO)},
    {Kind::GroupedEncoder, 16, 0, C_ONLY(dmaEncode16_VESKO)},
    {Kind::GroupedEncoder, 32, 0, C_ONLY(dmaEncode32_VESKO)},
    {Kind::ByteDecoder, 2, 0, ALL_TIERS(dmaDecode16To02At32Bit)},
    {Kind::ByteDecoder, 4, 0, ALL_TIERS(dmaDecode16To04At32Bit)},
    {Kind::ByteDecoder, 6, 0, ALL_TIERS(dmaDecode16To06At32Bit)},
    {Kind::ByteDecoder, 8, 0, ALL_TIERS(dmaDecode16To08At32Bit)},
    {Kind::ByteDecoder, 10, 0, ALL_TIERS(dmaDecode16To10At32Bit)},
    {Kind::ByteDecoder, 12, 0, ALL_TIERS(dmaDecode16To12At32Bit)},
    {Kind::ByteDecoder, 14, 0, ALL_TIERS(dmaDecode16To14At32Bit)},
    {Kind::ByteDecoder, 16, 0, ALL_TIERS(dmaDecode16To16At32Bit)},
    {Kind::WordDecoder, 18, 0, ALL_TIERS(dmaDecode32To18At32Bit)},
    {Kind::WordDecoder, 20, 0, ALL_TIERS(dmaDecode32To20At32Bit)},
    {Kind::WordDecoder, 22, 0, ALL_TIERS(dmaDecode32To22At32Bit)},
    {Kind::WordDecoder, 24, 0, ALL_TIERS(dmaDecode32To24At32Bit)},
    {Kind::WordDecoder, 26, 0, ALL_TIERS(dmaDecode32To26At32Bit)},
    {Kind::WordDecoder, 28, 0, ALL_TIERS(dmaDecode32To28At32Bit)},
    {Kind::WordDecoder, 30, 0, ALL_TIERS(dmaDecode32To30At32Bit)},
    {Kind::WordDecoder, 32, 0, ALL_TIERS(dmaDecode32To32At32Bit)},
    {Kind::Encoder, 2, 0, ALL_TIERS(dmaEncode02)},
    {Kind::Encoder, 4, 0, ALL_TIERS(dmaEncode04)},
    {Kind::Encoder, 6, 0, ALL_TIERS(dmaEncode06)},
    {Kind::Encoder, 8, 0, ALL_TIERS(dmaEncode08)},
    {Kind::Interrupt964, 8, 0, ALL_TIERS(dmaEncode08_Int964)},
    {Kind::Encoder, 10, 0, NO_ASM(dmaEncode10)},
    {Kind::Encoder, 12, 0, NO_ASM(dmaEncode12)},
    {Kind::Encoder, 14, 0, NO_ASM(dmaEncode14)},
    {Kind::Encoder, 16, 0, NO_ASM(dmaEncode16)},
    {Kind::DigitalPair, 8, 0, ALL_TIERS(dmaEncode10_12)},
    {Kind::DigitalPair, 8, 2, ALL_TIERS(dmaEncode10_34)},
    {Kind::DigitalPair, 8, 4, ALL_TIERS(dmaEncode10_56)},
    {Kind::DigitalPair, 8, 6, ALL_TIERS(dmaEncode10_78)},
    {Kind::DigitalPair, 10, 8, ALL_TIERS(dmaEncode10_AH)},
};

constexpr uint8_t kUntouched = 0xA5;
// Extra bytes behind the packet that must still hold the marker afterwards, so a write past the
// end fails the comparison instead of passing unnoticed.
constexpr uint32_t kGuardBytes = 16;

struct Tier {
    const char* name;
    DMAConverter routine;
};

// The portable tier comes first, then _ASM and _SSE if present. Two rows with the same set of
// tiers therefore give lists that match index by index, which the worked example relies on.
std::vector<Tier> TiersOf(const Member& m)
{
    std::vector<Tier> tiers{{"_C", m.tierC}};
    if (m.tierAsm)
        tiers.push_back({"_ASM", m.tierAsm});
    if (m.tierSse)
        tiers.push_back({"_SSE", m.tierSse});
    return tiers;
}

// Expected output buffer (packet plus guard, untouched bytes kUntouched).
std::vector<uint8_t> Expected(const Member& m, const std::vector<uint8_t>& input, uint32_t& carry)
{
    std::vector<uint8_t> out(m.OutputBytes() + kGuardBytes, kUntouched);
    const auto* samples = reinterpret_cast<const int32_t*>(input.data());
    const uint32_t c = m.channels;
    switch (m.kind) {
    case Kind::ByteDecoder:
    case Kind::WordDecoder: {
        const auto decoded = ReferenceDecode(m.kind == Kind::ByteDecoder ? 8 : 16, c, input.data());
        // Copies just the decoded samples, so the guard bytes behind them keep the marker.
        std::memcpy(out.data(), decoded.data(), decoded.size() * 4);
        break;
    }
    case Kind::Encoder:
        // The lambda gives the byte offset at which frame f starts; here frames follow each other
        // without gaps.
        ReferenceEncode(c, 10, samples, [](uint32_t f) { return 48 * f; }, out.data());
        break;
    case Kind::Interrupt964:
        // Two bytes are skipped before frame index 9 and two more before index 19. Frame 9 starts
        // at 432 + 2 = 434 and frame 19 at 912 + 4 = 916, which leaves bytes 432, 433, 914 and 915
        // unwritten.
        ReferenceEncode(c, 20, samples, [](uint32_t f) { return 48 * f + (f >= 9 ? 2 : 0) + (f >= 19 ? 2 : 0); },
                        out.data());
        break;
    case Kind::DigitalPair:
        // This is the one kind that changes carry; for the others the caller's value comes back as
        // it went in, and the test expects the same of the converter.
        ReferenceEncodeDigitalPair(c, m.pairFirst, samples, carry, out.data());
        break;
    case Kind::GroupedDecoder: // block: channel-grouped 32-bit values -> interleaved
        // Four blocks of 32 values, each with 32 / c frames. With 16 channels a block has 2
        // frames, so channel index 1 of frame 0 is read from value 2 and lands at value 1.
        for (uint32_t block = 0; block < 4; ++block)
            for (uint32_t ch = 0; ch < c; ++ch)
                for (uint32_t f = 0; f < 32 / c; ++f)
                    std::memcpy(&out[(block * 32 + f * c + ch) * 4], &input[(block * 32 + ch * (32 / c) + f) * 4], 4);
        break;
    case Kind::GroupedEncoder: // interleaved -> channel-grouped 24-bit values
        for (uint32_t block = 0; block < 5; ++block)
            for (uint32_t ch = 0; ch < c; ++ch)
                for (uint32_t f = 0; f < 32 / c; ++f) {
                    const uint32_t s = uint32_t(samples[block * 32 + f * c + ch]);
                    uint8_t* at = &out[(block * 32 + ch * (32 / c) + f) * 3];
                    // Drops the low 8 bits and stores the rest low byte first: 0x12345678 becomes
                    // 56 34 12.
                    at[0] = uint8_t(s >> 8);
                    at[1] = uint8_t(s >> 16);
                    at[2] = uint8_t(s >> 24);
                }
        break;
    }
    return out;
}

// Bytes a bit-sliced decoder never reads: 24-31 and 56-63 of each frame's units.
bool IsUnread(const Member& m, uint32_t byte)
{
    if (m.kind != Kind::ByteDecoder && m.kind != Kind::WordDecoder)
        return false;
    // Word decoders read 2-byte units, so the same unit index covers twice the bytes: bytes 48-63
    // and 112-127 of a 128-byte frame are unread, against 24-31 and 56-63 of a 64-byte one.
    const uint32_t unit = m.kind == Kind::ByteDecoder ? 1 : 2;
    const uint32_t index = (byte / unit) % 64;
    return (index >= 24 && index < 32) || index >= 56;
}

class DmaMember : public ::testing::TestWithParam<Member> {};

TEST_P(DmaMember, EveryTierMatchesTheReferenceOnRandomPackets)
{
    const Member& m = GetParam();
    // A fixed seed gives the same packets on each run, so a failure can be reproduced.
    std::mt19937 random(20261212);
    for (int round = 0; round < 4; ++round) {
        std::vector<uint8_t> input(m.InputBytes());
        for (auto& b : input)
            b = uint8_t(random());
        // A random starting carry exposes a converter that ignores it or that changes it without
        // being a digital pair.
        const uint32_t carryIn = random();
        uint32_t expectedCarry = carryIn;
        const auto expected = Expected(m, input, expectedCarry);
        for (const Tier& tier : TiersOf(m)) {
            SCOPED_TRACE(std::string(m.name) + tier.name + " round " + std::to_string(round));
            std::vector<uint8_t> out(expected.size(), kUntouched);
            // Each tier starts from the same carry, since a digital pair overwrites it.
            uint32_t carry = carryIn;
            DMA_CONV_DATA data{input.data(), out.data(), &carry, {}};
            EXPECT_EQ(tier.routine(&data), m.Result());
            // The compared range includes the guard bytes and any gap bytes, not just the packet
            // data.
            EXPECT_EQ(out, expected);
            EXPECT_EQ(carry, expectedCarry);

            // Bytes outside the read layout never change the result.
            if (m.kind == Kind::ByteDecoder || m.kind == Kind::WordDecoder) {
                // Changes only the bytes IsUnread names and expects the same samples, so a tier
                // that lets those bytes leak into its result fails here.
                std::vector<uint8_t> noisy = input;
                for (uint32_t i = 0; i < noisy.size(); ++i)
                    if (IsUnread(m, i))
                        noisy[i] = uint8_t(random());
                std::vector<uint8_t> again(expected.size(), kUntouched);
                DMA_CONV_DATA noisyData{noisy.data(), again.data(), nullptr, {}};
                tier.routine(&noisyData);
                EXPECT_EQ(again, expected);
            }
        }
    }
}

TEST_P(DmaMember, NullPointersReturnTheCount)
{
    const Member& m = GetParam();
    std::vector<uint8_t> input(m.InputBytes(), 0x5A);
    // With a destination but no source, these kinds zero their whole output, while the grouped
    // kinds and the 964-byte form leave the destination alone.
    const bool clearsWithoutSource = m.kind == Kind::ByteDecoder || m.kind == Kind::WordDecoder ||
                                     m.kind == Kind::Encoder || m.kind == Kind::DigitalPair;
    for (const Tier& tier : TiersOf(m)) {
        SCOPED_TRACE(std::string(m.name) + tier.name);
        EXPECT_EQ(tier.routine(nullptr), m.Result());
        uint32_t carry = 77;
        DMA_CONV_DATA noDestination{input.data(), nullptr, &carry, {}};
        EXPECT_EQ(tier.routine(&noDestination), m.Result());
        // Even a digital pair must keep its carry when nothing was converted.
        EXPECT_EQ(carry, 77u);

        std::vector<uint8_t> out(m.OutputBytes() + kGuardBytes, kUntouched);
        DMA_CONV_DATA noSource{nullptr, out.data(), &carry, {}};
        EXPECT_EQ(tier.routine(&noSource), m.Result());
        std::vector<uint8_t> expected(out.size(), kUntouched);
        // Zeroing stops at the packet's end; the guard bytes keep the marker.
        if (clearsWithoutSource)
            std::fill(expected.begin(), expected.begin() + m.OutputBytes(), 0);
        EXPECT_EQ(out, expected);
        EXPECT_EQ(carry, 77u);
    }
}

// The converter's identifier becomes the test name suffix. GoogleTest needs these names to be
// unique and made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Family, DmaMember, ::testing::ValuesIn(kMembers),
                         [](const auto& info) { return std::string(info.param.name); });

std::vector<Tier> DecodeTiers()
{
    return TiersOf(kMembers[7]); // dmaDecode16To04At32Bit
}

TEST(DmaConverter, WorkedExampleDecodesAndReencodesInEveryTier)
{
    const Member& decoder = kMembers[7];
    const Member& encoder = kMembers[23];
    ASSERT_STREQ(decoder.name, "dmaDecode16To04At32Bit");
    ASSERT_STREQ(encoder.name, "dmaEncode04");
    // In the first 64-byte frame, bit 0 of a byte belongs to channels 1 and 2 and bit 1 to
    // channels 3 and 4. Bytes 0-23 carry the odd channels and bytes 32-55 the even ones, top bit
    // first. Byte 0 = 0x03 thus sets the top bit of channels 1 and 3, byte 23 = 0x02 the lowest of
    // channel 3's 24 bits, and byte 32 = 0x01 the top bit of channel 2.
    uint8_t packet[512] = {};
    packet[0] = 0x03;
    packet[23] = 0x02;
    packet[32] = 0x01;
    for (size_t t = 0; t < DecodeTiers().size(); ++t) {
        // The decoder fills 8 frames of 4 channels, but the encoder below reads 10 frames, so the
        // last 8 samples stay zero.
        int32_t samples[40] = {};
        DMA_CONV_DATA in{packet, samples, nullptr, {}};
        EXPECT_EQ(TiersOf(decoder)[t].routine(&in), 32u);
        EXPECT_EQ(uint32_t(samples[0]), 0x80000000u); // channel 1
        EXPECT_EQ(uint32_t(samples[1]), 0x80000000u); // channel 2
        EXPECT_EQ(uint32_t(samples[2]), 0x80000100u); // channel 3
        EXPECT_EQ(samples[3], 0);                     // channel 4
        for (int i = 4; i < 32; ++i)
            EXPECT_EQ(samples[i], 0) << i;

        uint8_t out[480];
        // A nonzero fill proves that the zero bytes expected below were written by the encoder.
        std::memset(out, 0xEE, sizeof out);
        DMA_CONV_DATA back{samples, out, nullptr, {}};
        EXPECT_EQ(TiersOf(encoder)[t].routine(&back), 160u);
        for (int i = 0; i < 48; ++i) {
            // The encoded frame has 48 bytes without the unread stretch, so the even channels
            // start at byte 24 and not at 32 as in the decoder's packet.
            const uint8_t want = i == 0 ? 0x03 : i == 23 ? 0x02 : i == 24 ? 0x01 : 0x00;
            EXPECT_EQ(out[i], want) << TiersOf(encoder)[t].name << " byte " << i;
        }
    }
}

TEST(DmaConverter, DigitalPairCarriesTheSecondChannelAcrossFrames)
{
    const Member& m = kMembers[32];
    ASSERT_STREQ(m.name, "dmaEncode10_34");
    int32_t samples[80];
    // The top byte identifies frame and channel, for example 0x12 for frame 1, channel 3. The low
    // byte is zero because just 24 bits travel in the packet, so a value read back can equal the
    // sample exactly.
    for (int f = 0; f < 10; ++f)
        for (int ch = 0; ch < 8; ++ch)
            samples[f * 8 + ch] = int32_t((0x10u * (f + 1) + ch) << 24 | 0x00A5A500u);
    // Lane 4 of 24 bytes as a 24-bit value, top bit first.
    auto lane4 = [](const uint8_t* bytes) {
        uint32_t v = 0;
        for (int k = 0; k < 24; ++k)
            v = v << 1 | ((bytes[k] >> 4) & 1u);
        // Moves the 24 collected bits back to the top of the word, where the samples hold them.
        return v << 8;
    };
    for (const Tier& tier : TiersOf(m)) {
        SCOPED_TRACE(tier.name);
        uint32_t carry = 0xC0FFEE00;
        uint8_t out[480];
        DMA_CONV_DATA data{samples, out, &carry, {}};
        EXPECT_EQ(tier.routine(&data), 320u);
        EXPECT_EQ(lane4(out), 0xC0FFEE00u);                // frame 1, first half: the carry
        EXPECT_EQ(lane4(out + 24), uint32_t(samples[2]));  // frame 1, second half: channel 3
        EXPECT_EQ(lane4(out + 48), uint32_t(samples[3]));  // frame 2, first half: channel 4 of frame 1
        EXPECT_EQ(carry, uint32_t(samples[9 * 8 + 3]));    // channel 4 of frame 10
    }
}

TEST(DmaConverter, TenChannelEncodersDifferOnlyInLaneFour)
{
    std::mt19937 random(7);
    int32_t samples[100];
    for (auto& s : samples)
        s = int32_t(random());
    uint8_t plain[480];
    uint8_t pair[480];
    uint32_t carry = 0;
    DMA_CONV_DATA a{samples, plain, nullptr, {}};
    DMA_CONV_DATA b{samples, pair, &carry, {}};
    dmaEncode10_C(&a);
    dmaEncode10_AH_C(&b);
    bool lane4Differs = false;
    for (int i = 0; i < 480; ++i) {
        // Masks out bit 4, the lane holding channels 9 and 10, before comparing the two packets.
        EXPECT_EQ(plain[i] & ~0x10, pair[i] & ~0x10) << i;
        lane4Differs = lane4Differs || plain[i] != pair[i];
    }
    // Guards against a pass in which both routines produce the same packet and the carry has no
    // effect.
    EXPECT_TRUE(lane4Differs);
}

TEST(DmaConverter, InterruptPacketKeepsItsGapBytes)
{
    int32_t samples[160];
    for (int i = 0; i < 160; ++i)
        samples[i] = -1;
    // Row 26 is dmaEncode08_Int964.
    for (const Tier& tier : TiersOf(kMembers[26])) {
        SCOPED_TRACE(tier.name);
        uint8_t out[964 + 4];
        std::memset(out, 0x3C, sizeof out);
        DMA_CONV_DATA data{samples, out, nullptr, {}};
        EXPECT_EQ(tier.routine(&data), 640u);
        // The first four are the gaps inside the packet, the last four lie behind its 964 bytes.
        for (int gap : {432, 433, 914, 915, 964, 965, 966, 967})
            EXPECT_EQ(out[gap], 0x3C) << gap;
        EXPECT_EQ(out[431], 0x0F); // 4 lanes, all bits set
        EXPECT_EQ(out[434], 0x0F);
        EXPECT_EQ(out[963], 0x0F);
    }
}

TEST(DmaConverter, GroupedDecoderInterleavesChannels)
{
    // 16 channels, 2 frames per block: ch1 f1, ch1 f2, ch2 f1, ... on the wire.
    uint32_t wire[128];
    // Each value spells out its own position: wire[2] is block 0, channel 2, frame 1, or 0x201,
    // and must come out as samples[1].
    for (uint32_t i = 0; i < 128; ++i)
        wire[i] = 0x01000000u * (i / 32) + 0x100u * ((i % 32) / 2 + 1) + (i % 2 + 1); // block, channel, frame
    uint32_t samples[128];
    DMA_CONV_DATA data{wire, samples, nullptr, {}};
    EXPECT_EQ(dmaDecode16To16At32Bit_VESKO_C(&data), 128u);
    EXPECT_EQ(samples[0], 0x101u);  // channel 1, frame 1
    EXPECT_EQ(samples[1], 0x201u);  // channel 2, frame 1
    EXPECT_EQ(samples[15], 0x1001u); // channel 16, frame 1
    EXPECT_EQ(samples[16], 0x102u); // channel 1, frame 2
    EXPECT_EQ(samples[32], 0x01000101u); // next block
}

TEST(DmaConverter, GroupedEncoderLeavesTheByteAfterThePacket)
{
    int32_t samples[160] = {};
    uint8_t out[481];
    // The last 24-bit value ends at byte 479, so storing it as a full 32-bit word would overwrite
    // this byte.
    out[480] = 0x77;
    DMA_CONV_DATA data{samples, out, nullptr, {}};
    EXPECT_EQ(dmaEncode32_VESKO_C(&data), 640u);
    EXPECT_EQ(out[480], 0x77);
}

TEST(DmaConverter, PlainCopyDecoder)
{
    uint8_t packet[512];
    for (int i = 0; i < 512; ++i)
        packet[i] = uint8_t(i * 7);
    uint8_t out[512] = {};
    DMA_CONV_DATA data{packet, out, nullptr, {}};
    // This routine has no row in the table, so its copy and its null handling are checked here.
    EXPECT_EQ(dmaDecode32To32At32Bit_NoPuzzle_C(&data), 128u);
    EXPECT_EQ(std::memcmp(out, packet, 512), 0);
    EXPECT_EQ(dmaDecode32To32At32Bit_NoPuzzle_C(nullptr), 128u);
}

} // namespace
