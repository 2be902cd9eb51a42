#pragma once
// Chunks of an SDLIB library: a four-character tag, a 32-bit length in the
// chunk's byte order and the data. The tag's spelling tells the order: "LHDR"
// and "LENT" are big-endian, "RDHL" and "TNEL" little-endian.
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>

class SDLIBChunk {
public:
    enum Type { kHeader = 0, kItem = 1, kOther = 2 };
    enum class ByteOrder { Big, Little };

    // The tag and the length before every chunk's data.
    static constexpr size_t kHeaderSize = 8;

    SDLIBChunk(const uint8_t* position, uint32_t length, ByteOrder order)
        : mPosition(position), mLength(length), mOrder(order)
    {
    }
    virtual ~SDLIBChunk() = default;
    SDLIBChunk(const SDLIBChunk&) = delete;
    SDLIBChunk& operator=(const SDLIBChunk&) = delete;

    virtual int getChunkType() const { return kOther; }
    virtual uint32_t getLength() const { return mLength; }
    const uint8_t* getPosition() const { return mPosition; }
    ByteOrder getByteOrder() const { return mOrder; }

    // Builds the chunk at the position from at most `available` bytes.
    [[nodiscard]] static std::unique_ptr<SDLIBChunk> CreateChunkObject(const uint8_t* position, size_t available);

    static uint16_t readInt16(const uint8_t* position, ByteOrder order);
    static uint32_t readInt32(const uint8_t* position, ByteOrder order);
    static uint8_t* writeInt16(uint8_t* position, uint16_t value); // big-endian
    static uint8_t* writeInt32(uint8_t* position, uint32_t value); // big-endian

protected:
    const uint8_t* mPosition;
    uint32_t mLength;
    ByteOrder mOrder;
};

class SDLIBHeader : public SDLIBChunk {
public:
    using SDLIBChunk::SDLIBChunk;
    int getChunkType() const override { return kHeader; }
};

// A library entry; when it carries a patch it builds the 267-byte single dump.
class SDLIBItem : public SDLIBChunk {
public:
    static constexpr size_t kDumpSize = 267;
    using Dump = std::array<uint8_t, kDumpSize>;

    // `available` bounds every byte the item reads.
    SDLIBItem(const uint8_t* position, uint32_t length, ByteOrder order, size_t available);
    int getChunkType() const override { return kItem; }
    const Dump* getDump() const { return mDump.get(); }

private:
    void buildDump(size_t extent);
    std::unique_ptr<Dump> mDump;
};
