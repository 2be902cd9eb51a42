#pragma once
// A read-only walker over a chunk image in memory: an 8-byte header that is
// not interpreted, then chunks of a 4-byte identifier, a 4-byte big-endian
// data length and the data, back to back up to the end of the image.
//
// The image is neither copied nor owned; it must outlive the walker. Every
// read is bounded by the image: a chunk whose header or data would run past
// the end (or whose length has the top bit set) is damaged. The walk stops
// before it, so it is neither counted nor handed out, and IsIntact() tells
// the caller that the image did not end cleanly.
#include <cstdint>

namespace Morvex::IO {

class IFF {
public:
    IFF(const void* image, uint64_t size);
    virtual ~IFF() = default;

    // Number of whole chunks before the end of the image or the first damage.
    uint32_t GetNumChunks() const;

    // Sets *header to the chunk's identifier and *data to its data and
    // returns its data length. A chunk of length 0 returns 0 with both
    // pointers set. An index at or past the number of chunks returns 0 and
    // leaves both pointers unchanged.
    uint32_t GetChunk(const uint8_t** header, const uint8_t** data, uint32_t index) const;

    // True when the chunks end exactly at the end of the image: no damaged
    // chunk and no stray bytes after the last one.
    bool IsIntact() const;

    // The big-endian value of four bytes.
    static uint32_t GetChunkSize(const uint8_t* bytes);

    static constexpr uint64_t kHeaderSize = 8;
    static constexpr uint64_t kChunkHeaderSize = 8;

private:
    struct Position {
        uint64_t offset;  // of the chunk's identifier
        uint32_t length;  // of its data
    };
    // Walks up to the chunk with the index. Returns false when the walk ends
    // (cleanly or at damage) first; *end then holds where it stopped.
    bool Find(uint32_t index, Position* found, uint32_t* counted, uint64_t* end) const;

    const uint8_t* mImage;
    uint64_t mSize;
};

} // namespace Morvex::IO
