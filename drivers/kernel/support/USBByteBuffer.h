#pragma once
// A cursor over a byte buffer it does not own, with a read position (read,
// peek, poke, >>) and a write position (write, <<). Neither position ever
// passes the end; multi-byte values are little-endian.
#include "drivers/kernel/support/KernelNamespace.h"

#include <cstdint>

TALVO_KERNEL_BEGIN

class USBByteBuffer {
public:
    USBByteBuffer() = default;
    USBByteBuffer(uint8_t* data, uint32_t size) { setBuffer(data, size); }
    void setBuffer(uint8_t* data, uint32_t size);

    uint32_t getSize() const { return mSize; }
    uint32_t getRemaining() const { return mSize - mReadPos; }

    void rewind();           // both positions to 0
    void forward();          // both positions to the end
    void rewind(uint32_t n); // both back by n, not below 0
    void forward(uint32_t n); // both ahead by n, or both to the end when n exceeds the rest

    // The byte at the read position + offset while the offset is inside the
    // remaining bytes; 0 (peek) or nothing (poke) otherwise.
    uint8_t peek(uint32_t offset) const;
    void poke(uint32_t offset, uint8_t value);

    USBByteBuffer& read(void* destination, uint32_t n);
    USBByteBuffer& write(const void* source, uint32_t n);

    USBByteBuffer& operator<<(bool v) { return put(v ? 1 : 0, 1); }
    USBByteBuffer& operator<<(signed char v) { return put(uint8_t(v), 1); }
    USBByteBuffer& operator<<(unsigned char v) { return put(v, 1); }
    USBByteBuffer& operator<<(short v) { return put(uint16_t(v), 2); }
    USBByteBuffer& operator<<(unsigned short v) { return put(v, 2); }
    USBByteBuffer& operator<<(int v) { return put(uint32_t(v), 4); }
    USBByteBuffer& operator<<(unsigned int v) { return put(v, 4); }

    // A read at the end leaves the target unchanged; a multi-byte read with
    // fewer bytes left takes what remains, the missing high bytes as 0.
    USBByteBuffer& operator>>(bool& v);
    USBByteBuffer& operator>>(signed char& v) { return get(v); }
    USBByteBuffer& operator>>(unsigned char& v) { return get(v); }
    USBByteBuffer& operator>>(short& v) { return get(v); }
    USBByteBuffer& operator>>(unsigned short& v) { return get(v); }
    USBByteBuffer& operator>>(int& v) { return get(v); }
    USBByteBuffer& operator>>(unsigned int& v) { return get(v); }

    uint8_t* mData = nullptr;
    uint32_t mSize = 0;
    uint32_t mReadPos = 0;
    uint32_t mWritePos = 0;

private:
    USBByteBuffer& put(uint32_t value, uint32_t bytes);
    // Reads up to `bytes` little-endian bytes; false when none was left.
    [[nodiscard]] bool take(uint32_t bytes, uint32_t& value);
    template <class T> USBByteBuffer& get(T& v)
    {
        uint32_t value = 0;
        if (take(sizeof(T), value))
            v = T(value);
        return *this;
    }
};

TALVO_KERNEL_END
