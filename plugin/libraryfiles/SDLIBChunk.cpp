/*
 * Turns raw bytes of a library into chunk objects and rebuilds a patch entry as a complete single
 * dump. CreateChunkObject picks the class and byte order from the tag; an entry then builds its
 * dump during construction, and one that yields none is replaced by a plain chunk. A caller can
 * therefore step over it by its length like any other chunk. The chunks keep pointers into the
 * caller's bytes, while the dump is a copy of its own.
 */
#include "plugin/libraryfiles/SDLIBChunk.h"

#include "plugin/libraryfiles/BigEndian.h"
#include "device/sysex/SingleDumpFormat.h"
#include "plugin/util/DebugLog.h"

#include <cstring>

namespace {

// Item layout, offsets from the item's tag.
constexpr size_t kMarkOffset = 17;     // '='
constexpr size_t kKindOffset = 19;     // 1: a patch
constexpr size_t kItemNameLengthOffset = 29;
constexpr size_t kItemNameOffset = 30;
constexpr size_t kPatchDataSize = 240;
constexpr size_t kPatchTailSize = 6;

// Dump layout.
constexpr size_t kDumpDataOffset = talvo::sysex::dump::kFirstHalf;
using talvo::sysex::dump::kNameLength;
using talvo::sysex::dump::kNameOffset;
// The tail fills bytes 259 to 264; the end byte sits at 266.
constexpr size_t kDumpTailOffset = 259;

SDLIBChunk::ByteOrder Flipped(SDLIBChunk::ByteOrder order)
{
    return order == SDLIBChunk::ByteOrder::Big ? SDLIBChunk::ByteOrder::Little : SDLIBChunk::ByteOrder::Big;
}

// Makes a chunk of type kOther whose length serves to find the next one. Fewer than 8 bytes hold
// no length field, so the length is then 0 and nothing is read.
std::unique_ptr<SDLIBChunk> PlainChunk(const uint8_t* position, size_t available, SDLIBChunk::ByteOrder order)
{
    if (available < SDLIBChunk::kHeaderSize)
        return std::make_unique<SDLIBChunk>(position, 0, order);
    if (std::memcmp(position, "QESW", 4) == 0)
        order = SDLIBChunk::ByteOrder::Little;
    uint32_t length = SDLIBChunk::readInt32(position + 4, order);
    // A length larger than the bytes at hand is taken as a sign of the other byte order: 10 00 00
    // 00 is 268435456 read big-endian but 16 read little-endian. The second reading is not tested
    // again, so callers must still compare it with what remains.
    if (uint64_t(length) > available) {
        debug("SDLIB error: %d found but not size byte order does not match?\n", int(length));
        order = Flipped(order);
        length = SDLIBChunk::readInt32(position + 4, order);
    }
    return std::make_unique<SDLIBChunk>(position, length, order);
}

} // namespace

std::unique_ptr<SDLIBChunk> SDLIBChunk::CreateChunkObject(const uint8_t* position, size_t available)
{
    if (available <= SDLIBChunk::kHeaderSize)
        return PlainChunk(position, available, ByteOrder::Big);
    const bool bigHeader = std::memcmp(position, "LHDR", 4) == 0;
    if (bigHeader || std::memcmp(position, "RDHL", 4) == 0) {
        const ByteOrder order = bigHeader ? ByteOrder::Big : ByteOrder::Little;
        return std::make_unique<SDLIBHeader>(position, readInt32(position + 4, order), order);
    }
    const bool bigItem = std::memcmp(position, "LENT", 4) == 0;
    if (bigItem || std::memcmp(position, "TNEL", 4) == 0) {
        const ByteOrder order = bigItem ? ByteOrder::Big : ByteOrder::Little;
        // The item gets the bytes available because its length comes from the file and may reach
        // past the end.
        auto item = std::make_unique<SDLIBItem>(position, readInt32(position + 4, order), order, available);
        if (item->getDump())
            return item;
        return PlainChunk(position, available, order);
    }
    return PlainChunk(position, available, ByteOrder::Big);
}

