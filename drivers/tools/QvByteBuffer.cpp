/*
 * Moves bytes between typed values and a memory block that is either owned and growable or wrapped
 * from outside. The integer operators go through writeLE and readLE to write and read, which clamp
 * to the block and advance their own position. Strings and nested buffers travel as a four-byte
 * length followed by their bytes. Growth in write leaves spare zero bytes that a read would also
 * return, so mWritePos marks the real content, and the text coder trims to it at the end.
 */
#include "drivers/tools/QvByteBuffer.h"

#include <cstdint>
#include <cstring>
#include <new>
#include "drivers/common/BuildNamespace.h"

TALVO_DRIVER_BEGIN

namespace {
[[nodiscard]] unsigned char* Allocate(unsigned size)
{
    if (size == 0)
        return nullptr;
    // The empty parentheses zero the memory, and nothrow turns a shortage into null, which the
    // callers record as size 0.
    return new (std::nothrow) unsigned char[size]();
}
} // namespace

QvByteBuffer::QvByteBuffer(unsigned size) : mData(Allocate(size)), mSize(mData ? size : 0) {}

QvByteBuffer::QvByteBuffer(unsigned char* data, unsigned size)
    : mData(data), mSize(data ? size : 0), mExternal(true)
{
}

QvByteBuffer::~QvByteBuffer() { freeOwned(); }

void QvByteBuffer::freeOwned()
{
    if (!mExternal)
        delete[] mData;
    mData = nullptr;
    mSize = 0;
}

void QvByteBuffer::resize(unsigned size)
{
    if (mExternal)
        return;
    freeOwned();
    mData = Allocate(size);
    mSize = mData ? size : 0;
    mReadPos = mWritePos = 0;
}

// Copies the smaller of the old and new sizes into a zeroed block and pulls positions beyond the
// new end back to it: cutting 10 bytes to 4 with the write position at 7 moves it to 4. Size 0 or
// a failed allocation leaves the buffer empty.
void QvByteBuffer::resizeAndKeep(unsigned size)
{
    if (mExternal)
        return;
    unsigned char* fresh = Allocate(size);
    unsigned newSize = fresh ? size : 0;
    if (fresh && mData)
        std::memcpy(fresh, mData, mSize < newSize ? mSize : newSize);
    delete[] mData;
    mData = fresh;
    mSize = newSize;
    if (mReadPos > mSize)
        mReadPos = mSize;
    if (mWritePos > mSize)
        mWritePos = mSize;
}

void QvByteBuffer::rewind() { mReadPos = mWritePos = 0; }

void QvByteBuffer::forward() { mReadPos = mWritePos = mSize; }

void QvByteBuffer::rewind(unsigned n)
{
    mReadPos = mReadPos > n ? mReadPos - n : 0;
    mWritePos = mWritePos > n ? mWritePos - n : 0;
}

// The read position decides: if n exceeds what remains to be read, both positions go to the end,
// otherwise only the write position may be clamped. With size 10, read 2 and write 7, forward(5)
// gives 7 and 10.
void QvByteBuffer::forward(unsigned n)
{
    if (n > getRemaining()) {
        forward();
        return;
    }
    mReadPos += n;
    mWritePos = mWritePos + n < mSize ? mWritePos + n : mSize;
}

unsigned char QvByteBuffer::peek(unsigned i) const { return i < getRemaining() ? mData[mReadPos + i] : 0; }

void QvByteBuffer::read(void* dst, unsigned n)
{
    if (!dst || !mData)
        return;
    // A short read leaves the rest of dst untouched, which is why readLE zeroes its bytes first.
    unsigned take = n < getRemaining() ? n : getRemaining();
    std::memcpy(dst, mData + mReadPos, take);
    mReadPos += take;
}

// The caller owns dst and frees it with delete[]. It is null when memory runs out, and the read
// position then stays put.
void QvByteBuffer::readAndAlloc(void*& dst, unsigned n)
{
    dst = new (std::nothrow) unsigned char[n]();
    read(dst, n);
}

