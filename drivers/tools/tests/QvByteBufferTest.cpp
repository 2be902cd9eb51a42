/*
 * Pins how the buffer grows, how its read position is bounded and how values are laid out in its
 * stream. Size and write position are separate throughout: the size may include bytes nobody has
 * written, and reading runs up to the size. Memory is either owned, and then grows on writing, or
 * supplied from outside, and then stays at its fixed length. The last test takes bytes through the
 * six-bit text form and back.
 */
#include "drivers/tools/QvByteBuffer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Stops at the write position, because the size would also take in the spare bytes left by growth.
std::vector<unsigned char> Written(const QvByteBuffer& b)
{
    return std::vector<unsigned char>(b.getBuffer(), b.getBuffer() + b.getWritePos());
}

TEST(QvByteBuffer, GrowsByWritingAndReadsAgainstItsSize)
{
    QvByteBuffer b;
    b.write("abcde", 5);
    // Growth leaves spare room: five bytes give a size of ten, and one byte gives two in a test
    // further down.
    EXPECT_EQ(b.getSize(), 10u);
    b.rewind();
    EXPECT_EQ(b.getRemaining(), 10u); // the zero bytes behind the data count
    EXPECT_EQ(b.peek(4), 'e');
    EXPECT_EQ(b.peek(9), 0);
    EXPECT_EQ(b.peek(10), 0);
    b.forward(3);
    EXPECT_EQ(b.getReadPos(), 3u);
    b.forward(100);
    EXPECT_TRUE(b.eos());
    // Moving past the end stopped at 10, so going back 4 lands on 6.
    b.rewind(4);
    EXPECT_EQ(b.getReadPos(), 6u);
    b.rewind(100);
    EXPECT_EQ(b.getReadPos(), 0u);
}

TEST(QvByteBuffer, LittleEndianStreaming)
{
    QvByteBuffer b;
    // The operand's type sets the width: 4, 2, 1 and 1 bytes make eight.
    b << int(0x01020304) << short(0x0506) << true << static_cast<unsigned char>(0xAB);
    EXPECT_EQ(Written(b), (std::vector<unsigned char>{4, 3, 2, 1, 6, 5, 1, 0xAB}));

    QvByteBuffer inner;
    inner << 7u;
    QvByteBuffer all;
    all << QvString("hi") << inner << static_cast<unsigned short>(65535) << static_cast<signed char>(-2);
    all.rewind();
    QvString s;
    QvByteBuffer innerBack;
    unsigned short us = 0;
    signed char sc = 0;
    all >> s >> innerBack >> us >> sc;
    EXPECT_STREQ(s, "hi");
    // Only the four written bytes of the inner buffer travel, and they set the new write position.
    EXPECT_EQ(innerBack.getWritePos(), 4u);
    unsigned seven = 0;
    innerBack.rewind();
    innerBack >> seven;
    EXPECT_EQ(seven, 7u);
    EXPECT_EQ(us, 65535);
    EXPECT_EQ(sc, -2);

    unsigned char two[] = {2};
    QvByteBuffer notOne(two, 1);
    bool flag = true;
    notOne >> flag;
    EXPECT_FALSE(flag); // only the byte 1 reads as true
}

TEST(QvByteBuffer, ShortOrOversizedInputIsBounded)
{
    unsigned char data[] = {200, 0, 0, 0, 'a', 'b'}; // count 200, two bytes follow
    QvByteBuffer b(data, sizeof data);
    QvString s("old");
    b >> s;
    EXPECT_TRUE(s.isEmpty());
    EXPECT_EQ(b.getReadPos(), 4u); // only the count was consumed
    QvByteBuffer target(8);
    // Back to the start, so the buffer operator meets the same count of 200.
    b.rewind();
    b >> target;
    EXPECT_EQ(target.getSize(), 0u);

    unsigned char pair[] = {0x34, 0x12};
    QvByteBuffer shortInt(pair, 2);
    // Starts with all bits set, so upper bytes left unfilled would show.
    int v = -1;
    shortInt >> v;
    EXPECT_EQ(v, 0x1234); // missing bytes read as zero
    EXPECT_TRUE(shortInt.eos());

    unsigned char outside[4] = {};
    QvByteBuffer fixed(outside, 4);
    // Outside memory cannot grow, so four of the six bytes are kept.
    fixed.write("123456", 6);
    EXPECT_EQ(fixed.getSize(), 4u);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(outside), 4), "1234");
    fixed.resize(100);
    EXPECT_EQ(fixed.getSize(), 4u);
}

TEST(QvByteBuffer, HandsMemoryOver)
{
    QvByteBuffer b(3);
    unsigned char* mem = b.releaseBuffer();
    ASSERT_NE(mem, nullptr);
    EXPECT_EQ(b.getSize(), 0u);
    b.write("x", 1); // owning again: grows
    EXPECT_EQ(b.getSize(), 2u);
    // Attached memory counts as outside memory, so the four-byte write stops at 3.
    b.setBuffer(mem, 3);
    b.write("abcd", 4);
    EXPECT_EQ(b.getWritePos(), 3u);
    // Detached first, so the buffer no longer points at the memory deleted next.
    b.setBuffer(nullptr, 0);
    delete[] mem;
}

TEST(QvByteBuffer, SixBitTextEncoding)
{
    struct Case {
        std::vector<unsigned char> bytes;
        std::string text;
    };
    // Bits are taken from the top in sixes: 00 10 83 splits into 0, 1, 2, 3. The lone byte 04
    // gives 000001 and then 00 filled up to 000000, hence "10" with no padding character.
    const Case cases[] = {
        {{0x00, 0x10, 0x83}, "0123"},
        {{0xFF, 0xFF, 0xFF}, "####"},
        {{'T', 'a', 'l', 'v'}, "L65hTW"},
        {{0x04}, "10"},
        {{}, ""},
    };
    for (const auto& c : cases) {
        QvByteBuffer src(c.bytes.size());
        src.write(c.bytes.data(), unsigned(c.bytes.size()));
        QvByteBuffer text;
        text.uuEncode(src);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(text.getBuffer()), text.getSize()), c.text);
        QvByteBuffer back;
        back.uuDecode(text);
        EXPECT_EQ(std::vector<unsigned char>(back.getBuffer(), back.getBuffer() + back.getSize()), c.bytes)
            << c.text;
    }
    unsigned char one[] = {'7'};
    QvByteBuffer single(one, 1);
    QvByteBuffer none;
    // One character carries six bits, too few for a byte.
    none.uuDecode(single);
    EXPECT_EQ(none.getSize(), 0u);
}

} // namespace
