/*
 * Checks that the cursor buffer never leaves its bytes, whatever is asked of it. Moves are clamped
 * between 0 and the size, reads and writes are cut short at the end, and peeks outside give 0. The
 * stream operators are then run over a buffer one byte too small, which shows both the byte order
 * and the cut.
 */
#include "drivers/kernel/support/USBByteBuffer.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

TEST(USBByteBuffer, PositionMovesStayInsideTheBuffer)
{
    uint8_t bytes[10] = {};
    // In the case "forward n past the rest" the write position 1 + 8 would be 9; the expected 10
    // shows that overrunning the read side sends both positions to the end.
    struct Case {
        const char* what;
        uint32_t readBefore, writeBefore;
        void (*move)(USBByteBuffer&);
        uint32_t readAfter, writeAfter;
    } cases[] = {
        {"rewind resets both", 6, 4, [](USBByteBuffer& b) { b.rewind(); }, 0, 0},
        {"forward sets both to the end", 2, 3, [](USBByteBuffer& b) { b.forward(); }, 10, 10},
        {"rewind n stops at 0", 6, 2, [](USBByteBuffer& b) { b.rewind(4); }, 2, 0},
        {"forward n inside", 2, 2, [](USBByteBuffer& b) { b.forward(8); }, 10, 10},
        {"forward n past the rest", 3, 1, [](USBByteBuffer& b) { b.forward(8); }, 10, 10},
        {"forward n keeps write inside", 2, 7, [](USBByteBuffer& b) { b.forward(5); }, 7, 10},
    };
    for (const Case& c : cases) {
        USBByteBuffer b(bytes, sizeof bytes);
        b.mReadPos = c.readBefore;
        b.mWritePos = c.writeBefore;
        c.move(b);
        EXPECT_EQ(b.mReadPos, c.readAfter) << c.what;
        EXPECT_EQ(b.mWritePos, c.writeAfter) << c.what;
    }
}

TEST(USBByteBuffer, ReadsStopAtTheEnd)
{
    uint8_t bytes[6] = {1, 2, 3, 4, 5, 6};
    USBByteBuffer b(bytes, sizeof bytes);
    b.forward(4);
    // The value 9 marks the bytes that a shortened read must leave alone.
    uint8_t out[4] = {9, 9, 9, 9};
    b.read(out, 4);
    EXPECT_EQ(out[0], 5);
    EXPECT_EQ(out[1], 6);
    EXPECT_EQ(out[2], 9); // only two copied
    EXPECT_EQ(b.mReadPos, 6u);
    EXPECT_EQ(b.getRemaining(), 0u);

    // Offsets of peek count from the read position, so after the rewind offset 5 is the last byte.
    b.rewind();
    EXPECT_EQ(b.peek(5), 6);
    EXPECT_EQ(b.peek(6), 0); // offset == remaining
    b.poke(6, 0xEE);         // outside: nothing
    b.poke(0, 0xAA);
    EXPECT_EQ(bytes[0], 0xAA);
    USBByteBuffer empty;
    empty.read(out, 2);
    EXPECT_EQ(empty.peek(0), 0);
}

TEST(USBByteBuffer, OperatorsAreLittleEndianAndKeepTargetsAtTheEnd)
{
    uint8_t bytes[9] = {};
    USBByteBuffer b(bytes, sizeof bytes);
    // The values take 1 + 2 + 4 + 1 + 2 = 10 bytes in a buffer of 9, so the last short is cut.
    b << (unsigned char)0x01 << (unsigned short)0x0302 << 0x07060504 << true << (short)-1;
    const uint8_t expected[9] = {1, 2, 3, 4, 5, 6, 7, 1, 0xFF};
    // Eight bytes are compared here; the ninth is checked below through `partial`.
    EXPECT_EQ(std::memcmp(bytes, expected, 8), 0);
    EXPECT_EQ(b.mWritePos, 9u); // the short got one byte only

    unsigned char c = 0;
    unsigned short s = 0;
    int i = 0;
    bool flag = false;
    b >> c >> s >> i >> flag;
    EXPECT_EQ(c, 0x01);
    EXPECT_EQ(s, 0x0302);
    EXPECT_EQ(i, 0x07060504);
    EXPECT_TRUE(flag);
    // Starts with four nonzero bytes, so an upper byte left unchanged would show.
    unsigned int partial = 0xDEADBEEF;
    b >> partial; // one byte left: the missing bytes read as 0
    EXPECT_EQ(partial, 0xFFu);
    unsigned char atEnd = 0x42;
    b >> atEnd;
    EXPECT_EQ(atEnd, 0x42);
}

} // namespace