void QvByteBuffer::write(const void* src, unsigned n)
{
    if (!src)
        return;
    // The sums use 64 bits so they cannot wrap. Writing 4 bytes to an empty buffer makes it 8
    // long, 4 more fit exactly, and a ninth byte grows it to 18.
    if (uint64_t(mWritePos) + n > mSize && !mExternal) {
        uint64_t grown = (uint64_t(mSize) + n) * 2;
        if (grown > UINT32_MAX)
            grown = UINT32_MAX;
        resizeAndKeep(unsigned(grown));
    }
    // Outside memory cannot grow, so the write is cut to the room left.
    unsigned room = mWritePos < mSize ? mSize - mWritePos : 0;
    unsigned put = n < room ? n : room;
    if (put)
        std::memcpy(mData + mWritePos, src, put);
    mWritePos += put;
}

// Lowest byte first: 0x1234 in two bytes is stored as 34 12. The count must not exceed 4, the size
// of raw.
void QvByteBuffer::writeLE(unsigned value, unsigned bytes)
{
    unsigned char raw[4];
    for (unsigned i = 0; i < bytes; ++i)
        raw[i] = static_cast<unsigned char>(value >> (8 * i));
    write(raw, bytes);
}

unsigned QvByteBuffer::readLE(unsigned bytes)
{
    // Bytes that are not there read as zero.
    unsigned char raw[4] = {};
    read(raw, bytes);
    unsigned value = 0;
    for (unsigned i = 0; i < bytes; ++i)
        value |= unsigned(raw[i]) << (8 * i);
    return value;
}

QvByteBuffer& QvByteBuffer::operator<<(signed char v) { writeLE(static_cast<unsigned char>(v), 1); return *this; }
QvByteBuffer& QvByteBuffer::operator<<(unsigned char v) { writeLE(v, 1); return *this; }
QvByteBuffer& QvByteBuffer::operator<<(bool v) { writeLE(v ? 1 : 0, 1); return *this; }
QvByteBuffer& QvByteBuffer::operator<<(short v) { writeLE(static_cast<unsigned short>(v), 2); return *this; }
QvByteBuffer& QvByteBuffer::operator<<(unsigned short v) { writeLE(v, 2); return *this; }
QvByteBuffer& QvByteBuffer::operator<<(int v) { writeLE(static_cast<unsigned>(v), 4); return *this; }
QvByteBuffer& QvByteBuffer::operator<<(unsigned int v) { writeLE(v, 4); return *this; }

QvByteBuffer& QvByteBuffer::operator<<(const QvString& s)
{
    // The terminator is counted and sent, so "ab" becomes 3 0 0 0 'a' 'b' 0.
    writeLE(s.getLength() + 1, 4);
    write(s.getCharPointer(), s.getLength() + 1);
    return *this;
}

QvByteBuffer& QvByteBuffer::operator<<(const QvByteBuffer& b)
{
    // Only content up to the write position is sent; a buffer that was sized but never written
    // sends length 0.
    unsigned n = b.mWritePos < b.mSize ? b.mWritePos : b.mSize;
    writeLE(n, 4);
    if (n)
        write(b.mData, n);
    return *this;
}

QvByteBuffer& QvByteBuffer::operator>>(signed char& v) { v = static_cast<signed char>(readLE(1)); return *this; }
QvByteBuffer& QvByteBuffer::operator>>(unsigned char& v) { v = static_cast<unsigned char>(readLE(1)); return *this; }
// Only the byte 1 is true; another value, or no byte left, gives false.
QvByteBuffer& QvByteBuffer::operator>>(bool& v) { v = readLE(1) == 1; return *this; }
QvByteBuffer& QvByteBuffer::operator>>(short& v) { v = static_cast<short>(readLE(2)); return *this; }
QvByteBuffer& QvByteBuffer::operator>>(unsigned short& v) { v = static_cast<unsigned short>(readLE(2)); return *this; }
QvByteBuffer& QvByteBuffer::operator>>(int& v) { v = static_cast<int>(readLE(4)); return *this; }
QvByteBuffer& QvByteBuffer::operator>>(unsigned int& v) { v = readLE(4); return *this; }

QvByteBuffer& QvByteBuffer::operator>>(QvString& s)
{
    unsigned n = readLE(4);
    // The length is checked before memory is requested for it. On refusal its four bytes stay
    // consumed.
    if (n > getRemaining() || n == 0) {
        s.assign("");
        return *this;
    }
    QvString text;
    text.setSize(int(n) + 1);
    read(text.getCharPointer(), n);
    text.getCharPointer()[n] = 0;
    text.countLength(); // cut at the first zero byte
    s.assign(text);
    return *this;
}

