#include "drivers/tools/XCodecLZW.h"
#include "drivers/tools/testing/MixedBytes.h"

#include <gtest/gtest.h>

#include <cstdint>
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
    codec.encode(src, packed);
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
    codec.decode(bad, out); // may fail or produce other bytes, but stays in bounds
    EXPECT_LE(out.getSize(), data.size() * 4096);
}

} // namespace
