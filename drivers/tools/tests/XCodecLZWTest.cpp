#include "drivers/tools/XCodecLZW.h"
#include "drivers/tools/testing/MixedBytes.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <utility>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;

Bytes Contents(const QvByteBuffer& b) { return Bytes(b.getBuffer(), b.getBuffer() + b.getSize()); }

void Fill(QvByteBuffer& b, const Bytes& bytes)
{
    b.resize(unsigned(bytes.size())); // exactly the bytes: reading runs to the size
    if (!bytes.empty())
        b.write(bytes.data(), unsigned(bytes.size()));
}

using drivertools::testing::MixedBytes;

TEST(XCodecLZW, WorkedVector)
{
    XCodecLZW codec;
    QvByteBuffer src, packed, back;
    Fill(src, {'a', 'b', 'a', 'b'});
    ASSERT_TRUE(codec.encode(src, packed));
    // 97, 98 and 256 in 9 bits each, then the flush: 27 bits in four bytes.
    EXPECT_EQ(Contents(packed), (Bytes{0x30, 0x98, 0xA0, 0x00}));
    EXPECT_TRUE(codec.decode(packed, back));
    EXPECT_EQ(Contents(back), (Bytes{'a', 'b', 'a', 'b'}));

    QvByteBuffer empty, out;
    EXPECT_TRUE(codec.encode(empty, out));
    EXPECT_EQ(out.getSize(), 0u);
}

// Packs codes most significant bit first, each at its own width, and pads
// the last byte with zeros: the wire format written out independently.
Bytes PackCodes(const std::vector<std::pair<unsigned, unsigned>>& codes)
{
    Bytes out;
    uint64_t bits = 0;
    unsigned count = 0;
    for (auto [code, width] : codes) {
        bits = (bits << width) | code;
        count += width;
        while (count >= 8) {
            count -= 8;
            out.push_back(static_cast<unsigned char>(bits >> count));
        }
        bits &= (uint64_t(1) << count) - 1;
    }
    if (count > 0)
        out.push_back(static_cast<unsigned char>(bits << (8 - count)));
    return out;
}

TEST(XCodecLZW, TheDictionaryRestartsAtNineBitsWhenFull)
{
    // Bytes whose neighbouring pairs never repeat: every code is a literal,
    // every code adds one entry. 3840 entries (256..4095) fill the table:
    // 256 codes of 9 bits, 512 of 10, 1024 of 11 and 2048 of 12 (43264 bits,
    // 5408 bytes exactly); the codes after the restart are 9 bits again.
    Bytes input;
    for (unsigned a = 0; input.size() < 3845; ++a)
        for (unsigned b = a + 1; b < 256 && input.size() < 3845; ++b) {
            input.push_back(static_cast<unsigned char>(a));
            input.push_back(static_cast<unsigned char>(b));
        }
    input.resize(3845);
    std::set<std::pair<unsigned, unsigned>> pairs;
    for (size_t i = 0; i + 1 < input.size(); ++i)
        ASSERT_TRUE(pairs.insert({input[i], input[i + 1]}).second) << i;

    std::vector<std::pair<unsigned, unsigned>> codes;
    for (size_t i = 0; i < input.size(); ++i) {
        const unsigned width = i < 256 ? 9 : i < 768 ? 10 : i < 1792 ? 11 : i < 3840 ? 12 : 9;
        codes.push_back({input[i], width});
    }
    const Bytes expected = PackCodes(codes);
    ASSERT_EQ(expected.size(), 5414u); // 43264 + 5 x 9 bits

    XCodecLZW codec;
    QvByteBuffer src, packed, back;
    Fill(src, input);
    ASSERT_TRUE(codec.encode(src, packed));
    const Bytes wire = Contents(packed);
    ASSERT_EQ(wire.size(), expected.size());
    // Around the restart: the last 12-bit code ends on a byte boundary, the
    // first code after it starts the next byte with its top 8 of 9 bits.
    EXPECT_EQ(wire[5407], input[3839]);
    EXPECT_EQ(wire[5408], input[3840] >> 1);
    EXPECT_EQ(wire, expected);
    ASSERT_TRUE(codec.decode(packed, back));
    EXPECT_EQ(Contents(back), input);
}

TEST(XCodecLZW, RoundTrips)
{
    Bytes everyByte;
    for (int i = 0; i < 256; ++i)
        everyByte.push_back(static_cast<unsigned char>(i));
    const std::pair<const char*, Bytes> cases[] = {
        {"one byte", {'x'}},
        {"every byte", everyByte},
        {"long run", Bytes(100000, 'z')},                   // codes equal to the next free code
        {"mixed, many restarts", MixedBytes(200000, 7)},         // far more than 4096 codes
        {"noise", MixedBytes(30000, 99)},
    };
    XCodecLZW codec; // one codec for every call: each starts afresh
    for (const auto& [what, bytes] : cases) {
        QvByteBuffer src, packed, back;
        Fill(src, bytes);
        ASSERT_TRUE(codec.encode(src, packed)) << what;
        EXPECT_TRUE(codec.decode(packed, back)) << what;
        EXPECT_EQ(Contents(back), bytes) << what;
    }
}

TEST(XCodecLZW, CorruptCodesAreRejected)
{
    struct Case {
        const char* what;
        Bytes packed;
        Bytes kept;
    };
    const Case cases[] = {
        // First code 256: no literal to start from.
        {"first code not a literal", {0x80, 0x00}, {}},
        // 'a', then code 300 while 256 is the next free code.
        {"code beyond the table", {0x30, 0xCB, 0x00}, {'a'}},
        {"all ones", Bytes(64, 0xFF), {}},
        {"too short for a code", {0x30}, {}},
    };
    XCodecLZW codec;
    for (const auto& c : cases) {
        QvByteBuffer src, out;
        Fill(src, c.packed);
        EXPECT_FALSE(codec.decode(src, out)) << c.what;
        EXPECT_EQ(Contents(out), c.kept) << c.what;
    }
    // The codec still works afterwards.
    QvByteBuffer src, packed, back;
    Fill(src, {'o', 'k'});
    EXPECT_TRUE(codec.encode(src, packed));
    EXPECT_TRUE(codec.decode(packed, back));
    EXPECT_EQ(Contents(back), (Bytes{'o', 'k'}));
}

TEST(XCodecLZW, DamagedStreamNeverOverruns)
{
    Bytes data = MixedBytes(20000, 3);
    XCodecLZW codec;
    QvByteBuffer src, packed;
    Fill(src, data);
    ASSERT_TRUE(codec.encode(src, packed));
    Bytes damaged = Contents(packed);
    for (size_t i = 0; i < damaged.size(); i += 37)
        damaged[i] ^= 0x5A;
    QvByteBuffer bad, out;
    Fill(bad, damaged);
    (void)codec.decode(bad, out); // may fail or produce other bytes, but stays in bounds
    EXPECT_LE(out.getSize(), data.size() * 4096);
}

} // namespace