uint16_t SDLIBChunk::readInt16(const uint8_t* p, ByteOrder order)
{
    uint16_t value;
    talvo::bytes::ReadBig16(p, value);
    // The cast drops the bits that the left shift pushes above 16: 0x1234 becomes 0x3412.
    return order == ByteOrder::Big ? value : static_cast<uint16_t>(value >> 8 | value << 8);
}

uint32_t SDLIBChunk::readInt32(const uint8_t* p, ByteOrder order)
{
    uint32_t value;
    talvo::bytes::ReadBig32(p, value);
    return order == ByteOrder::Big ? value : __builtin_bswap32(value);
}

uint8_t* SDLIBChunk::writeInt16(uint8_t* p, uint16_t value) { return talvo::bytes::WriteBig16(p, value); }

uint8_t* SDLIBChunk::writeInt32(uint8_t* p, uint32_t value) { return talvo::bytes::WriteBig32(p, value); }

SDLIBItem::SDLIBItem(const uint8_t* position, uint32_t length, ByteOrder order, size_t available)
    : SDLIBChunk(position, length, order)
{
    // Every byte read lies inside the item and inside the file.
    const uint64_t chunkExtent = SDLIBChunk::kHeaderSize + uint64_t(length);
    // The smaller bound wins: a length of 300 with 200 bytes available gives an extent of 200, not
    // 308.
    buildDump(size_t(chunkExtent < available ? chunkExtent : available));
}

void SDLIBItem::buildDump(size_t extent)
{
    const uint8_t* p = mPosition;
    // The extent is tested first, as the highest offset read up to the name length is 29.
    if (extent <= kItemNameLengthOffset || p[kMarkOffset] != '=' || p[kKindOffset] != 1)
        return;
    const size_t n = p[kItemNameLengthOffset];
    if (n > kNameLength || extent <= 31 + n)
        return;
    // A signed distance counted from the byte behind this one, so it can also point backwards;
    // hence the test for a negative position. The byte found there is in turn an unsigned distance
    // to the patch data. With n = 10, a = 5 and a 3 at position 47, the data begin at 50 and the
    // extent must be at least 50 + 240 + 6 = 296.
    const long a = static_cast<int8_t>(p[31 + n]);
    const long cPosition = 32 + long(n) + a;
    if (cPosition < 0 || size_t(cPosition) >= extent)
        return;
    const size_t data = size_t(cPosition) + p[cPosition];
    if (data + kPatchDataSize + kPatchTailSize > extent) {
        debug("SDLIB item: patch data run past the item\n");
        return;
    }
    // Created only after all the checks, so a null dump means no patch. It starts zeroed.
    mDump = std::make_unique<Dump>();
    Dump& dump = *mDump;
    static const uint8_t kStart[] = {talvo::sysex::kStart, talvo::sysex::kManufacturer[0],
                                     talvo::sysex::kManufacturer[1], talvo::sysex::kManufacturer[2],
                                     0x01, 0x00, talvo::sysex::kSingleDump, 0x00, 0x00};
    std::memcpy(dump.data(), kStart, sizeof(kStart));
    std::memcpy(dump.data() + kDumpDataOffset, p + data, kPatchDataSize);
    // Spaces first, then the n characters, so a shorter name is padded to the full field.
    std::memset(dump.data() + kNameOffset, ' ', kNameLength);
    std::memcpy(dump.data() + kNameOffset, p + kItemNameOffset, n);
    std::memcpy(dump.data() + kDumpTailOffset, p + data + kPatchDataSize, kPatchTailSize);
    // Comes after the data, name and tail are in place, because checksums depend on the final
    // bytes.
    talvo::sysex::dump::WriteChecksums(dump.data(), dump.size());
    dump[kDumpSize - 1] = talvo::sysex::kEnd;
}