QvByteBuffer& QvByteBuffer::operator>>(QvByteBuffer& b)
{
    unsigned n = readLE(4);
    if (n > getRemaining()) {
        b.resize(0);
        return *this;
    }
    b.resize(n);
    if (b.mSize < n) // outside memory or no memory: take what fits
        n = b.mSize;
    read(b.mData, n);
    // Marks the received bytes as written, so streaming b out again sends them all.
    b.mWritePos = n;
    return *this;
}

void QvByteBuffer::setBuffer(unsigned char* data, unsigned size)
{
    // This must run while mExternal still describes the old block; with the flag set first, owned
    // memory would leak.
    freeOwned();
    mData = data;
    mSize = data ? size : 0;
    mExternal = true;
    mReadPos = mWritePos = 0;
}

unsigned char* QvByteBuffer::releaseBuffer()
{
    unsigned char* data = mData;
    mData = nullptr;
    mSize = 0;
    mReadPos = mWritePos = 0;
    // With the flag cleared, the emptied buffer can allocate its own memory on the next write.
    mExternal = false;
    return data;
}

// Maps six bits to a character in the order digits, upper case, '@', lower case, '#'. For example,
// 40 gives 'a' + 3 = 'd'. getUUDecode is the inverse and returns 255 for a character outside this
// set.
unsigned char QvByteBuffer::getUUCode(unsigned char value)
{
    value &= 63;
    if (value <= 9)
        return static_cast<unsigned char>('0' + value);
    if (value <= 35)
        return static_cast<unsigned char>('A' + value - 10);
    if (value == 36)
        return '@';
    if (value <= 62)
        return static_cast<unsigned char>('a' + value - 37);
    return '#';
}

unsigned char QvByteBuffer::getUUDecode(unsigned char c)
{
    if (c >= '0' && c <= '9')
        return static_cast<unsigned char>(c - '0');
    if (c >= 'A' && c <= 'Z')
        return static_cast<unsigned char>(c - 'A' + 10);
    if (c == '@')
        return 36;
    if (c >= 'a' && c <= 'z')
        return static_cast<unsigned char>(c - 'a' + 37);
    if (c == '#')
        return 63;
    return 255;
}

void QvByteBuffer::uuEncode(QvByteBuffer& src)
{
    resize(0);
    // Rewinding makes the whole size of src the input, whatever its positions were; src ends fully
    // read.
    src.rewind();
    while (!src.eos()) {
        // A last group of one or two bytes gives two or three characters,
        // which the decoder turns back into one or two bytes.
        unsigned have = src.getRemaining() < 3 ? src.getRemaining() : 3;
        unsigned char b[3] = {};
        src.read(b, have);
        unsigned v = (unsigned(b[0]) << 16) | (unsigned(b[1]) << 8) | b[2];
        // The 24 bits are cut into four digits, highest first, and getUUCode masks off the higher
        // bits. A lone byte 0x41 gives digits 16 and 16, written as "GG".
        unsigned char out[4] = {getUUCode(static_cast<unsigned char>(v >> 18)),
                                getUUCode(static_cast<unsigned char>(v >> 12)),
                                getUUCode(static_cast<unsigned char>(v >> 6)),
                                getUUCode(static_cast<unsigned char>(v))};
        write(out, have + 1);
    }
    resizeAndKeep(mWritePos);
}

void QvByteBuffer::uuDecode(QvByteBuffer& src)
{
    resize(0);
    src.rewind();
    while (!src.eos()) {
        unsigned produce = 3;
        unsigned d[4];
        for (unsigned& digit : d) {
            if (src.eos()) {
                // Each missing digit costs one output byte, and its filler 255 reaches only bytes
                // that are not written. "GG" gives 4276415, whose top byte is 0x41 again; a single
                // leftover character yields nothing.
                digit = 255;
                --produce;
            } else {
                unsigned char c = 0;
                src >> c;
                digit = getUUDecode(c);
            }
        }
        unsigned v = d[0] * 262144u + d[1] * 4096u + d[2] * 64u + d[3];
        unsigned char out[3] = {static_cast<unsigned char>(v >> 16), static_cast<unsigned char>(v >> 8),
                                static_cast<unsigned char>(v)};
        write(out, produce < 3 ? produce : 3);
    }
    resizeAndKeep(mWritePos);
}

TALVO_DRIVER_END
