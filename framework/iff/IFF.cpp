/*
 * Reads chunks out of a memory image through one bounded walk, Find, which counting, lookup and
 * the integrity check all share. Each call walks again from the first chunk, so nothing is cached
 * and looping over the indexes costs quadratic time.
 */
#include "framework/iff/IFF.h"

namespace Morvex::IO {

namespace {
// Lengths are below 2^31; a larger value can only come from a damaged image.
constexpr uint32_t kMaxChunkLength = 0x7FFFFFFFu;
} // namespace

// A null image counts as size 0 whatever size is passed, so the walk never dereferences it.
IFF::IFF(const void* image, uint64_t size)
    : mImage(static_cast<const uint8_t*>(image)), mSize(image ? size : 0) {}

uint32_t IFF::GetChunkSize(const uint8_t* bytes) {
    // Each byte is widened to unsigned before the shift; as a promoted int, a first byte of 0x80
    // or more would be shifted into the sign bit.
    return (uint32_t(bytes[0]) << 24) | (uint32_t(bytes[1]) << 16) | (uint32_t(bytes[2]) << 8) |
           uint32_t(bytes[3]);
}

bool IFF::Find(uint32_t index, Position* found, uint32_t* counted, uint64_t* end) const {
    uint64_t offset = kHeaderSize;
    uint32_t count = 0;
    while (offset < mSize) {
        // All arithmetic stays below mSize, so nothing can wrap.
        if (mSize - offset < kChunkHeaderSize)
            break;
        const uint32_t length = GetChunkSize(mImage + offset + 4);
        // The subtraction relies on the header check above, without which it could wrap below
        // zero.
        if (length > kMaxChunkLength || length > mSize - offset - kChunkHeaderSize)
            break;
        if (count == index) {
            *found = {offset, length};
            *counted = count;
            *end = offset;
            return true;
        }
        // No padding is skipped: a chunk at offset 8 with 2 data bytes puts the next one at 18.
        offset += kChunkHeaderSize + length;
        ++count;
    }
    *counted = count;
    *end = offset;
    return false;
}

uint32_t IFF::GetNumChunks() const {
    Position unused;
    uint32_t count = 0;
    uint64_t end = 0;
    // An index no image under 32 GiB can reach, so the walk runs to the end or the damage and
    // leaves the total in count.
    Find(UINT32_MAX, &unused, &count, &end);
    return count;
}

uint32_t IFF::GetChunk(const uint8_t** header, const uint8_t** data, uint32_t index) const {
    Position chunk;
    uint32_t count = 0;
    uint64_t end = 0;
    if (!Find(index, &chunk, &count, &end))
        return 0;
    *header = mImage + chunk.offset;
    *data = mImage + chunk.offset + kChunkHeaderSize;
    return chunk.length;
}

bool IFF::IsIntact() const {
    if (mSize < kHeaderSize)
        return false;
    Position unused;
    uint32_t count = 0;
    uint64_t end = 0;
    Find(UINT32_MAX, &unused, &count, &end);
    return end == mSize;
}

} // namespace Morvex::IO
