#pragma once
// Chunks of a Standard MIDI File: a four-character tag, a 32-bit big-endian
// data length and the data. `CreateChunkObject` builds the header, a track or
// a plain chunk from the bytes at a position, never reading past the bytes
// available.
#include <cstddef>
#include <cstdint>
#include <memory>

class SMFChunk {
public:
    enum Type { kHeader = 0, kTrack = 1, kOther = 2 };

    // The tag and the length before every chunk's data.
    static constexpr size_t kHeaderSize = 8;

    explicit SMFChunk(uint32_t length = 0) : mLength(length) {}
    virtual ~SMFChunk() = default;
    SMFChunk(const SMFChunk&) = delete;
    SMFChunk& operator=(const SMFChunk&) = delete;

    virtual int getChunkType() const { return kOther; }
    virtual uint32_t getLength() const { return mLength; }

    // `fileOffset` is where the position lies in the file, for log lines.
    [[nodiscard]] static std::unique_ptr<SMFChunk> CreateChunkObject(const uint8_t* position, size_t available,
                                                       size_t fileOffset = 0);

    // Variable-length quantities: seven bits a byte, most significant group
    // first, bit 7 set on every byte but the last; at most four bytes
    // (values up to kMaxVarLen). `readVarLen` answers null when the quantity
    // runs past `end` or is longer than four bytes.
    static constexpr uint32_t kMaxVarLen = 0x0FFFFFFF;
    static const uint8_t* readVarLen(const uint8_t* position, const uint8_t* end, uint32_t& value);
    static uint8_t* writeVarLen(uint8_t* position, uint32_t value);
    static uint32_t calcVarLen(uint32_t value);

    // Big-endian numbers; the caller makes sure the bytes are there.
    static const uint8_t* readInt16(const uint8_t* position, uint16_t& value);
    static const uint8_t* readInt32(const uint8_t* position, uint32_t& value);
    static uint8_t* writeInt16(uint8_t* position, uint16_t value);
    static uint8_t* writeInt32(uint8_t* position, uint32_t value);

protected:
    uint32_t mLength;
};

// The "MThd" chunk.
class SMFHeader : public SMFChunk {
public:
    // Its data: format, track count and division, 16 bits each.
    static constexpr size_t kDataSize = 6;

    SMFHeader(uint32_t length, uint16_t format, uint16_t numTracks, uint16_t division)
        : SMFChunk(length), mFormat(format), mNumTracks(numTracks), mDivision(division)
    {
    }
    int getChunkType() const override { return kHeader; }
    uint16_t getFormat() const { return mFormat; }
    uint16_t getNumTracks() const { return mNumTracks; }
    uint16_t getDivision() const { return mDivision; }

private:
    uint16_t mFormat;
    uint16_t mNumTracks;
    uint16_t mDivision;
};
