#pragma once
// A growable byte buffer with separate read and write positions,
// little-endian stream operators and a six-bit text encoding. Reading runs
// against the buffer's size, not its write position. A buffer that wraps
// outside memory never frees, resizes or grows it.
#include "drivers/tools/QvString.h"
#include "drivers/common/BuildNamespace.h"

TALVO_DRIVER_BEGIN

class QvByteBuffer {
public:
    QvByteBuffer() = default;
    explicit QvByteBuffer(unsigned size);
    QvByteBuffer(unsigned char* data, unsigned size);
    ~QvByteBuffer();
    QvByteBuffer(const QvByteBuffer&) = delete;
    QvByteBuffer& operator=(const QvByteBuffer&) = delete;

    void resize(unsigned size);
    void resizeAndKeep(unsigned size);

    unsigned getSize() const { return mSize; }
    unsigned getRemaining() const { return mReadPos < mSize ? mSize - mReadPos : 0; }
    bool eos() const { return getRemaining() == 0; }
    unsigned getReadPos() const { return mReadPos; }
    unsigned getWritePos() const { return mWritePos; }

    void rewind();
    void forward();
    void rewind(unsigned n);
    void forward(unsigned n);
    unsigned char peek(unsigned i) const;

    void read(void* dst, unsigned n);
    void readAndAlloc(void*& dst, unsigned n);
    void write(const void* src, unsigned n);
    void write(const char* src, unsigned n) { write(static_cast<const void*>(src), n); }

    QvByteBuffer& operator<<(signed char v);
    QvByteBuffer& operator<<(unsigned char v);
    QvByteBuffer& operator<<(bool v);
    QvByteBuffer& operator<<(short v);
    QvByteBuffer& operator<<(unsigned short v);
    QvByteBuffer& operator<<(int v);
    QvByteBuffer& operator<<(unsigned int v);
    QvByteBuffer& operator<<(const QvString& s);
    QvByteBuffer& operator<<(const QvByteBuffer& b);
    QvByteBuffer& operator>>(signed char& v);
    QvByteBuffer& operator>>(unsigned char& v);
    QvByteBuffer& operator>>(bool& v);
    QvByteBuffer& operator>>(short& v);
    QvByteBuffer& operator>>(unsigned short& v);
    QvByteBuffer& operator>>(int& v);
    QvByteBuffer& operator>>(unsigned int& v);
    QvByteBuffer& operator>>(QvString& s);
    QvByteBuffer& operator>>(QvByteBuffer& b);

    void setBuffer(unsigned char* data, unsigned size);
    // Hands the memory to the caller (delete[]); the buffer is left empty.
    unsigned char* releaseBuffer();
    unsigned char* getBuffer() const { return mData; }

    void uuEncode(QvByteBuffer& src);
    void uuDecode(QvByteBuffer& src);
    static unsigned char getUUCode(unsigned char value);
    static unsigned char getUUDecode(unsigned char character);

private:
    void freeOwned();
    void writeLE(unsigned value, unsigned bytes);
    unsigned readLE(unsigned bytes);

    unsigned char* mData = nullptr;
    unsigned mSize = 0;
    unsigned mReadPos = 0;
    unsigned mWritePos = 0;
    bool mExternal = false;
};

TALVO_DRIVER_END
