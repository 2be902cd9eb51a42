/*
 * Tells the chunks of a Standard MIDI File apart by their tag, builds the matching object and
 * converts the numbers such a file holds. A track's bytes go on to SMFTrack, whose parser comes
 * back to readVarLen for each delta time and data length. The write functions and readVarLen
 * answer the position behind what they handled, so a caller can walk a buffer by passing each
 * answer to the next call.
 */
#include "plugin/libraryfiles/SMFChunk.h"

#include "plugin/libraryfiles/BigEndian.h"
#include "plugin/libraryfiles/SMFTrack.h"
#include "plugin/util/DebugLog.h"

#include <cstring>

namespace {

[[nodiscard]] std::unique_ptr<SMFChunk> CreateHeader(const uint8_t* position, size_t available, size_t fileOffset)
{
    uint32_t length;
    SMFChunk::readInt32(position + 4, length);
    // A length below six cannot hold the three fields, so they are replaced by format 1, no tracks
    // and a division of 48.
    if (length < SMFHeader::kDataSize)
        return std::make_unique<SMFHeader>(length, 1, 0, 48);
    // The declared length alone proves nothing: the fields end at byte 8 + 6 = 14, which must be
    // available as well.
    if (available < SMFChunk::kHeaderSize + SMFHeader::kDataSize) {
        // The header's fields are not in the file: read it as a short header,
        // which has no banks.
        debug("library header at %08zX runs past the end of the file\n", fileOffset);
        return std::make_unique<SMFHeader>(length, 1, 0, 48);
    }
    uint16_t format, numTracks, division;
    SMFChunk::readInt16(position + 8, format);
    SMFChunk::readInt16(position + 10, numTracks);
    SMFChunk::readInt16(position + 12, division);
    // Format 0 means a single track, so a larger count is cut to 1; a count of 0 stays 0.
    if (format == 0 && numTracks > 1)
        numTracks = 1;
    // The length stays as declared, so a header of 10 bytes still reports 10 although only six are
    // read.
    return std::make_unique<SMFHeader>(length, format, numTracks, division);
}

} // namespace

std::unique_ptr<SMFChunk> SMFChunk::CreateChunkObject(const uint8_t* position, size_t available, size_t fileOffset)
{
    // Eight bytes hold a whole chunk of no data (a track chunk of length 0
    // that another program wrote last): it is read by its tag like any other.
    if (!position || available < SMFChunk::kHeaderSize)
        return std::make_unique<SMFChunk>(0);
    if (std::memcmp(position, "MThd", 4) == 0)
        return CreateHeader(position, available, fileOffset);
    if (std::memcmp(position, "MTrk", 4) == 0)
        return std::make_unique<SMFTrack>(position, available, fileOffset);
    uint32_t length;
    readInt32(position + 4, length);
    return std::make_unique<SMFChunk>(length);
}

const uint8_t* SMFChunk::readVarLen(const uint8_t* position, const uint8_t* end, uint32_t& value)
{
    value = 0;
    // Example: 81 48 gives 1 after the first byte, then (1 << 7) | 0x48 = 200. The bounds check
    // comes before every byte, so a quantity cut short by the end is never read past it.
    for (int i = 0; i < 4; ++i) {
        if (position >= end)
            return nullptr;
        const uint8_t byte = *position++;
        value = (value << 7) | (byte & 0x7F);
        if (!(byte & 0x80))
            return position;
    }
    // The fourth byte still had bit 7 set. The value holds the bits read so far, so callers must
    // test the answer before using it.
    return nullptr;
}

uint8_t* SMFChunk::writeVarLen(uint8_t* position, uint32_t value)
{
    // Bits above the 28th are dropped, which keeps the result within four bytes.
    value &= kMaxVarLen;
    // Example: 200 takes two bytes, so the loop writes 0x80 | 1 = 81 and the last line writes 48.
    for (uint32_t count = calcVarLen(value); count > 1; --count)
        *position++ = static_cast<uint8_t>(0x80 | ((value >> (7 * (count - 1))) & 0x7F));
    *position++ = static_cast<uint8_t>(value & 0x7F);
    return position;
}

uint32_t SMFChunk::calcVarLen(uint32_t value)
{
    uint32_t count = 1;
    while (value >= 0x80) {
        value >>= 7;
        ++count;
    }
    return count;
}

const uint8_t* SMFChunk::readInt16(const uint8_t* position, uint16_t& value)
{
    return talvo::bytes::ReadBig16(position, value);
}

const uint8_t* SMFChunk::readInt32(const uint8_t* position, uint32_t& value)
{
    return talvo::bytes::ReadBig32(position, value);
}

uint8_t* SMFChunk::writeInt16(uint8_t* position, uint16_t value) { return talvo::bytes::WriteBig16(position, value); }

uint8_t* SMFChunk::writeInt32(uint8_t* position, uint32_t value) { return talvo::bytes::WriteBig32(position, value); }
